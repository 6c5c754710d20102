// Greets in the page's language, shows where the skin is served from, and
// talks to its own window through the script interface: it reads the
// window's title, declares itself loaded, and answers the window's "Close"
// by letting the window close.
(function () {
  var language = (navigator.language || "en").slice(0, 2) === "de" ? "de" : "en";
  fetch("locale/" + language + ".json")
    .then(function (response) { return response.json(); })
    .then(function (texts) { document.getElementById("greeting").textContent = texts.greeting; });
  document.getElementById("address").textContent = location.origin + "/";

  var windowId = new URLSearchParams(location.search).get("window") || "";
  var handlers = {};

  function post(path, body) {
    return fetch(path, { method: "POST", body: JSON.stringify(body) }).then(function (response) {
      if (!response.ok) throw new Error(path + ": " + response.status);
      return response.text();
    });
  }
  function create(typename) { return post("instances/", { typename: typename, window: windowId }); }
  function call(id, method, args) {
    var body = args || {};
    body.method = method;
    return post("instances/" + id, body).then(function (text) { return JSON.parse(text).returnValue; });
  }
  function release(id) { return fetch("instances/" + id, { method: "DELETE" }); }

  // Native events arrive in batches: each event names the callback it is for.
  window.DispatchInteropCallback = function (name, data) {
    JSON.parse(data).forEach(function (event) {
      var handler = handlers[event.callbackId];
      if (handler) handler(event);
    });
  };

  if (!windowId) return;  // opened outside a window of the host
  Promise.all([create("QVR.SkinWindow"), create("QVR.NotificationCenter")]).then(function (ids) {
    var skinWindow = ids[0], center = ids[1];
    handlers.exampleClose = function () {
      // The page holds no work: the window may close. The close waits until
      // the page's script objects are released.
      call(skinWindow, "setCanClose", { canClose: true })
        .then(function () { return release(center); })
        .then(function () { return call(skinWindow, "close"); })
        .then(function () { return release(skinWindow); });
    };
    return call(center, "addInstanceObserver",
                { type: "SkinWindow", notification: "Close", sender: windowId, callbackId: "exampleClose" })
      .then(function () { return call(skinWindow, "getTitle"); })
      .then(function (title) { document.getElementById("title").textContent = title; })
      .then(function () { return call(skinWindow, "loaded"); });
  }).catch(function (error) { document.getElementById("title").textContent = String(error); });
})();

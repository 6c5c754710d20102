// The example application: one window that installs, updates, repairs,
// removes and opens the example content (the workflow content.yaml) through
// the workflow manager, and shows the content's state, the progress of the
// running action and its errors as the manager and the content's tasks
// report them. Texts come from the skin's locale files in the skin's
// language; every state the page shows is also written to the log
// ("Example page - ...").
(function () {
  var windowId = new URLSearchParams(location.search).get("window") || "";
  var handlers = {};
  var texts = {};
  var objects = {};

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
  function element(id) { return document.getElementById(id); }

  // Native events arrive in batches: each event names the callback it is for.
  window.DispatchInteropCallback = function (name, data) {
    JSON.parse(data).forEach(function (event) {
      var handler = handlers[event.callbackId];
      if (handler) handler(event);
    });
  };

  // The text of `key` with "{0}", "{1}", ... replaced by the other arguments.
  function text(key) {
    var values = Array.prototype.slice.call(arguments, 1);
    return (texts[key] || key).replace(/\{(\d)\}/g, function (all, index) { return values[index]; });
  }

  // What the page knows of its content's workflow, as the manager tells it.
  var content = {
    workflow: "",     // the workflow's instance id, once its run started
    action: "",       // the tracked action now running in it
    available: null,  // the actions it offers; null while unknown
    progress: 0,      // percent of the running (or last) action
    detail: "",
    error: ""
  };
  var kBusy = { state: "checking", install: "installing", update: "updating", repair: "repairing",
                uninstall: "removing" };
  var shown = "";

  function offers(action) { return content.available !== null && content.available.indexOf(action) >= 0; }
  // Whether the manager has said what the content offers (a workflow offers
  // nothing between its start and its first "state", and while it runs).
  function known() { return content.available !== null && (content.available.length > 0 || content.error !== ""); }

  function render() {
    var state = "absent", line;
    if (content.action) {
      state = "busy";
      line = content.action === "state" ? text("checking")
                                        : text(kBusy[content.action] || content.action, content.progress);
    } else if (!known()) {
      state = "busy";
      line = text("loading");
    } else if (offers("install")) {
      line = text("notInstalled");
    } else if (offers("update")) {
      state = "outdated";
      line = text("updateAvailable");
    } else if (offers("launch")) {
      state = "current";
      line = text("upToDate");
    } else {
      state = "failed";
      line = text("failed");
    }
    document.body.setAttribute("data-state", state);
    element("stateText").textContent = line;
    element("fill").style.width = content.progress + "%";
    element("detail").textContent = content.detail;
    element("error").textContent = content.error;
    var idle = !content.action && known();
    var main = element("main");
    main.textContent = text(offers("install") ? "install" : offers("update") ? "update" : "check");
    main.disabled = !idle;
    element("repair").disabled = !idle || !offers("repair");
    element("remove").disabled = !idle || !offers("uninstall");
    element("open").disabled = !idle || !offers("launch");
    var now = line + " - " + content.progress + " %" + (content.error ? " - " + content.error : "");
    if (now !== shown && objects.app) call(objects.app, "log", { message: "Example page - " + now });
    shown = now;
  }

  function queue(action) {
    if (!content.workflow) return;
    content.error = "";
    content.detail = "";
    // The manager tells at its next pass that the action runs; until then
    // the page says so already.
    if (kBusy[action]) content.action = action;
    if (kBusy[action] && action !== "state") content.progress = 0;
    render();
    call(objects.manager, "queueTask", { workflow: content.workflow, name: action }).then(function (queued) {
      if (queued || !kBusy[action]) return;
      content.action = "";
      render();
    });
  }
  element("main").onclick = function () {
    queue(offers("install") ? "install" : offers("update") ? "update" : "state");
  };
  element("repair").onclick = function () { queue("repair"); };
  element("remove").onclick = function () { queue("uninstall"); };
  element("open").onclick = function () { queue("launch"); };

  // The error ids a task record carries, but those with which "state" says
  // what the content needs.
  function errorsOf(record) {
    var found = [];
    [record.errors, record.status && record.status.errors].forEach(function (list) {
      (list || []).forEach(function (id) {
        if (typeof id === "string" && id.indexOf("Application_") !== 0 && found.indexOf(id) < 0) found.push(id);
      });
    });
    return found;
  }
  function ours(record) { return record && content.workflow && record.workflow === content.workflow; }

  handlers.exampleStatus = function (event) {
    var info = event.info || {};
    var action = (info.active || {})[content.workflow] || "";
    if (content.workflow && (info.available || {}).hasOwnProperty(content.workflow)) {
      var offered = info.available[content.workflow];
      content.available = Array.isArray(offered) ? offered : [];
    }
    if (action && action !== content.action && action !== "state") content.progress = 0;
    content.action = action;
    // Idle, the bar shows how much of the content is there.
    if (!action && offers("install")) content.progress = 0;
    if (!action && !offers("install") && !offers("update") && offers("launch")) content.progress = 100;
    render();
  };
  handlers.exampleTaskStatus = function (event) {
    var record = event.info;
    if (!ours(record) || !record.status || typeof record.status.progress !== "number") return;
    // A failed run ends its progress too: the bar keeps what it reached.
    if (!content.action || content.action === "state" || errorsOf(record).length) return;
    content.progress = Math.floor(record.status.progress * 100);
    // The pieces a sync wrote, and the bytes its copy has checked while it
    // runs.
    var status = record.status, parts = content.detail ? content.detail.split(" · ") : [];
    if (content.action !== "uninstall" && typeof status.piecesWritten === "number") {
      parts[0] = text("pieces", status.piecesWritten);
      if (status.totalBytes > 0) parts[1] = text("bytes", status.completeBytes || 0, status.totalBytes);
      if (status.progress >= 1) parts.length = 1;
      content.detail = parts.join(" · ");
    }
    render();
  };
  handlers.exampleTaskStart = function (event) {
    var record = event.info;
    if (!ours(record)) return;
    if (record.name === "openReadme") content.detail = text("opening");
    if (record.name === "noDesktop") content.detail = text("noDesktop");
    render();
  };
  handlers.exampleTaskError = function (event) {
    var record = event.info;
    if (!ours(record)) return;
    var errors = errorsOf(record);
    if (errors.length) content.error = errors.join(", ");
    render();
  };
  handlers.exampleTaskComplete = handlers.exampleTaskError;
  handlers.exampleAdded = function (event) {
    content.workflow = event.sender || (event.info || {}).workflow || "";
    var errors = errorsOf(event.info || {});
    if (errors.length) content.error = errors.join(", ");
    render();
  };

  element("address").textContent = location.origin + "/";
  if (!windowId) return;  // opened outside a window of the host
  var kObserved = [["Status", "exampleStatus"], ["TaskStatus", "exampleTaskStatus"], ["TaskStart", "exampleTaskStart"],
                   ["TaskError", "exampleTaskError"], ["TaskComplete", "exampleTaskComplete"]];
  Promise.all(["QVR.SkinWindow", "QVR.NotificationCenter", "QVR.SkinApp", "QVR.WorkflowApp",
               "QVR.WorkflowManager"].map(create)).then(function (ids) {
    objects = { window: ids[0], center: ids[1], skin: ids[2], app: ids[3], manager: ids[4] };
    // The user closes the window: a running action is cancelled and the
    // content's workflow unloaded first, so that no work outlives the
    // window; the close then waits until the page's script objects are
    // released.
    handlers.exampleClose = function () {
      var cancel = Promise.resolve();
      if (content.action && content.workflow) {
        cancel = post("instances/", { typename: "QVR.Workflow", window: windowId, instanceId: content.workflow })
          .then(function (id) { return call(id, "cancelTasks").then(function () { return release(id); }); });
      }
      cancel.catch(function () {}).then(function () {
        return call(objects.manager, "unload", { callbackId: "exampleUnloaded" });
      });
    };
    handlers.exampleUnloaded = function () {
      call(objects.window, "setCanClose", { canClose: true })
        .then(function () {
          return Promise.all([objects.center, objects.skin, objects.app, objects.manager].map(release));
        })
        .then(function () { return call(objects.window, "close"); })
        .then(function () { return release(objects.window); });
    };
    // The texts, the window's own part and the content's workflow come up
    // side by side; the workflow is added once its events are observed.
    var textsLoaded = call(objects.skin, "getLanguage")
      .then(function (language) { return fetch("locale/" + (language === "de" ? "de" : "en") + ".json"); })
      .then(function (response) { return response.json(); })
      .then(function (table) {
        texts = table;
        element("greeting").textContent = text("greeting");
        ["repair", "remove", "open"].forEach(function (id) { element(id).textContent = text(id); });
        render();
      });
    var windowReady = call(objects.center, "addInstanceObserver",
                           { type: "SkinWindow", notification: "Close", sender: windowId, callbackId: "exampleClose" })
      .then(function () { return call(objects.window, "getTitle"); })
      .then(function (title) { element("title").textContent = title; });
    var contentAdded = Promise.all(kObserved.map(function (pair) {
      return call(objects.center, "addObserver",
                  { type: "WorkflowManager", notification: pair[0], callbackId: pair[1] });
    })).then(function () {
      return call(objects.manager, "add", { json: { url: new URL("content.yaml", location.href).href,
                                                    id: "example", authenticate: false },
                                            callbackId: "exampleAdded" });
    });
    return Promise.all([textsLoaded, windowReady]).then(function () { return call(objects.window, "loaded"); })
      .then(function () { return contentAdded; });
  }).catch(function (error) {
    content.error = String(error);
    render();
  });
})();

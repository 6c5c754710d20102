// The example application: one window that installs, updates, repairs,
// removes and opens the example content (the workflow content.yaml) through
// the workflow manager, and shows the content's state, the progress of the
// running action and its errors as the manager and the content's tasks
// report them. Texts come from the skin's locale files in the skin's
// language, and nothing is shown before they are there; every state the
// page shows is also written to the log ("Example page - ...", the detail
// line after a "|").
//
// While a sync moves data the detail line says how much of how much, how
// fast and how long it still takes: sizes in the units a person reads
// (1024 bytes to the kB, as "3,8 MB" under a German desktop), the speed
// from the host's transfer figures ("WorkflowApp"/"Status", once a second)
// and the time left from the sync's own estimate.
//
// A failure shows as one sentence per cause, its error ids under a details
// toggle. A failure is reported as the ids of one task record (or of the
// workflow), the same cause seen from the engine up: "WebGet_Error_Network"
// beside "Repository_ErrorSource_Catalog" and
// "RepositorySync_Error_StallTimeout" is a server that did not answer. The
// sentence is the locale files' "error.<id>" of the first id, by the kinds
// in kCauses, that has one; "error.unknown" when none has.
(function () {
  var windowId = new URLSearchParams(location.search).get("window") || "";
  var handlers = {};
  var texts = null;  // the locale file's table, once loaded
  var objects = {};
  // What the sentences name: the content server ({0}, host and port) and
  // the content's folder ({1}), from the application's macros.
  var places = ["", ""];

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
    return ((texts || {})[key] || key).replace(/\{(\d)\}/g, function (all, index) { return values[index]; });
  }

  // The kinds of error ids, nearest the cause first: what holds a sync on
  // this machine as a user can mend it (a full disk, a read-only, missing or
  // forbidden folder, said while the sync waits), the system's own error
  // of a file operation, then the web client's, then the workflow's and the
  // engine's, which follow from them.
  var kCauses = ["Repository_LocalFault_", "Platform_Error_", "WebGet_Error_", "Workflow_Error_", "WorkflowRun_Error_",
                 "RepositorySync_Error_", "RepositoryFileCheck_Error_", "Task_Error_", "Repository_ErrorSource_"];
  function sentence(ids) {
    for (var kind = 0; kind < kCauses.length; ++kind) {
      for (var i = 0; i < ids.length; ++i) {
        var key = "error." + ids[i];
        if (ids[i].indexOf(kCauses[kind]) === 0 && texts.hasOwnProperty(key)) return text(key, places[0], places[1]);
      }
    }
    return text("error.unknown");
  }
  // A workflow document that could not be had: what it is, then why.
  function sentenceOf(ids) {
    var cause = ids.filter(function (id) { return id !== "WorkflowRun_Error_Request"; });
    if (ids.indexOf("WorkflowRun_Error_Request") < 0) return sentence(ids);
    return text("error.workflowNotLoaded", cause.length ? sentence(cause) : text("error.unknown"));
  }

  // What the page knows of its content's workflow, as the manager tells it.
  var content = {
    workflow: "",     // the workflow's instance id, once its run started
    action: "",       // the tracked action now running in it
    available: null,  // the actions it offers; null while unknown
    progress: 0,      // percent of the running (or last) action
    detail: "",       // a line of its own (opening the readme), shown without a transfer
    transfer: null,   // what the running sync moved: {pieces, complete, total, left}
    speed: 0,         // bytes per second the host receives, while an action runs
    errors: {},       // the error ids of each failure reported, by who failed
    checked: false    // the last action that ended was a check ("state")
  };
  var kBusy = { state: "checking", install: "installing", update: "updating", repair: "repairing",
                uninstall: "removing" };
  var shown = "";
  var logged = Promise.resolve();

  function offers(action) { return content.available !== null && content.available.indexOf(action) >= 0; }
  function failures() { return Object.keys(content.errors).map(function (key) { return content.errors[key]; }); }
  function failed() { return failures().length > 0; }
  // Whether the manager has said what the content offers (a workflow offers
  // nothing between its start and its first "state", and while it runs), or
  // that it cannot say: a failure, or a check that found nothing to offer.
  function known() {
    return content.available !== null && (content.available.length > 0 || failed() || content.checked);
  }
  // A task's record gathers its ids one report after another: the latest
  // list of each task stands for its failure.
  function addErrors(who, ids) {
    if (ids.length) content.errors[who] = ids;
  }
  // The failures in words, one sentence per cause. A running workflow
  // offers nothing, and one just loaded has not been checked: only a check
  // that ended and found nothing to offer is said to have found nothing.
  function sentences() {
    var said = [];
    failures().forEach(function (ids) {
      var line = sentenceOf(ids);
      if (said.indexOf(line) < 0) said.push(line);
    });
    if (!said.length && !content.action && content.checked && content.available !== null &&
        !offers("install") && !offers("update") && !offers("launch"))
      said.push(text("error.nothingOffered"));
    return said;
  }

  // A number as the page's language writes it, with at most `digits`
  // decimals ("3,8" in German) and no thousands separator (sizes have at
  // most four digits).
  function number(value, digits) {
    var format = { maximumFractionDigits: digits, useGrouping: false };
    return new Intl.NumberFormat(text("language"), format).format(value);
  }
  // A size: bytes below a kB, else kB, MB or GB with one decimal below ten.
  var kUnits = ["kB", "MB", "GB"];
  function size(bytes) {
    if (bytes < 1024) return text("byteCount", number(bytes, 0));
    var value = bytes, unit = -1;
    while (value >= 1024 && unit < kUnits.length - 1) {
      value /= 1024;
      ++unit;
    }
    // 9.96 MB would read "10,0": rounded first, then the digits chosen.
    var digits = Math.round(value * 10) / 10 < 10 ? 1 : 0;
    return number(value, digits) + " " + kUnits[unit];
  }
  // A time left, rounded up: seconds below a minute, minutes below an hour.
  function duration(seconds) {
    var whole = Math.max(1, Math.ceil(seconds));
    if (whole < 60) return text("seconds", whole);
    var minutes = Math.ceil(whole / 60);
    if (minutes < 60) return text("minutes", minutes);
    return text("hours", Math.floor(minutes / 60), minutes % 60);
  }
  // The detail line: the sync's pieces, and while its data moves how much
  // of how much, how fast and how long it still takes.
  function detailText() {
    var transfer = content.transfer;
    if (!transfer) return content.detail;
    var parts = [transfer.pieces];
    if (transfer.total > 0 && transfer.complete < transfer.total) {
      parts.push(text("bytes", size(transfer.complete), size(transfer.total)));
      if (content.speed > 0) parts.push(text("speed", size(content.speed)));
      if (content.speed > 0 && transfer.left > 0) parts.push(text("timeLeft", duration(transfer.left)));
    }
    return parts.join(" · ");
  }

  function render() {
    if (!texts) return;  // nothing in words until the words are there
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
    var detail = detailText();
    element("detail").textContent = detail;
    var said = sentences();
    element("errorText").textContent = said.join(" ");
    element("errorIds").textContent = failures().map(function (ids) { return ids.join(", "); }).join("; ");
    element("errorDetails").hidden = !failed();
    var idle = !content.action && known();
    var main = element("main");
    main.textContent = text(offers("install") ? "install" : offers("update") ? "update" : "check");
    main.disabled = !idle;
    element("repair").disabled = !idle || !offers("repair");
    element("remove").disabled = !idle || !offers("uninstall");
    element("open").disabled = !idle || !offers("launch");
    var now = line + " - " + content.progress + " %" + (said.length ? " - " + said.join(" ") : "") +
              (failed() ? " [" + element("errorIds").textContent + "]" : "") + (detail ? " | " + detail : "");
    // Logged once the frame that shows it is painted: those who wait for a
    // state (scripts that take screenshots) find it on the screen.
    if (now !== shown && objects.app) {
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          // One after the other, so that the log keeps the order of the states.
          logged = logged.then(function () { return call(objects.app, "log", { message: "Example page - " + now }); })
            .catch(function () {});
        });
      });
    }
    shown = now;
  }

  function queue(action) {
    if (!content.workflow) return;
    content.errors = {};
    content.detail = "";
    content.transfer = null;
    content.speed = 0;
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
    if (action && action !== content.action && action !== "state") {
      content.progress = 0;
      content.speed = 0;
    }
    // What the workflow offers next comes from the action that ended last.
    if (action && action !== "state") content.checked = false;
    if (!action && content.action === "state") content.checked = true;
    // The workflow's own failures (a task it names but cannot make).
    addErrors("workflow", errorsOf({ errors: (info.errors || {})[content.workflow] }));
    content.action = action;
    // Idle, the bar shows how much of the content is there.
    if (!action && offers("install")) content.progress = 0;
    if (!action && !offers("install") && !offers("update") && offers("launch")) content.progress = 100;
    render();
  };
  handlers.exampleTaskStatus = function (event) {
    var record = event.info;
    if (!ours(record)) return;
    // A running action's failure shows as soon as the manager reports it
    // (a stalled sync keeps trying, and says why meanwhile); once it goes
    // on (the disk has room again), its task reports no error and the
    // sentence goes.
    if (content.action && content.action !== "state") {
      var who = record.task || "task";
      if (errorsOf(record).length) {
        addErrors(who, errorsOf(record));
        render();
      } else if (content.errors.hasOwnProperty(who)) {
        delete content.errors[who];
        render();
      }
    }
    if (!record.status || typeof record.status.progress !== "number") return;
    // A failed run ends its progress too: the bar keeps what it reached.
    if (!content.action || content.action === "state" || errorsOf(record).length) return;
    content.progress = Math.floor(record.status.progress * 100);
    // The pieces a sync wrote, the bytes its copy has checked and the time
    // its copy expects still to take; once it is done, only the pieces.
    var status = record.status;
    // Another program runs on the same content folder: this one waits.
    if (status.lockWaiting === true) {
      content.transfer = null;
      content.detail = text("lockWaiting");
      render();
      return;
    }
    if (content.action !== "uninstall" && typeof status.piecesWritten === "number") {
      var done = status.progress >= 1;
      content.transfer = { pieces: piecesText(status), complete: done ? 0 : status.completeBytes || 0,
                           total: done ? 0 : status.totalBytes || 0,
                           left: typeof status.remainingTime === "number" ? status.remainingTime : -1 };
    }
    render();
  };
  // The host's transfer figures: what its downloads receive per second.
  handlers.exampleTransfer = function (event) {
    var speed = (event.info || {}).remoteReadSpeed;
    var moving = content.action && content.action !== "state" && content.action !== "uninstall";
    content.speed = moving && typeof speed === "number" ? speed : 0;
    if (moving) render();
  };
  // The pieces as the engine counts them: those its copy wrote and, when
  // the pieces gather in the pending folder first (an update by delta
  // pieces), those its apply wrote into the tree too.
  function piecesText(status) {
    var copied = (status.copy || {}).piecesWritten, applied = (status.apply || {}).piecesWritten;
    if ((status.phases || []).indexOf("apply") < 0 || typeof copied !== "number" || typeof applied !== "number")
      return text("pieces", status.piecesWritten);
    return text(content.action === "update" ? "piecesDelta" : "piecesApplied", status.piecesWritten, copied, applied);
  }
  handlers.exampleTaskStart = function (event) {
    var record = event.info;
    if (!ours(record)) return;
    if (record.name === "openReadme" || record.name === "noDesktop") {
      content.transfer = null;
      content.detail = text(record.name === "openReadme" ? "opening" : "noDesktop");
    }
    render();
  };
  handlers.exampleTaskError = function (event) {
    var record = event.info;
    if (!ours(record)) return;
    addErrors(record.task || "task", errorsOf(record));
    render();
  };
  handlers.exampleTaskComplete = handlers.exampleTaskError;
  handlers.exampleAdded = function (event) {
    content.workflow = event.sender || (event.info || {}).workflow || "";
    addErrors("run", errorsOf(event.info || {}));
    // A workflow that could not be had is not listed: nothing more comes.
    if (failed() && content.available === null) content.available = [];
    render();
  };

  element("address").textContent = location.origin + "/";
  if (!windowId) return;  // opened outside a window of the host
  var kObserved = [["WorkflowManager", "Status", "exampleStatus"], ["WorkflowManager", "TaskStatus", "exampleTaskStatus"],
                   ["WorkflowManager", "TaskStart", "exampleTaskStart"],
                   ["WorkflowManager", "TaskError", "exampleTaskError"],
                   ["WorkflowManager", "TaskComplete", "exampleTaskComplete"],
                   ["WorkflowApp", "Status", "exampleTransfer"]];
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
    // side by side; the workflow is added once its events are observed, and
    // the page shows its first state once the texts are there.
    var placesKnown = Promise.all(["{exampleServer}", "{exampleContent}"].map(function (macro) {
      return call(objects.app, "expandString", { expand: macro });
    })).then(function (values) {
      places = [values[0].replace(/^[a-z]+:\/\//, "").replace(/\/.*$/, ""), values[1]];
    });
    var textsLoaded = call(objects.skin, "getLanguage")
      .then(function (language) { return fetch("locale/" + (language === "de" ? "de" : "en") + ".json"); })
      .then(function (response) { return response.json(); })
      .then(function (table) { return placesKnown.then(function () { return table; }); })
      .then(function (table) {
        texts = table;
        document.documentElement.lang = text("language");
        element("greeting").textContent = text("greeting");
        element("windowLabel").textContent = text("window");
        element("errorSummary").textContent = text("errorDetails");
        ["repair", "remove", "open"].forEach(function (id) { element(id).textContent = text(id); });
        render();
      });
    var windowReady = call(objects.center, "addInstanceObserver",
                           { type: "SkinWindow", notification: "Close", sender: windowId, callbackId: "exampleClose" })
      .then(function () { return call(objects.window, "getTitle"); })
      .then(function (title) { element("title").textContent = title; });
    var contentAdded = Promise.all(kObserved.map(function (observed) {
      return call(objects.center, "addObserver",
                  { type: observed[0], notification: observed[1], callbackId: observed[2] });
    })).then(function () {
      return call(objects.manager, "add", { json: { url: new URL("content.yaml", location.href).href,
                                                    id: "example", authenticate: false },
                                            callbackId: "exampleAdded" });
    });
    return Promise.all([textsLoaded, windowReady]).then(function () { return call(objects.window, "loaded"); })
      .then(function () { return contentAdded; });
  }).catch(function (error) {
    // The page's own calls failed: no sentence to say it in; the reason as
    // it is, in the page and the log.
    element("errorText").textContent = String(error);
    if (objects.app) call(objects.app, "log", { message: "Example page - " + String(error) });
  });
})();

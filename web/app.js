// The page and its service worker (sw.js): served as the app (the site's
// index.html names its manifest), the page keeps working offline through
// the worker, and says when a new version is ready rather than reload a
// batch away, or that this copy cannot work offline, and why. Opened from
// disk, it registers nothing.
var flashmorphApp = (() => {
  "use strict";

  const served = location.protocol === "https:" || location.protocol === "http:";
  const namesManifest = document.querySelector('link[rel="manifest"]') !== null;
  if (!served || !namesManifest) return {};

  const offline = document.getElementById("offline");
  const cannotWorkOffline = (reason) => {
    offline.textContent = flashmorphWords.cannotWorkOffline(reason);
    offline.hidden = false;
  };
  if (!("serviceWorker" in navigator)) {
    cannotWorkOffline(flashmorphWords.texts.noServiceWorker);
    return {};
  }

  const update = document.getElementById("update");
  // Only the window whose Reload was pressed reloads: another window of
  // the app keeps its batch, and runs the new version after its own
  // Reload.
  let reloadPressed = false;
  navigator.serviceWorker.register("sw.js").then((registration) => {
    // A new version is offered only where this copy's own worker runs the
    // page and a newer one of this copy waits: the page of a copy in a
    // folder below another may be run by the other's worker, or by
    // another app's at the origin's root, as it is first opened.
    const offerUpdate = (worker) => {
      const { controller } = navigator.serviceWorker;
      if (!worker || !controller || !registration.active ||
          controller.scriptURL !== registration.active.scriptURL) return;
      update.hidden = false;
      update.querySelector("button").onclick = () => {
        reloadPressed = true;
        if (worker.state === "installed") worker.postMessage("take over");
        else location.reload(); // another window's Reload already put it in place
      };
    };
    // A worker that could not install says why; where no version of this
    // copy is in place, it cannot work offline. (A new version that could
    // not install leaves the last one working; the next opening tries it
    // again.)
    let why = null;
    const installFailed = (reason) => {
      if (!registration.active) cannotWorkOffline(flashmorphWords.installRefused(reason));
    };
    navigator.serviceWorker.addEventListener("message", (event) => {
      if (event.data && typeof event.data.installFailed === "string") {
        why = event.data.installFailed;
        installFailed(why);
      }
    });
    navigator.serviceWorker.startMessages();
    const watch = (worker) => {
      if (!worker) return;
      let installed = false;
      worker.addEventListener("statechange", () => {
        if (worker.state === "installed") {
          installed = true;
          offerUpdate(worker);
        } else if (worker.state === "redundant" && !installed) {
          installFailed(why);
        }
      });
    };
    offerUpdate(registration.waiting);
    watch(registration.installing);
    registration.addEventListener("updatefound", () => watch(registration.installing));
  }, (error) => cannotWorkOffline(flashmorphWords.registrationRefused(error)));
  let reloading = false;
  navigator.serviceWorker.addEventListener("controllerchange", () => {
    if (reloading || !reloadPressed) return;
    reloading = true;
    location.reload();
  });
  return {}; // nothing for the other scripts: it only ties the page to its worker
})();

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
  const offerUpdate = (worker) => {
    if (!worker || !navigator.serviceWorker.controller) return; // the first install
    update.hidden = false;
    update.querySelector("button").onclick = () => {
      reloadPressed = true;
      if (worker.state === "installed") worker.postMessage("take over");
      else location.reload(); // another window's Reload already put it in place
    };
  };
  navigator.serviceWorker.register("sw.js").then((registration) => {
    offerUpdate(registration.waiting);
    registration.addEventListener("updatefound", () => {
      const worker = registration.installing;
      worker.addEventListener("statechange", () => {
        if (worker.state === "installed") offerUpdate(worker);
      });
    });
  }, (error) => cannotWorkOffline(flashmorphWords.registrationRefused(error)));
  let reloading = false;
  navigator.serviceWorker.addEventListener("controllerchange", () => {
    if (reloading || !reloadPressed) return;
    reloading = true;
    location.reload();
  });
  return {}; // nothing for the other scripts: it only ties the page to its worker
})();

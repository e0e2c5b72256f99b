// Put into a page before its files are chosen: notes when the file input's
// change event comes, and when the status first says how many converted.
() => {
  const status = document.getElementById("status");
  const probe = { started: null, finished: null };
  window.compareProbe = probe;
  new MutationObserver(() => {
    if (probe.started !== null && probe.finished === null &&
        / converted\./.test(status.textContent) && !/^Converting/.test(status.textContent))
      probe.finished = performance.now();
  }).observe(status, { childList: true, characterData: true, subtree: true });
  document.addEventListener("change", () => { probe.started = performance.now(); }, true);
}
// start
// Read once a page is ready: how long after its navigation began it could
// first convert (flashmorph's page marks it), or, for a page of the
// benchmark's own, its load event's end.
(ready) => ready === "product"
  ? performance.getEntriesByName("flashmorph-ready")[0].startTime
  : performance.getEntriesByType("navigation")[0].loadEventEnd

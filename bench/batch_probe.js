// Put into the page before a batch is chosen: notes when each file's row
// is in the table with its outcome, when the batch ends, and the longest
// time the page's event loop went without running a timer (how long input
// would have waited). With `hideTable`, the results are never drawn: the
// same work, without the table's cost.
(hideTable) => {
  const table = document.getElementById("results");
  const status = document.getElementById("status");
  const probe = { started: null, done: [], finished: null, longestPause: 0, longestPauseAfter: 0 };
  window.batchProbe = probe;
  if (hideTable) document.getElementById("results").style.setProperty("display", "none", "important");
  const seen = new WeakSet();
  const note = (row) => {
    if (row.nodeName === "TR" && row.dataset.outcome && !seen.has(row)) {
      seen.add(row);
      probe.done.push(performance.now());
    }
  };
  new MutationObserver((mutations) => {
    for (const mutation of mutations) {
      if (mutation.type === "attributes") note(mutation.target);
      else for (const added of mutation.addedNodes) note(added);
    }
  }).observe(table, { childList: true, subtree: true, attributes: true,
                     attributeFilter: ["data-outcome"] });
  new MutationObserver(() => {
    if (probe.started !== null && probe.finished === null &&
        !/^Converting/.test(status.textContent)) probe.finished = performance.now();
  }).observe(status, { childList: true, characterData: true, subtree: true });
  let last = null;
  const tick = () => {
    const now = performance.now();
    if (last !== null && probe.finished === null && now - last > probe.longestPause) {
      probe.longestPause = now - last;
      probe.longestPauseAfter = probe.done.length; // rows
    }
    last = now;
    if (probe.finished === null) setTimeout(tick, 0);
  };
  document.addEventListener("change", () => {
    probe.started = performance.now();
    last = null;
    tick();
  }, true);
}

// The page itself: the files chosen, dropped or opened with the app, each
// batch's rows, its downloads and where the focus goes. Its conversions
// come from batch.js (through the core: the conversion, each output's
// checksum and the .zip's headers are made only there), its words from
// words.js; the app's worker is app.js's.
(() => {
  "use strict";

  document.getElementById("not-running").remove();
  const status = document.getElementById("status");
  const converter = document.getElementById("converter");
  const chooser = document.getElementById("files");
  const batchLine = document.getElementById("batch");
  const results = document.getElementById("results");
  const dropOverlay = document.getElementById("drop-overlay");

  const { texts, size } = flashmorphWords;
  const { BatchConversion } = flashmorphBatch;
  const zipName = "flashmorph-73k.zip";
  // A file still converting after this long shows its progress.
  const progressDelayMilliseconds = 150;
  // New rows wait off the page and join the table together at most this
  // often, so that the browser lays the table out a few times a second,
  // not once for every small file.
  const rowsShownMilliseconds = 100;
  // The rows stand in groups of this many, each a body of the table that
  // the browser skips while it is off screen: a row added costs the same
  // however many stand above it.
  const rowsPerGroup = 100;
  // The downloads of the first rows, which the user sees first, get their
  // URLs at once; the others when they are about to be used, or a few at a
  // time once the batch is done: an object URL costs Chromium a fifth of
  // a millisecond, and a batch a thousand of them.
  const rowsLinkedAtOnce = rowsPerGroup;
  const linksPerTask = 50;
  // Browsers repeat "dragover" at least every few hundred milliseconds
  // while files are held over the page; a drag silent for longer is gone,
  // whatever became of the element under it.
  const dragQuietMilliseconds = 1000;

  // What the page needs of the browser beyond the converter itself.
  let usable = typeof WebAssembly === "object" && typeof Blob === "function" &&
    typeof Blob.prototype.stream === "function" && typeof TextEncoder === "function";
  let converterReady;
  const ready = new Promise((resolve) => { converterReady = resolve; });

  // The converter could not start, or the browser lacks what the page
  // needs: say so, offer no chooser that would do nothing, wait for nothing.
  function cannotRun() {
    usable = false;
    converter.hidden = true;
    status.textContent = texts.cannotRun;
    document.body.dataset.ready = "unsupported";
  }

  status.hidden = false;
  flashmorphConverter.ready.then(() => {
    if (!usable) return;
    converter.hidden = false;
    status.textContent = texts.ready;
    document.body.dataset.ready = "true";
    // When the page could first convert, for a benchmark to read.
    performance.mark("flashmorph-ready");
    converterReady();
  }, cannotRun);
  // An error before the converter is ready is the converter failing to load.
  window.addEventListener("error", () => {
    if (document.body.dataset.ready !== "true") cannotRun();
  });
  if (!usable) cannotRun();

  // One choice or drop of files, converted one after the other: the rows,
  // the downloads and the batch's status of a flashmorphBatch conversion,
  // which `signal` stops once a newer batch replaces this one.
  class Batch {
    constructor(entries, signal) {
      this.conversion = new BatchConversion(flashmorphConverter, entries, { signal });
      this.signal = signal;
      this.urls = [];
      // The row downloads still without their URL, with their outputs.
      this.unlinked = new Map();
      this.rowsLinked = 0;
      this.waitingRows = [];
      this.rowsShownAt = -Infinity;
      this.rowGroup = null;
    }

    // A row of the batch, shown with the others waiting once it is time.
    addRow(name) {
      const cells = makeRow(name);
      this.waitingRows.push(cells.row);
      if (performance.now() - this.rowsShownAt >= rowsShownMilliseconds) this.showRows();
      return cells;
    }

    showRows() {
      for (const row of this.waitingRows) {
        if (!this.rowGroup || this.rowGroup.rows.length === rowsPerGroup) {
          this.rowGroup = results.createTBody();
          this.rowGroup.setAttribute("role", "rowgroup");
        }
        this.rowGroup.append(row);
      }
      this.waitingRows = [];
      results.hidden = !this.rowGroup;
      this.rowsShownAt = performance.now();
    }

    url(blob) {
      const url = URL.createObjectURL(blob);
      this.urls.push(url);
      return url;
    }

    revoke() {
      for (const url of this.urls) URL.revokeObjectURL(url);
      this.urls = [];
      this.unlinked.clear();
    }

    // A row's download, with its URL now or later.
    rowLink(output, name) {
      const text = "Download " + name;
      if (this.rowsLinked < rowsLinkedAtOnce) {
        ++this.rowsLinked;
        return this.downloadLink(output.blob(), name, text);
      }
      const link = this.downloadLink(null, name, text);
      link.tabIndex = 0; // the keyboard still comes to it
      this.unlinked.set(link, output);
      return link;
    }

    // Gives `link` its URL, if it is a download of this batch still
    // without one.
    giveUrl(link) {
      const output = this.unlinked.get(link);
      if (!output) return;
      this.unlinked.delete(link);
      link.href = this.url(output.blob());
      link.removeAttribute("tabindex");
    }

    // The downloads still without their URL get them a few at a time, the
    // page answering between, until the batch is replaced.
    async linkTheRest() {
      while (this.unlinked.size) {
        await new Promise((resolve) => setTimeout(resolve));
        let given = 0;
        for (const link of this.unlinked.keys()) {
          if (given++ === linksPerTask) break;
          this.giveUrl(link); // which takes it out of the map
        }
      }
    }

    // A turn's row, its progress while its file is read, and its outcome
    // once told; returns the outcome.
    async showTurn(turn) {
      const { entry } = turn;
      const cells = this.addRow(entry.name);
      const started = performance.now();
      let progress = null;
      turn.onProgress = (done) => {
        if (!progress && performance.now() - started > progressDelayMilliseconds) {
          progress = document.createElement("progress");
          progress.max = Math.max(entry.file.size, 1);
          progress.setAttribute("aria-label", "Converting " + entry.file.name);
          cells.result.replaceChildren(progress);
          this.showRows();
        }
        if (progress) progress.value = done;
      };
      const outcome = await turn.outcome;
      if (this.signal.aborted) return outcome;
      if (outcome.output) this.showConverted(cells, outcome, started);
      else fail(cells, outcome.text);
      return outcome;
    }

    showConverted(cells, { output, inputBytes, name, note, patches, outOfZip }, started) {
      cells.size.textContent = size(inputBytes);
      listPatches(cells.header, patches);
      cells.result.replaceChildren(this.rowLink(output, name));
      const notes = [note, outOfZip ? texts.outOfZip : ""].filter(Boolean);
      for (const text of notes) {
        const said = document.createElement("p");
        said.className = "note";
        said.textContent = text;
        cells.result.append(said);
      }
      if (notes.length) cells.row.dataset.note = notes.join(" ");
      cells.row.dataset.outcome = "converted";
      cells.row.dataset.milliseconds = (performance.now() - started).toFixed(1);
    }

    // A download of `blob` (of none yet, where it is null).
    downloadLink(blob, name, text) {
      const link = document.createElement("a");
      if (blob) link.href = this.url(blob);
      link.download = name;
      link.textContent = text;
      return link;
    }

    async run() {
      const shown = [];
      for await (const turn of this.conversion.turns()) shown.push(this.showTurn(turn));
      const outcomes = await Promise.all(shown);
      this.signal.throwIfAborted();
      this.showRows();
      const converted = outcomes.filter((outcome) => outcome.output);
      let said = flashmorphWords.batchStatus(outcomes);
      if (converted.length === 1) {
        const { output, name } = converted[0];
        batchLine.append(this.downloadButton(output.blob(), name, "Download " + name));
      } else if (converted.length > 1) {
        const zip = await this.conversion.zip();
        this.signal.throwIfAborted();
        const zipped = converted.filter((outcome) => !outcome.outOfZip).length;
        if (zip) {
          batchLine.append(this.downloadButton(zip, zipName,
            flashmorphWords.zipButton(zipped, converted.length, zipName)));
        } else if (zipped) {
          // Said where a screen reader hears it, the status.
          said += " " + texts.zipTooLarge;
        }
        if (window.showDirectoryPicker) batchLine.append(" ", saveToFolderButton(converted));
      }
      status.textContent = said;
      batchLine.hidden = !batchLine.hasChildNodes();
      // The batch's button has the focus, or where there is none, the
      // first row's download: the keyboard goes on from what is ready.
      const primary = batchLine.querySelector("button.primary") ||
        results.querySelector("td.result a");
      if (primary) primary.focus();
      this.linkTheRest();
    }

    // The batch's one download, which the user starts: a download that a
    // page starts by itself is blocked after the first by the browser's
    // default settings. A button, since every browser lets a script focus
    // one, so that Enter starts it at once.
    downloadButton(blob, name, text) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "primary";
      button.textContent = text;
      const link = this.downloadLink(blob, name, text);
      button.addEventListener("click", () => link.click());
      // Firefox makes no click of Enter on the focused button while the
      // page lacks the window's focus, which its Downloads panel takes
      // after each download, though the key still comes to the button: so
      // the page makes the click itself.
      button.addEventListener("keydown", (event) => {
        if (event.key !== "Enter" || event.repeat || event.altKey || event.ctrlKey ||
            event.metaKey || event.shiftKey) return;
        event.preventDefault(); // no second click from the browser
        link.click();
      });
      return button;
    }
  }

  function makeRow(name) {
    const row = document.createElement("tr");
    row.setAttribute("role", "row");
    const cell = (label, className) => {
      const td = row.insertCell();
      td.setAttribute("role", "cell");
      td.dataset.label = label;
      td.className = className;
      return td;
    };
    cell("File", "file").textContent = name;
    return { row, result: cell("Result", "result"), size: cell("Size of the .8xk", "size"),
             header: cell("Header", "header") };
  }

  function fail(cells, text) {
    cells.row.dataset.outcome = "failed";
    cells.result.replaceChildren();
    cells.result.classList.add("failed");
    cells.result.textContent = text;
  }

  // The header bytes are there for a curious user to open, not in the way.
  function listPatches(cell, patches) {
    const details = document.createElement("details");
    const summary = document.createElement("summary");
    summary.textContent = "Header bytes";
    const explanation = document.createElement("p");
    explanation.textContent = "offset: old \u2192 new, in hex";
    const list = document.createElement("ul");
    list.className = "patches";
    for (const patch of patches) {
      const item = document.createElement("li");
      item.textContent = flashmorphWords.patchLine(patch);
      list.append(item);
    }
    details.append(summary, explanation, list);
    cell.append(details);
  }

  // Where the browser lets a page write into a folder the user picks, a
  // batch can go there as separate files instead of a .zip. Every file is
  // tried; those that could not be written are named.
  function saveToFolderButton(converted) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = "Save all to a folder\u2026";
    const said = document.createElement("span");
    said.setAttribute("role", "status");
    button.addEventListener("click", async () => {
      let folder;
      try {
        folder = await window.showDirectoryPicker({ mode: "readwrite" });
      } catch {
        return; // the user chose no folder
      }
      const unwritten = [];
      for (const { name, output } of converted) {
        try {
          const file = await folder.getFileHandle(name, { create: true });
          await output.blob().stream().pipeTo(await file.createWritable());
        } catch {
          unwritten.push(name);
        }
      }
      said.textContent = flashmorphWords.savedToFolder(converted.length, unwritten, folder.name);
    });
    const group = document.createElement("span");
    group.append(button, said);
    return group;
  }

  // A new batch replaces the last one at once: its reads stop, its rows
  // and downloads go. A choice or drop with no file to convert still
  // replaces it, and says so.
  let current = null;
  let queue = ready;

  function startBatch(entries) {
    if (!usable) {
      cannotRun();
      return;
    }
    if (current) {
      current.stop.abort();
      current.batch.revoke();
    }
    for (const group of Array.from(results.tBodies)) group.remove();
    results.hidden = true;
    batchLine.replaceChildren();
    batchLine.hidden = true;
    if (!entries.length) {
      current = null;
      status.textContent = texts.noFiles;
      return;
    }
    const stop = new AbortController();
    const batch = new Batch(entries, stop.signal);
    current = { batch, stop };
    status.textContent = flashmorphWords.converting(entries.length);
    queue = queue.then(() => batch.run()).catch((error) => {
      if (stop.signal.aborted) return; // replaced: nothing of it stays
      status.textContent = texts.batchFailed;
    });
  }

  // A download about to be used gets its URL first: under the pointer, at
  // a touch, with the focus or its menu.
  for (const type of ["pointerover", "pointerdown", "focusin", "contextmenu"]) {
    results.addEventListener(type, (event) => {
      const link = event.target.closest && event.target.closest("td.result a");
      if (link && current) current.batch.giveUrl(link);
    });
  }

  const asEntries = (files) => Array.from(files, (file) => ({ file, name: file.name }));

  chooser.addEventListener("change", () => {
    ++lastHandOver; // a folder still being read gives way to this choice
    if (chooser.files.length) startBatch(asEntries(chooser.files));
    chooser.value = ""; // choosing the same file again converts it again
  });

  // What a dropped folder holds, in its sub-folders too, in the order of
  // their names: each .8xk to convert, named with its path below the
  // folder, and each file of another kind to list as skipped. `folder` is
  // a dropped entry (webkitGetAsEntry) or a directory handle (the File
  // System Access API, as the installed app is given one).
  const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  const isApplication = (name) => /\.8xk$/i.test(name);

  async function childrenOf(folder) {
    if (folder.values) {
      const children = [];
      for await (const child of folder.values()) children.push(child);
      return children.sort(byName);
    }
    const reader = folder.createReader();
    const children = [];
    for (;;) {
      const some = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (!some.length) return children.sort(byName);
      children.push(...some);
    }
  }

  const isFolder = (item) => item.kind === "directory" || item.isDirectory === true;
  const fileOf = (item) => (item.getFile ? item.getFile()
    : new Promise((resolve, reject) => item.file(resolve, reject)));

  async function folderEntries(folder, folders = []) {
    const entries = [];
    for (const child of await childrenOf(folder)) {
      const name = [...folders, child.name].join("/");
      if (isFolder(child)) entries.push(...await folderEntries(child, [...folders, child.name]));
      else if (!isApplication(child.name)) entries.push({ otherKind: true, name });
      else entries.push({ file: await fileOf(child), name, folders });
    }
    return entries;
  }

  // A folder whose files the browser does not hand over (Chromium does
  // not for a page opened from disk) gets a row that says what to do.
  // Dropped with others, its entries start with its own name, so that two
  // folders' "alice/app.8xk" stay apart in the rows and the .zip.
  const entriesOfFolder = (folder, named) =>
    folderEntries(folder, named ? [folder.name] : [])
      .catch(() => [{ folder: true, name: folder.name }]);

  // The entries of what was dropped or opened together: `items`, each a
  // file's entry or a folder.
  const entriesOfAll = (items) =>
    Promise.all(items.map((item) => (isFolder(item) ? entriesOfFolder(item, items.length > 1)
      : item.then ? item.then((entry) => [entry]) : [item]))).then((lists) => lists.flat());

  // What was dropped: files, and folders, which the browser lists as files
  // that cannot be read. The entries are taken while the drop lasts, as
  // the browser allows only then; the folders are read after.
  function droppedEntries(transfer) {
    const items = Array.from(transfer.items || []).filter((item) => item.kind === "file");
    if (items.length !== transfer.files.length) return Promise.resolve(asEntries(transfer.files));
    return entriesOfAll(items.map((item, index) => {
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      const file = transfer.files[index];
      return entry && entry.isDirectory ? entry : { file, name: file.name };
    }));
  }

  // Only the newest drop or opening starts its batch, however long its
  // folders took to read.
  let lastHandOver = 0;
  async function startBatchOf(pending) {
    const handOver = ++lastHandOver;
    const entries = await pending;
    if (handOver === lastHandOver) startBatch(entries);
  }

  // Files dragged anywhere over the page may be dropped to convert; the
  // browser would otherwise open a dropped file in place of the page. Only
  // a drag of files counts, and the page says so while it lasts.
  const dragsFiles = (event) =>
    Array.from((event.dataTransfer && event.dataTransfer.types) || []).includes("Files");
  let dragTimer = 0;
  function endDrag() {
    clearTimeout(dragTimer);
    dropOverlay.hidden = true;
    document.body.classList.remove("dragging");
  }
  function continueDrag(event) {
    if (!dragsFiles(event)) return;
    event.preventDefault();
    dropOverlay.hidden = false;
    document.body.classList.add("dragging");
    clearTimeout(dragTimer);
    dragTimer = setTimeout(endDrag, dragQuietMilliseconds);
  }
  document.addEventListener("dragenter", continueDrag);
  document.addEventListener("dragover", continueDrag);
  document.addEventListener("dragleave", (event) => {
    // Out of the window: nothing is under the pointer any more.
    if (event.relatedTarget === null && (event.clientX <= 0 || event.clientY <= 0 ||
        event.clientX >= window.innerWidth || event.clientY >= window.innerHeight)) endDrag();
  });
  document.addEventListener("drop", (event) => {
    endDrag();
    if (!dragsFiles(event)) return;
    event.preventDefault();
    startBatchOf(droppedEntries(event.dataTransfer));
  });

  // Files that the system opens with the installed app ("Open with" in a
  // file manager) arrive as one batch, as chosen files do, and a folder
  // as a dropped one does. Each opening gets a window of its own, so that
  // a batch on the screen is never replaced without the user's say.
  if ("launchQueue" in window) {
    window.launchQueue.setConsumer((launch) => {
      if (!launch.files || !launch.files.length) return;
      startBatchOf(entriesOfAll(launch.files.map((handle) => (isFolder(handle) ? handle
        : handle.getFile().then((file) => ({ file, name: handle.name }))))));
    });
  }
})();

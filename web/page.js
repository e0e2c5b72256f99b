// The page's own script: it moves bytes between the browser and the
// converter compiled from flashmorph's C++ core (converter.js, the one way
// into it), one block at a time, and tells the user what happened. The
// conversion, each output's checksum and the .zip's headers are made only
// in the core; names come from names.js.
(() => {
  "use strict";

  document.getElementById("not-running").remove();
  const status = document.getElementById("status");
  const converter = document.getElementById("converter");
  const chooser = document.getElementById("files");
  const batchLine = document.getElementById("batch");
  const results = document.getElementById("results");
  const dropOverlay = document.getElementById("drop-overlay");

  const cannotRunText =
    "This browser cannot run the converter: use a current browser, or the flashmorph command.";
  const readyText = "Ready: choose or drop .8xk files.";
  const readFailedText = "Could not read 8XK file!";
  const convertFailedText = "Could not convert 8XK file!";
  const folderText = "This is a folder: drop the .8xk files in it instead.";
  const otherKindText = "Not a .8xk file: skipped.";
  const tooLargeText = "Too large for this browser to hold: convert it with the flashmorph command.";
  const zipName = "flashmorph-73k.zip";
  // How many of a .zip's entries go into one Blob at a time.
  const zipGroupEntries = 64;
  // What the header says of a file, which converts all the same.
  const noteTexts = {
    none: "",
    notAFlashApplication: "This does not look like a TI-83 Plus application.",
    alreadyTi73: "This is already a TI-73 application.",
  };
  const zipTooLargeText =
    "Too large for one .zip: download each file from its row.";
  // Converted blocks are gathered into one Blob part of this many bytes at
  // a time, in one buffer used again and again, so that the browser keeps
  // a large output out of the page's memory and the page makes no garbage.
  const blobPartBytes = 16 * 1024 * 1024;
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
    status.textContent = cannotRunText;
    document.body.dataset.ready = "unsupported";
  }

  status.hidden = false;
  flashmorphConverter.ready.then(() => {
    if (!usable) return;
    converter.hidden = false;
    status.textContent = readyText;
    document.body.dataset.ready = "true";
    converterReady();
  }, cannotRun);
  // An error before the converter is ready is the converter failing to load.
  window.addEventListener("error", () => {
    if (document.body.dataset.ready !== "true") cannotRun();
  });
  if (!usable) cannotRun();

  const size = (bytes) => bytes.toLocaleString("en") + (bytes === 1 ? " byte" : " bytes");
  const plural = (count, one, many) => count + " " + (count === 1 ? one : many);

  // Raised inside a batch that a newer one has replaced: it stops at once,
  // without a word, and nothing of it stays on the page.
  class Cancelled extends Error {}

  // Why a file gave no output; each is told in its row and counted.
  class Refusal extends Error {
    constructor(kind, text) { super(text); this.kind = kind; }
  }
  const unreadable = () => new Refusal("unread", readFailedText);
  const tooLarge = () => new Refusal("too large", tooLargeText);

  // A browser that cannot hold a Blob it was given breaks it without a
  // word; reading a byte of each part tells. Small parts side by side are
  // read together, up to this many bytes at once, so that a batch of many
  // small files is not a read for each.
  const holdReadBytes = 1024 * 1024;
  async function canHold(blob, partEnds) {
    try {
      let start = 0; // of the first part not yet read
      for (let first = 0; first < partEnds.length;) {
        let last = first;
        while (last + 1 < partEnds.length && partEnds[last + 1] - start <= holdReadBytes) ++last;
        const end = partEnds[last];
        await blob.slice(end - start <= holdReadBytes ? start : end - 1, end).arrayBuffer();
        start = end;
        first = last + 1;
      }
      return true;
    } catch {
      return false;
    }
  }

  // How much of a file one read asks for.
  const readBytes = 1024 * 1024;
  // Where converted blocks gather into a Blob part; one for the page.
  let partBuffer = null;
  // The buffer that the last file was read into, for the next one.
  let spareReadBuffer = null;

  // Reads a file's stream a block at a time. Where the browser lets it, the
  // stream fills a buffer of the page's, handed back and forth and kept
  // for the next file, so that reading leaves no garbage behind.
  class BlockReader {
    constructor(stream) {
      try {
        this.reader = stream.getReader({ mode: "byob" });
        this.buffer = spareReadBuffer || new ArrayBuffer(readBytes);
        spareReadBuffer = null;
      } catch {
        this.reader = stream.getReader(); // not a byte stream
        this.buffer = null;
      }
    }

    // The next bytes, or null at the end.
    async read() {
      if (!this.buffer) {
        const { value, done } = await this.reader.read();
        return done ? null : value;
      }
      const { value, done } = await this.reader.read(new Uint8Array(this.buffer));
      if (value) this.buffer = value.buffer;
      if (!done) return value;
      if (this.buffer.byteLength === readBytes) spareReadBuffer = this.buffer;
      return null;
    }

    cancel() {
      return this.reader.cancel();
    }
  }

  // One choice or drop of files, converted one after the other.
  class Batch {
    constructor(entries) {
      this.entries = entries;
      this.cancelled = false;
      this.readers = new Set();
      this.urls = [];
      // A .zip's entries may take the longest names; what the browser is
      // asked to save (a download, a file in a folder) what every engine
      // saves.
      this.entryNames = new flashmorphNames.BatchNames();
      this.savedNames = new flashmorphNames.BatchNames(flashmorphNames.longestSavedNameBytes);
      this.waitingRows = [];
      this.rowsShownAt = -Infinity;
      this.group = null;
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
        if (!this.group || this.group.rows.length === rowsPerGroup) {
          this.group = results.createTBody();
          this.group.setAttribute("role", "rowgroup");
        }
        this.group.append(row);
      }
      this.waitingRows = [];
      results.hidden = !this.group;
      this.rowsShownAt = performance.now();
    }

    cancel() {
      this.cancelled = true;
      for (const reader of this.readers) reader.cancel().catch(() => {});
    }

    // Called after every wait: a replaced batch goes no further.
    check() {
      if (this.cancelled) throw new Cancelled();
    }

    url(blob) {
      const url = URL.createObjectURL(blob);
      this.urls.push(url);
      return url;
    }

    revoke() {
      for (const url of this.urls) URL.revokeObjectURL(url);
      this.urls = [];
    }

    // Passes the file through the converter block by block as the browser
    // reads it. Returns the output as a Blob, or throws a Refusal.
    async convertStream(file, onProgress) {
      let reader;
      try {
        reader = new BlockReader(file.stream());
      } catch {
        throw unreadable();
      }
      this.readers.add(reader);
      try {
        return await this.readThrough(reader, onProgress);
      } finally {
        this.readers.delete(reader);
      }
    }

    async readThrough(reader, onProgress) {
      partBuffer = partBuffer || new Uint8Array(blobPartBytes);
      const conversion = new flashmorphConverter.FileConversion();
      const blockSize = conversion.blockSize;
      const parts = [];
      const partEnds = [];
      let gathered = 0;
      let outputBytes = 0;
      const take = (bytes, last) => {
        const converted = conversion.convert(bytes, last);
        if (!converted) throw new Refusal("unconverted", convertFailedText);
        for (let start = 0; start < converted.length;) {
          const room = blobPartBytes - gathered;
          const count = Math.min(room, converted.length - start);
          partBuffer.set(converted.subarray(start, start + count), gathered);
          gathered += count;
          start += count;
          if (gathered === blobPartBytes) endPart();
        }
        if (last && gathered > 0) endPart();
      };
      // A Blob copies what it is made of, so the buffer is free again at once.
      const endPart = () => {
        parts.push(new Blob([partBuffer.subarray(0, gathered)]));
        outputBytes += gathered;
        partEnds.push(outputBytes);
        gathered = 0;
      };
      let done = 0;
      for (;;) {
        let bytes;
        try {
          bytes = await reader.read(); // gone or changed since it was chosen
        } catch {
          this.check();
          throw unreadable();
        }
        this.check();
        if (!bytes) break;
        for (let start = 0; start < bytes.length; start += blockSize)
          take(bytes.subarray(start, Math.min(start + blockSize, bytes.length)), false);
        done += bytes.length;
        onProgress(done);
      }
      take(new Uint8Array(0), true);
      const output = new Blob(parts, { type: "application/octet-stream" });
      const held = await canHold(output, partEnds);
      this.check();
      if (!held) throw tooLarge();
      return { output, inputBytes: done, conversion };
    }

    // `entry`: the file, the name its row shows, and the folders it was
    // found in below a dropped folder, which its place in the .zip keeps.
    async convertFile({ file, name: shown, folders = [] }) {
      const cells = this.addRow(shown);
      let progress = null;
      const started = performance.now();
      const showProgress = (done) => {
        if (!progress && performance.now() - started > progressDelayMilliseconds) {
          progress = document.createElement("progress");
          progress.max = Math.max(file.size, 1);
          progress.setAttribute("aria-label", "Converting " + file.name);
          cells.result.replaceChildren(progress);
          this.showRows();
        }
        if (progress) progress.value = done;
      };
      let converted;
      try {
        converted = await this.convertStream(file, showProgress);
      } catch (error) {
        if (error instanceof Cancelled) throw error;
        // Whatever went wrong, the next file still converts.
        const refusal = error instanceof Refusal
          ? error : new Refusal("unconverted", convertFailedText);
        fail(cells, refusal.message);
        return { failure: refusal.kind };
      }
      const { output, inputBytes, conversion } = converted;
      const name = this.savedNames.take(file.name);
      const note = noteTexts[conversion.note()];
      const zipHeader = flashmorphConverter.zip.add(this.entryNames.take(file.name, folders));
      cells.size.textContent = size(inputBytes);
      listPatches(cells.header, conversion.patches());
      const link = this.downloadLink(output, name, "Download " + name);
      cells.result.replaceChildren(link);
      if (note) {
        const said = document.createElement("p");
        said.className = "note";
        said.textContent = note;
        cells.result.append(said);
        cells.row.dataset.note = note;
      }
      cells.row.dataset.outcome = "converted";
      cells.row.dataset.milliseconds = (performance.now() - started).toFixed(1);
      return { name, output, note, zipHeader };
    }

    downloadLink(blob, name, text) {
      const link = document.createElement("a");
      link.href = this.url(blob);
      link.download = name;
      link.textContent = text;
      return link;
    }

    // Every output of the batch in one .zip, its entries stored as they
    // are: the outputs themselves, with the core's headers between them.
    // A Blob of thousands of parts takes the browser long enough to stall
    // the page, so the entries are put together a group at a time.
    async zipOf(converted) {
      const tail = flashmorphConverter.zip.finish();
      if (converted.some((outcome) => !outcome.zipHeader) || !tail) return null;
      const groups = [];
      const groupEnds = [];
      let zipBytes = 0;
      for (let first = 0; first < converted.length; first += zipGroupEntries) {
        const parts = [];
        const partEnds = [];
        let end = 0;
        for (const { zipHeader, output } of converted.slice(first, first + zipGroupEntries)) {
          end += zipHeader.length + output.size;
          parts.push(zipHeader, output);
          partEnds.push(end);
        }
        const group = new Blob(parts, { type: "application/zip" });
        const held = await canHold(group, partEnds);
        this.check();
        if (!held) return null;
        groups.push(group);
        zipBytes += group.size;
        groupEnds.push(zipBytes);
      }
      groups.push(tail);
      const zip = new Blob(groups, { type: "application/zip" });
      const held = await canHold(zip, groupEnds);
      this.check();
      return held ? zip : null;
    }

    async run() {
      this.check();
      flashmorphConverter.zip.start();
      const outcomes = [];
      for (const entry of this.entries) {
        this.check();
        if (entry.folder) {
          fail(this.addRow(entry.name), folderText);
          outcomes.push({ failure: "folder" });
        } else if (entry.otherKind) {
          fail(this.addRow(entry.name), otherKindText);
          outcomes.push({ failure: "other kind" });
        } else {
          outcomes.push(await this.convertFile(entry));
        }
      }
      this.showRows();
      const converted = outcomes.filter((outcome) => outcome.output);
      let said = statusText(outcomes);
      if (converted.length === 1) {
        const { output, name } = converted[0];
        batchLine.append(this.downloadButton(output, name, "Download " + name));
      } else if (converted.length > 1) {
        const zip = await this.zipOf(converted);
        if (zip) {
          batchLine.append(
            this.downloadButton(zip, zipName, "Download all " + converted.length + " as " + zipName));
        } else {
          // Said where a screen reader hears it, the status.
          said += " " + zipTooLargeText;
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

  // "12: 22 \u2192 08": the offset, and the old and new byte in hex ("none"
  // where the file ended before the offset).
  const hex = (byte) => byte.toString(16).toUpperCase().padStart(2, "0");
  const patchLine = ({ offset, replaced, written }) =>
    offset + ": " + (replaced === null ? "none" : hex(replaced)) + " \u2192 " + hex(written);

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
      item.textContent = patchLine(patch);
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
          await output.stream().pipeTo(await file.createWritable());
        } catch {
          unwritten.push(name);
        }
      }
      const saved = converted.length - unwritten.length;
      said.textContent = unwritten.length === 0
        ? " Saved " + plural(saved, "file", "files") + " to " + folder.name + "."
        : " Saved " + saved + " of " + converted.length + " files to " + folder.name +
          "; could not write " + unwritten.join(", ") + ".";
    });
    const group = document.createElement("span");
    group.append(button, said);
    return group;
  }

  function statusText(outcomes) {
    const count = (kind) => outcomes.filter((outcome) => outcome.failure === kind).length;
    const converted = outcomes.filter((outcome) => outcome.output);
    const notes = converted.filter((outcome) => outcome.note).length;
    const parts = [converted.length + " converted"];
    if (notes) parts.push(notes + " with a note");
    if (count("unread")) parts.push(count("unread") + " could not be read");
    if (count("unconverted")) parts.push(count("unconverted") + " could not be converted");
    if (count("too large")) parts.push(count("too large") + " too large for this browser");
    if (count("folder")) parts.push(plural(count("folder"), "folder", "folders") + " skipped");
    if (count("other kind"))
      parts.push(plural(count("other kind"), "file", "files") + " of another kind skipped");
    return parts.join(", ") + ".";
  }

  // A new batch replaces the last one at once: its reads stop, its rows
  // and downloads go.
  let current = null;
  let queue = ready;

  function startBatch(entries) {
    if (!entries.length) return;
    if (!usable) {
      cannotRun();
      return;
    }
    if (current) {
      current.cancel();
      current.revoke();
    }
    const batch = new Batch(entries);
    current = batch;
    for (const group of Array.from(results.tBodies)) group.remove();
    results.hidden = true;
    batchLine.replaceChildren();
    batchLine.hidden = true;
    status.textContent = "Converting " + plural(entries.length, "file", "files") + "\u2026";
    queue = queue.then(() => batch.run()).catch((error) => {
      if (error instanceof Cancelled) return;
      status.textContent = "Something went wrong in this batch; the next files will still convert.";
    });
  }

  const asEntries = (files) => Array.from(files, (file) => ({ file, name: file.name }));

  chooser.addEventListener("change", () => {
    ++lastHandOver; // a folder still being read gives way to this choice
    startBatch(asEntries(chooser.files));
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
  const entriesOfFolder = (folder) =>
    folderEntries(folder).catch(() => [{ folder: true, name: folder.name }]);

  // What was dropped: files, and folders, which the browser lists as files
  // that cannot be read. The entries are taken while the drop lasts, as
  // the browser allows only then; the folders are read after.
  function droppedEntries(transfer) {
    const items = Array.from(transfer.items || []).filter((item) => item.kind === "file");
    if (items.length !== transfer.files.length) return Promise.resolve(asEntries(transfer.files));
    const dropped = items.map((item, index) => {
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      const file = transfer.files[index];
      return entry && entry.isDirectory ? entry : { file, name: file.name };
    });
    return Promise.all(dropped.map((entry) => (entry.isDirectory ? entriesOfFolder(entry)
      : [entry]))).then((lists) => lists.flat());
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
      startBatchOf(Promise.all(launch.files.map(async (handle) => (isFolder(handle)
        ? entriesOfFolder(handle)
        : [{ file: await handle.getFile(), name: handle.name }]))).then((lists) => lists.flat()));
    });
  }

  // Served as the app (the site's index.html names its manifest), the page
  // keeps working offline through its service worker, and says when a new
  // version is ready rather than reload a batch away. Opened from disk, it
  // registers nothing.
  const served = location.protocol === "https:" || location.protocol === "http:";
  const offline = document.getElementById("offline");
  const cannotWorkOffline = (reason) => {
    offline.textContent = "This copy of flashmorph cannot work offline: " + reason +
      " It converts while its server can be reached.";
    offline.hidden = false;
  };
  const namesManifest = document.querySelector('link[rel="manifest"]') !== null;
  if (served && namesManifest && !("serviceWorker" in navigator))
    cannotWorkOffline("this browser keeps a site's files only for a page served over HTTPS.");
  if (served && "serviceWorker" in navigator && namesManifest) {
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
    }, (error) => cannotWorkOffline("its server did not let it keep its files (" +
                                    (error && error.message || error) + ")."));
    let reloading = false;
    navigator.serviceWorker.addEventListener("controllerchange", () => {
      if (reloading || !reloadPressed) return;
      reloading = true;
      location.reload();
    });
  }
})();

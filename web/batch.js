// One batch: its entries (the files chosen or found in dropped folders, and
// the folders and other files to tell of) taken in order, each file read in
// pieces (reading.js) while the next few are read ahead, passed through the
// converter and kept where the browser holds it (storage.js), with its
// names, its note, the header bytes it replaced and its entry in the
// batch's .zip. The page iterates over the turns and shows each; it gives
// the batch an AbortSignal, and a replaced batch stops at its next wait.
// Nothing here touches the page, so that it runs outside a browser with a
// converter of a test's own (tests/web/batch_test.mjs).
var flashmorphBatch = (() => {
  "use strict";

  const { texts, notes } = flashmorphWords;
  const { pieces, Unreadable } = flashmorphReading;
  const { OutputWriter, Store } = flashmorphStorage;
  const { BatchNames, longestSavedNameBytes } = flashmorphNames;

  // The reads of the next few files are started while one converts: for
  // small files the browser's latency, not its speed, is the cost, and
  // reads that overlap pay it once for many.
  const readAheadFiles = 16;

  // What became of one entry: `failure` (the kind of refusal, counted) and
  // `text` (its words); or `output` (a flashmorphStorage Output), `name`
  // (to save it as), `note` (its words, "" for none), `patches`,
  // `inputBytes`, and `outOfZip` where the .zip could not take it.
  const refused = (failure, text) => ({ failure, text });

  // One entry's turn, handed to the page before its file is read: the page
  // sets onProgress to hear of the bytes read, and shows the outcome, a
  // promise told once the browser is seen to hold the output.
  class Turn {
    constructor(entry) {
      this.entry = entry;
      this.onProgress = () => {};
      this.outcome = new Promise((resolve) => { this.tell = resolve; });
    }
  }

  // `converter`: flashmorphConverter, or a stand-in with its
  // FileConversion and zip. Only a batch of more than one file becomes a
  // .zip: only then does the core take each output's checksum, a pass over
  // every byte that one file's download never uses.
  class BatchConversion {
    constructor(converter, entries, { signal }) {
      this.converter = converter;
      this.entries = entries;
      this.signal = signal;
      this.zipped = entries.filter((entry) => entry.file).length > 1;
      this.store = new Store();
      // A .zip's entries may take the longest names; what the browser is
      // asked to save (a download, a file in a folder) what every engine
      // saves.
      this.entryNames = new BatchNames();
      this.savedNames = new BatchNames(longestSavedNameBytes);
      this.zipEntries = 0;
      // The reads started ahead, by entry, and the first entry not yet
      // looked at for one.
      this.ahead = new Map();
      this.aheadFrom = 0;
    }

    // The turns, in order; each file is converted once the page has taken
    // its turn and asks for the next.
    async* turns() {
      if (this.zipped) this.converter.zip.start();
      for (const [index, entry] of this.entries.entries()) {
        this.signal.throwIfAborted();
        const turn = new Turn(entry);
        yield turn;
        if (entry.folder) turn.tell(refused("folder", texts.folder));
        else if (entry.otherKind) turn.tell(refused("other kind", texts.otherKind));
        else await this.convert(turn, index);
      }
      // The small outputs still waiting for their hold check are told.
      this.store.seal();
    }

    // Starts the reads of the next files, up to readAheadFiles of them.
    readAhead(after) {
      this.aheadFrom = Math.max(this.aheadFrom, after + 1);
      while (this.ahead.size < readAheadFiles && this.aheadFrom < this.entries.length) {
        const index = this.aheadFrom++;
        const { file } = this.entries[index];
        if (file) this.ahead.set(index, pieces(file, { signal: this.signal, ahead: true }));
      }
    }

    async convert(turn, index) {
      const { file, folders = [] } = turn.entry;
      const read = this.ahead.get(index) || pieces(file, { signal: this.signal });
      this.ahead.delete(index);
      this.readAhead(index);
      let converted;
      try {
        converted = await this.convertFile(read, turn.onProgress);
      } catch (error) {
        this.signal.throwIfAborted();
        // Whatever went wrong, the next file still converts.
        turn.tell(error instanceof Unreadable ? refused("unread", texts.readFailed)
          : refused("unconverted", texts.convertFailed));
        return;
      }
      const { writer, conversion, inputBytes } = converted;
      const made = { name: this.savedNames.take(file.name), note: notes[conversion.note()] || "",
                     patches: conversion.patches(), inputBytes, outOfZip: false };
      // The core adds an entry to the .zip only for an output the .zip
      // will hold: a small one goes into its bundle with its header now,
      // a large one once every part of it is held.
      const zipEntry = () => {
        if (!this.zipped) return null;
        const headers = this.converter.zip.add(this.entryNames.take(file.name, folders));
        if (headers) ++this.zipEntries;
        else made.outOfZip = true;
        return headers;
      };
      if (writer.small) {
        const headers = zipEntry();
        const { output, held } = made.outOfZip ? this.store.keepApart(writer)
          : this.store.keepSmall(writer, headers && headers.local);
        if (headers) this.store.keepRecord(headers.central);
        turn.tell(held.then((holds) => (holds ? { ...made, output }
          : refused("too large", texts.tooLarge))));
        return;
      }
      this.store.seal(); // the small outputs before it are told while it is checked
      const blob = await writer.finish();
      this.signal.throwIfAborted();
      if (!blob) {
        turn.tell(refused("too large", texts.tooLarge));
        return;
      }
      const headers = zipEntry();
      const output = this.store.keepLarge(blob, writer.size, headers && headers.local);
      if (headers) this.store.keepRecord(headers.central);
      turn.tell({ ...made, output });
    }

    // Reads a file through the core into a writer of its output.
    async convertFile(read, onProgress) {
      const conversion = new this.converter.FileConversion({ checksum: this.zipped });
      const { blockSize } = conversion;
      const writer = new OutputWriter();
      const take = (bytes, last) => {
        const converted = conversion.convert(bytes, last);
        if (!converted) throw new Error("the core refused a block");
        writer.add(converted);
      };
      let inputBytes = 0;
      for await (const bytes of read) {
        for (let start = 0; start < bytes.length; start += blockSize)
          take(bytes.subarray(start, Math.min(start + blockSize, bytes.length)), false);
        inputBytes += bytes.length;
        onProgress(inputBytes);
      }
      take(new Uint8Array(0), true);
      return { writer, conversion, inputBytes };
    }

    // Every output the .zip took, in one .zip; null where the browser
    // cannot hold it. Asked once every outcome is told.
    async zip() {
      if (!this.zipEntries) return null;
      return this.store.zip(this.converter.zip.finish(), this.signal);
    }
  }

  return { BatchConversion };
})();

// A batch's outputs, made from its files through the converter: each file
// read block by block and passed through the core, its output gathered
// into a Blob that the browser is seen to hold, with its name, its note,
// the header bytes it replaced and its entry's header in the batch's
// .zip; and the .zip of them all. Nothing here touches the page, so that
// it runs outside a browser with a converter of a test's own
// (tests/web/outputs_test.mjs).
var flashmorphOutputs = (() => {
  "use strict";

  const { texts, notes } = flashmorphWords;

  // Converted blocks are gathered into one Blob part of this many bytes at
  // a time, in one buffer used again and again, so that the browser keeps
  // a large output out of the page's memory and the page makes no garbage.
  const blobPartBytes = 16 * 1024 * 1024;
  const outputType = "application/octet-stream";
  // How many of a .zip's entries go into one Blob at a time.
  const zipGroupEntries = 64;
  // How much of a file one read asks for.
  const readBytes = 1024 * 1024;
  // A file no larger than one read is read whole, and the reads of the
  // next few such files are started while it converts: for small files
  // the browser's latency, not its speed, is the cost, and reads that
  // overlap pay it once for many.
  const wholeReadBytes = readBytes;
  const readAheadFiles = 16;
  // Where converted blocks gather into a Blob part; one for the page.
  let partBuffer = null;
  // The buffer that the last file was read into, for the next one.
  let spareReadBuffer = null;

  // Raised inside a batch that a newer one has replaced: it stops at once,
  // without a word, and nothing of it stays on the page.
  class Cancelled extends Error {}

  // Why a file gave no output; each is told in its row and counted.
  class Refusal extends Error {
    constructor(kind, text) { super(text); this.kind = kind; }
  }
  const unreadable = () => new Refusal("unread", texts.readFailed);
  const tooLarge = () => new Refusal("too large", texts.tooLarge);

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

  // The hold checks of small outputs, made together: a read for each of a
  // thousand small files would cost as much as reading them. Outputs wait
  // until they come to a read's worth, or to this many, or until the batch
  // asks (flush); then one read of them all tells, and only where it fails
  // does each get a read of its own, to find the one the browser lost.
  const heldTogether = 64;
  class HoldChecks {
    constructor() {
      this.waiting = [];
      this.bytes = 0;
    }

    // Whether the browser holds `blob`, once it is checked.
    add(blob) {
      return new Promise((resolve) => {
        this.waiting.push({ blob, resolve });
        this.bytes += blob.size;
        if (this.bytes >= holdReadBytes || this.waiting.length >= heldTogether) this.flush();
      });
    }

    flush() {
      const group = this.waiting;
      this.waiting = [];
      this.bytes = 0;
      if (group.length) this.check(group);
    }

    async check(group) {
      const ends = [];
      let end = 0;
      for (const { blob } of group) ends.push(end += blob.size);
      const together = await canHold(new Blob(group.map(({ blob }) => blob)), ends);
      for (const { blob, resolve } of group) resolve(together || await canHold(blob, [blob.size]));
    }
  }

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

  // A small file read whole: its one read, perhaps started ahead.
  class WholeReader {
    constructor(reading) {
      this.reading = reading;
    }

    async read() {
      const reading = this.reading;
      this.reading = null;
      return reading ? new Uint8Array(await reading) : null;
    }

    cancel() {
      return Promise.resolve();
    }
  }

  // The outputs of one batch, through `converter` (flashmorphConverter, or
  // a stand-in with its FileConversion and zip). `zipped` says whether the
  // batch may become a .zip: only then does the core take each output's
  // checksum, a pass over every byte that one file's download never uses.
  class BatchOutputs {
    constructor(converter, { zipped = true } = {}) {
      this.converter = converter;
      this.zipped = zipped;
      this.cancelled = false;
      this.readers = new Set();
      // The reads of small files started ahead, by file.
      this.ahead = new Map();
      this.holdChecks = new HoldChecks();
      this.wholeReads = new WeakMap();
      // A .zip's entries may take the longest names; what the browser is
      // asked to save (a download, a file in a folder) what every engine
      // saves.
      this.entryNames = new flashmorphNames.BatchNames();
      this.savedNames = new flashmorphNames.BatchNames(flashmorphNames.longestSavedNameBytes);
      // The core's .zip is started with the batch's first file: a batch
      // may be made before the core runs, and batches run one at a time.
      this.zipStarted = false;
    }

    cancel() {
      this.cancelled = true;
      for (const reader of this.readers) reader.cancel().catch(() => {});
      this.ahead.clear();
    }

    // Asked once a file: a File's size can cost the browser a look at the disk.
    readsWhole(file) {
      let whole = this.wholeReads.get(file);
      if (whole === undefined) {
        whole = typeof file.arrayBuffer === "function" && file.size <= wholeReadBytes;
        this.wholeReads.set(file, whole);
      }
      return whole;
    }

    // Starts reading the small ones among the first few of `files` (an
    // iterable of the batch's next, in order), so that they are read by the
    // time they convert.
    readAhead(files) {
      let looked = 0;
      for (const file of files) {
        if (this.ahead.size >= readAheadFiles || ++looked > readAheadFiles) return;
        if (this.ahead.has(file) || !this.readsWhole(file)) continue; // the size asked last
        let reading;
        try {
          reading = file.arrayBuffer();
        } catch (error) {
          reading = Promise.reject(error);
        }
        reading.catch(() => {}); // told when the file's turn comes
        this.ahead.set(file, reading);
      }
    }

    // Called after every wait: a replaced batch goes no further.
    check() {
      if (this.cancelled) throw new Cancelled();
    }

    // The output of `file`, found in `folders` below a dropped folder:
    // { output (a Blob), held (a promise: whether the browser holds the
    // output, false where it is too large for it), inputBytes, name (to
    // save it as), note (its words, "" for none), patches, zipHeader (null
    // where the .zip cannot hold it) }. Throws a Refusal where there is
    // none, Cancelled where the batch was replaced. `onProgress` hears of
    // the bytes read. A small output's hold check waits for others' (or
    // for checkHeld()); a larger one's is made before it is given.
    async convert(file, { folders = [], onProgress = () => {} } = {}) {
      if (this.zipped && !this.zipStarted) {
        this.converter.zip.start();
        this.zipStarted = true;
      }
      let reader;
      try {
        if (this.readsWhole(file)) {
          const reading = this.ahead.get(file);
          this.ahead.delete(file);
          reader = new WholeReader(reading || file.arrayBuffer());
        } else {
          reader = new BlockReader(file.stream());
        }
      } catch {
        throw unreadable();
      }
      this.readers.add(reader);
      let read;
      try {
        read = await this.readThrough(reader, onProgress);
      } finally {
        this.readers.delete(reader);
      }
      const { output, held, inputBytes, conversion } = read;
      return { output, held, inputBytes, name: this.savedNames.take(file.name),
               note: notes[conversion.note()] || "", patches: conversion.patches(),
               zipHeader: this.zipped
                 ? this.converter.zip.add(this.entryNames.take(file.name, folders)) : null };
    }

    // Checks the small outputs waiting for their hold check now.
    checkHeld() {
      this.holdChecks.flush();
    }

    async readThrough(reader, onProgress) {
      partBuffer = partBuffer || new Uint8Array(blobPartBytes);
      const conversion = new this.converter.FileConversion({ checksum: this.zipped });
      const blockSize = conversion.blockSize;
      const parts = [];
      // The hold checks of a large output's full parts, each started as the
      // part is made, while the file is still read: only the last part's is
      // left for its end.
      const partsHeld = [];
      let gathered = 0;
      const take = (bytes, last) => {
        const converted = conversion.convert(bytes, last);
        if (!converted) throw new Refusal("unconverted", texts.convertFailed);
        for (let start = 0; start < converted.length;) {
          const room = blobPartBytes - gathered;
          const count = Math.min(room, converted.length - start);
          partBuffer.set(converted.subarray(start, start + count), gathered);
          gathered += count;
          start += count;
          if (gathered === blobPartBytes) partsHeld.push(canHold(endPart(), [blobPartBytes]));
        }
        if (last && gathered > 0) endPart();
      };
      // A Blob copies what it is made of, so the buffer is free again at once.
      const endPart = () => {
        const part = new Blob([partBuffer.subarray(0, gathered)], { type: outputType });
        parts.push(part);
        gathered = 0;
        return part;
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
      // One part is the output itself: a second Blob around it costs a small
      // file as much as its read.
      const output = parts.length === 1 ? parts[0] : new Blob(parts, { type: outputType });
      if (output.size <= holdReadBytes) {
        return { output, held: this.holdChecks.add(output), inputBytes: done, conversion };
      }
      this.checkHeld(); // the small outputs before it are told while it is checked
      const lastPart = parts[parts.length - 1];
      if (partsHeld.length < parts.length) partsHeld.push(canHold(lastPart, [lastPart.size]));
      const held = (await Promise.all(partsHeld)).every(Boolean);
      this.check();
      if (!held) throw tooLarge();
      return { output, held: Promise.resolve(true), inputBytes: done, conversion };
    }

    // Every output of the batch in one .zip, its entries stored as they
    // are: the outputs themselves, with the core's headers between them;
    // null where the .zip cannot hold them, or the browser cannot hold
    // the .zip. A Blob of thousands of parts takes the browser long enough
    // to stall the page, so the entries are put together a group at a time.
    async zip(converted) {
      const tail = this.converter.zip.finish();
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
  }

  return { BatchOutputs, Cancelled, Refusal };
})();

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
  // How many of a .zip's entries go into one Blob at a time.
  const zipGroupEntries = 64;
  // How much of a file one read asks for.
  const readBytes = 1024 * 1024;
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

  // The outputs of one batch, through `converter` (flashmorphConverter, or
  // a stand-in with its FileConversion and zip).
  class BatchOutputs {
    constructor(converter) {
      this.converter = converter;
      this.cancelled = false;
      this.readers = new Set();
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
    }

    // Called after every wait: a replaced batch goes no further.
    check() {
      if (this.cancelled) throw new Cancelled();
    }

    // The output of `file`, found in `folders` below a dropped folder:
    // { output (a Blob), inputBytes, name (to save it as), note (its
    // words, "" for none), patches, zipHeader (null where the .zip cannot
    // hold it) }. Throws a Refusal where there is none, Cancelled where
    // the batch was replaced. `onProgress` hears of the bytes read.
    async convert(file, { folders = [], onProgress = () => {} } = {}) {
      if (!this.zipStarted) {
        this.converter.zip.start();
        this.zipStarted = true;
      }
      let reader;
      try {
        reader = new BlockReader(file.stream());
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
      const { output, inputBytes, conversion } = read;
      return { output, inputBytes, name: this.savedNames.take(file.name),
               note: notes[conversion.note()] || "", patches: conversion.patches(),
               zipHeader: this.converter.zip.add(this.entryNames.take(file.name, folders)) };
    }

    async readThrough(reader, onProgress) {
      partBuffer = partBuffer || new Uint8Array(blobPartBytes);
      const conversion = new this.converter.FileConversion();
      const blockSize = conversion.blockSize;
      const parts = [];
      const partEnds = [];
      let gathered = 0;
      let outputBytes = 0;
      const take = (bytes, last) => {
        const converted = conversion.convert(bytes, last);
        if (!converted) throw new Refusal("unconverted", texts.convertFailed);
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

// Where the page keeps what it converts: in Blobs that the browser is seen
// to hold, a large output in parts of up to partBytes gathered in one
// buffer, small ones side by side in bundles; and the batch's .zip, made
// of them with the core's headers between, the central directory and its
// end after them. A browser may not hold all that it is given: Chromium
// breaks such a Blob without a word, and reading a byte of it is the one
// way to tell, so every Blob that a download or the .zip is made of is
// read back once. Nothing here touches the page or the core.
var flashmorphStorage = (() => {
  "use strict";

  // Converted blocks are gathered into one Blob part of up to this many
  // bytes at a time, in one buffer used again and again, so that the
  // browser keeps a large output out of the page's memory. The browser
  // stores each part while the next is read, and the hold check waits for
  // the last: a 16 MiB part left WebKit a quarter of a 64 MiB file's time
  // still to store at its end.
  const partBytes = 4 * 1024 * 1024;
  // Small outputs (at most bundleBytes) share one Blob, bundleOutputs of
  // them at most: a Blob and a read for each of a thousand small files
  // would cost more than reading them.
  const bundleBytes = 1024 * 1024;
  const bundleOutputs = 64;
  // The .zip's central directory is gathered in Blobs of this much.
  const directoryBytes = 256 * 1024;
  // How many parts of a .zip go into one Blob at a time: one Blob of
  // thousands of parts holds the page up for a tenth of a second.
  const zipChunkParts = 128;
  const outputType = "application/octet-stream";
  const zipType = "application/zip";

  // Whether the browser holds `blob`: its last byte can be read. Its size
  // is not asked: WebKit keeps the page waiting for a new Blob's.
  async function canHold(blob) {
    try {
      await blob.slice(-1).arrayBuffer();
      return true;
    } catch {
      return false;
    }
  }

  // An output as the page keeps it: its size, and a Blob of its own, made
  // only once it is asked for. A small one is a slice of its bundle's Blob
  // until then, as a slice costs Chromium a tenth of a millisecond: a
  // hundred milliseconds in a batch of a thousand that nobody may ask for.
  class Output {
    constructor(size, blob = null) {
      this.size = size;
      this.made = blob;
      this.bundle = null; // the Blob it is a slice of, once that is held
      this.start = 0; // where in the bundle
    }

    blob() {
      if (!this.made) this.made = this.bundle.slice(this.start, this.start + this.size, outputType);
      return this.made;
    }
  }

  // The one buffer that converted bytes gather in, as large as the largest
  // part made so far, so that a batch of small files takes no more than
  // its parts need.
  let gathering = new Uint8Array(0);
  function roomFor(bytes, kept) {
    if (gathering.length >= bytes) return;
    const grown = new Uint8Array(Math.min(Math.max(partBytes, bundleBytes),
                                          Math.max(bytes, 2 * gathering.length, 64 * 1024)));
    grown.set(gathering.subarray(0, kept));
    gathering = grown;
  }

  // The bytes of one output, as they are converted. Once it passes
  // bundleBytes it becomes parts of partBytes, each made a Blob and
  // checked as it is made, while the file is still read; the last, partial
  // part at the end. A small output stays in the buffer for its bundle.
  class OutputWriter {
    constructor() {
      this.parts = [];
      this.checks = [];
      this.gathered = 0;
      this.size = 0;
    }

    add(bytes) {
      this.size += bytes.length;
      for (let start = 0; start < bytes.length;) {
        const count = Math.min(partBytes - this.gathered, bytes.length - start);
        roomFor(this.gathered + count, this.gathered);
        gathering.set(bytes.subarray(start, start + count), this.gathered);
        this.gathered += count;
        start += count;
        if (this.gathered === partBytes) this.endPart();
      }
    }

    // A Blob copies what it is made of, so the buffer is free again at once.
    endPart() {
      const part = new Blob([gathering.subarray(0, this.gathered)], { type: outputType });
      this.parts.push(part);
      this.checks.push(canHold(part));
      this.gathered = 0;
    }

    get small() {
      return this.parts.length === 0 && this.gathered <= bundleBytes;
    }

    // The small output's bytes, valid until the next output is written.
    bytes() {
      return gathering.subarray(0, this.gathered);
    }

    // The large output as one Blob, once every part of it is held; null
    // where the browser lost one.
    async finish() {
      if (this.gathered > 0) this.endPart();
      if (!(await Promise.all(this.checks)).every(Boolean)) return null;
      // One part is the output itself: a second Blob around it costs a
      // file as much as its read.
      return this.parts.length === 1 ? this.parts[0] : new Blob(this.parts, { type: outputType });
    }
  }

  // Small outputs, each after its .zip header, side by side in a buffer
  // that becomes one Blob once full (or sealed), which one read shows the
  // browser holds. Only where it does not does each of its outputs get a
  // Blob and a read of its own, to find the one that the browser lost;
  // the .zip then takes none of it.
  class Bundle {
    constructor() {
      this.buffer = new Uint8Array(bundleBytes);
      this.used = 0;
      this.members = []; // { header, output, told }
      this.zipParts = null; // once sealed: its Blob, or null where one was lost
      this.sealed = null; // a promise, once sealed
    }

    fits(size) {
      return this.members.length < bundleOutputs && this.used + size <= bundleBytes;
    }

    // Puts `bytes` (after `header`, where there is one) in; returns the
    // output and a promise of whether the browser holds it.
    add(header, bytes) {
      const needed = this.used + (header ? header.length : 0) + bytes.length;
      if (needed > this.buffer.length) {
        const grown = new Uint8Array(needed);
        grown.set(this.buffer.subarray(0, this.used));
        this.buffer = grown;
      }
      if (header) {
        this.buffer.set(header, this.used);
        this.used += header.length;
      }
      const output = new Output(bytes.length);
      output.start = this.used;
      this.buffer.set(bytes, this.used);
      this.used += bytes.length;
      let told;
      const held = new Promise((resolve) => { told = resolve; });
      this.members.push({ header, output, told });
      return { output, held };
    }

    seal() {
      if (!this.sealed) this.sealed = this.check();
      return this.sealed;
    }

    async check() {
      const bytes = this.buffer.subarray(0, this.used);
      this.buffer = null;
      const blob = new Blob([bytes], { type: outputType });
      if (await canHold(blob)) {
        for (const { output } of this.members) output.bundle = blob;
        this.zipParts = [blob];
        for (const { told } of this.members) told(true);
        this.members = null; // the headers were copied; each output keeps its place
        return;
      }
      // An entry that the .zip lacked would leave its directory wrong: the
      // .zip takes none of the bundle, and each output is checked alone.
      for (const { output, told } of this.members) {
        output.made = new Blob([bytes.subarray(output.start, output.start + output.size)],
                               { type: outputType });
        told(await canHold(output.made));
      }
      this.zipParts = null;
      this.members = null;
    }
  }

  // Everything a batch keeps: its outputs, small ones in bundles, and its
  // .zip's parts in order, with every central record.
  class Store {
    constructor() {
      this.open = null; // the bundle small outputs go into now
      this.segments = []; // the .zip in order: bundles and large outputs
      this.directory = []; // Blobs of central records
      this.records = new Uint8Array(0);
      this.recordsUsed = 0;
      this.directoryChecks = [];
      this.zippable = true;
    }

    // A small output of `writer`, with its .zip entry's `header` (or
    // none): { output, held }, held a promise told once its bundle is
    // sealed (when full, or by seal()).
    keepSmall(writer, header) {
      const bytes = writer.bytes();
      const size = (header ? header.length : 0) + bytes.length;
      if (this.open && !this.open.fits(size)) this.seal();
      if (!this.open) {
        this.open = new Bundle();
        this.segments.push(this.open);
      }
      const kept = this.open.add(header, bytes);
      if (!this.open.fits(0)) this.seal();
      return kept;
    }

    // A small output of `writer` that the .zip leaves out: a Blob of its
    // own, as its bundle's bytes all go into the .zip.
    keepApart(writer) {
      const blob = new Blob([writer.bytes()], { type: outputType });
      return { output: new Output(writer.size, blob), held: canHold(blob) };
    }

    // A large output, held whole (checked by the writer), with its .zip
    // entry's `header` (or none).
    keepLarge(blob, size, header) {
      this.segments.push({ zipParts: header ? [header, blob] : [] });
      return new Output(size, blob);
    }

    // Seals the bundle that small outputs go into now, if any: its outputs
    // are then told whether the browser holds them.
    seal() {
      if (!this.open) return;
      this.open.seal();
      this.open = null;
    }

    // The central record of the entry just kept.
    keepRecord(record) {
      if (this.recordsUsed + record.length > this.records.length) {
        const grown = new Uint8Array(Math.max(directoryBytes, this.recordsUsed + record.length,
                                              2 * this.records.length));
        grown.set(this.records.subarray(0, this.recordsUsed));
        this.records = grown;
      }
      this.records.set(record, this.recordsUsed);
      this.recordsUsed += record.length;
      if (this.recordsUsed >= directoryBytes) this.endRecords();
    }

    endRecords() {
      if (!this.recordsUsed) return;
      const blob = new Blob([this.records.subarray(0, this.recordsUsed)], { type: zipType });
      this.directory.push(blob);
      this.directoryChecks.push(canHold(blob));
      this.recordsUsed = 0;
    }

    // Every output in one .zip: the outputs themselves with the core's
    // headers between them, the central directory and `end` after them;
    // null where the browser cannot hold it, or lost an output of it. Asked
    // once every output's hold check is told. `signal` stops it.
    async zip(end, signal) {
      this.endRecords();
      this.records = new Uint8Array(0);
      await Promise.all(this.segments.map((segment) => segment.sealed));
      const parts = [];
      for (const { zipParts } of this.segments) {
        if (!zipParts) return null;
        parts.push(...zipParts);
      }
      if (!(await Promise.all(this.directoryChecks)).every(Boolean)) return null;
      parts.push(...this.directory, end);
      const chunks = [];
      for (let first = 0; first < parts.length; first += zipChunkParts) {
        const chunk = new Blob(parts.slice(first, first + zipChunkParts), { type: zipType });
        const held = await canHold(chunk);
        signal.throwIfAborted();
        if (!held) return null;
        chunks.push(chunk);
      }
      const zip = new Blob(chunks, { type: zipType });
      const held = await canHold(zip);
      signal.throwIfAborted();
      return held ? zip : null;
    }
  }

  return { OutputWriter, Store, Output, canHold, bundleBytes };
})();

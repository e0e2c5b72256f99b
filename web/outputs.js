// A batch's outputs, made from its files through the converter: each file
// read block by block and passed through the core, its output kept where
// the browser is seen to hold it (small ones together), with its name,
// its note and the header bytes it replaced; and the .zip of them all,
// its entries' headers made by the core. Nothing here touches the page,
// so that it runs outside a browser with a converter of a test's own
// (tests/web/outputs_test.mjs).
var flashmorphOutputs = (() => {
  "use strict";

  const { texts, notes } = flashmorphWords;

  // Converted blocks are gathered into one Blob part of up to this many
  // bytes at a time, in one buffer used again and again, so that the
  // browser keeps a large output out of the page's memory and the page
  // makes no garbage. The browser stores each part while the next is read,
  // and the hold check waits for the last: a 16 MiB part left WebKit a
  // quarter of a 64 MiB file's time still to store at its end.
  const blobPartBytes = 4 * 1024 * 1024;
  const outputType = "application/octet-stream";
  // How many parts of a .zip go into one Blob at a time.
  const zipGroupParts = 128;
  // How much of a file one read asks for.
  const readBytes = 1024 * 1024;
  // The reads of the next few files are started while one converts: for
  // small files the browser's latency, not its speed, is the cost, and
  // reads that overlap pay it once for many.
  const readAheadFiles = 16;
  // Where converted blocks gather into a Blob part: one for the page, as
  // large as the largest part it has made, so that a batch of small files,
  // or a large file read in slices, takes no more than its parts need.
  let partBuffer = new Uint8Array(0);
  function roomInPartBuffer(bytes, gathered) {
    if (partBuffer.length >= bytes) return;
    const grown = new Uint8Array(Math.min(blobPartBytes,
                                          Math.max(bytes, 2 * partBuffer.length, 64 * 1024)));
    grown.set(partBuffer.subarray(0, gathered));
    partBuffer = grown;
  }
  // The buffer that the last file was read into, for the next one.
  let spareReadBuffer = null;

  // A reader of `stream` that fills buffers of the page's, where it is a
  // byte stream; its default reader where it is not. byob: which.
  function readerOf(stream) {
    try {
      return { reader: stream.getReader({ mode: "byob" }), byob: true };
    } catch {
      return { reader: stream.getReader(), byob: false };
    }
  }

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
  // word; reading its last byte tells. Its size is not asked: WebKit keeps
  // the page waiting for a new Blob's.
  async function canHold(blob) {
    try {
      await blob.slice(-1).arrayBuffer();
      return true;
    } catch {
      return false;
    }
  }

  // An output as the page keeps it: its size, and a Blob of its own, made
  // only once it is asked for. A small one is a slice of its group's Blob
  // until then, as a slice costs Chromium a tenth of a millisecond: a
  // hundred milliseconds in a batch of a thousand that nobody may ask for.
  class Output {
    constructor(size, blob = null) {
      this.size = size;
      this.made = blob;
      this.group = null; // the Blob it is a slice of, once that is held
      this.start = 0; // where in the group
    }

    blob() {
      if (!this.made) this.made = this.group.slice(this.start, this.start + this.size, outputType);
      return this.made;
    }
  }

  // Small outputs, each after its .zip header, side by side in a buffer of
  // up to groupBytes (or groupOutputs of them), which becomes one Blob that
  // one read shows the browser holds: a Blob and a read for each of a
  // thousand small files would cost more than reading them. The batch's
  // .zip is then its groups one after another, with the large outputs
  // between them. Only where the browser cannot hold a group does each of
  // its outputs get a Blob and a read of its own, to find the one it lost.
  const groupBytes = 1024 * 1024;
  const groupOutputs = 64;
  class OutputGroups {
    // `segments`: the batch's .zip in order, which each new group joins.
    constructor(segments) {
      this.segments = segments;
      this.open = null;
    }

    // Puts `bytes` (after `header`, where there is one) into the open group.
    // Returns { output, held }, held a promise: whether the browser holds
    // it, once its group is checked.
    add(header, bytes) {
      const size = (header ? header.length : 0) + bytes.length;
      if (this.open && this.open.used + size > groupBytes) this.close();
      if (!this.open) {
        this.open = { buffer: new Uint8Array(Math.max(groupBytes, size)), used: 0, members: [],
                      zipParts: null };
        this.segments.push(this.open);
      }
      const group = this.open;
      if (header) {
        group.buffer.set(header, group.used);
        group.used += header.length;
      }
      const output = new Output(bytes.length);
      output.start = group.used;
      group.buffer.set(bytes, group.used);
      group.used += bytes.length;
      const held = new Promise((resolve) => group.members.push({ header, output, resolve }));
      if (group.used >= groupBytes || group.members.length >= groupOutputs) this.close();
      return { output, held };
    }

    // Makes the open group a Blob and checks it.
    close() {
      const group = this.open;
      this.open = null;
      if (group) this.check(group);
    }

    async check(group) {
      const bytes = group.buffer.subarray(0, group.used);
      group.buffer = null;
      const blob = new Blob([bytes], { type: outputType });
      let held;
      if (await canHold(blob)) {
        group.zipParts = [blob];
        held = group.members.map(({ output }) => {
          output.group = blob;
          return true;
        });
      } else {
        held = [];
        for (const { output } of group.members) {
          const own = new Blob([bytes.subarray(output.start, output.start + output.size)],
                               { type: outputType });
          held.push(await canHold(own));
          output.made = own;
        }
        // An entry that the .zip lacks would leave the core's directory of
        // them wrong.
        group.zipParts = held.every(Boolean)
          ? group.members.flatMap(({ header, output }) => [header, output.made]) : null;
      }
      group.members.forEach(({ resolve }, index) => resolve(held[index]));
    }
  }

  // A large file whose stream hands it over in small pieces is read as
  // slices of sliceBytes, slicesAtOnce of them at a time: such a stream
  // goes no faster than its round trips, and Chromium, whose reads give
  // 64 KiB, reads four side by side in a third of the time. (WebKit's give
  // 512 KiB, and its slices cost more than they save.) A file is read so
  // where one of its first few reads gave less than smallReadBytes and it
  // has slicedFrom bytes to come; its size is not asked before, as
  // Chromium looks it up on the disk.
  const sliceBytes = 1024 * 1024;
  const slicesAtOnce = 4;
  const readsBeforeSlices = 8;
  const smallReadBytes = 256 * 1024;
  const slicedFrom = 8 * 1024 * 1024;
  // The buffers that a file's slices were read into, for its next ones.
  const spareSliceBuffers = [];

  // One slice, `size` bytes of a file, read whole into a buffer of
  // sliceBytes; `bytes`, a promise of them, which fails where the file is
  // gone, changed or cut short.
  class SliceRead {
    constructor(blob, size) {
      this.stream = blob.stream();
      this.reader = null;
      this.bytes = this.readWhole(size);
      this.bytes.catch(() => {}); // told when its turn comes
    }

    async readWhole(size) {
      let buffer = spareSliceBuffers.pop() || new ArrayBuffer(sliceBytes);
      const { reader, byob } = readerOf(this.stream);
      this.reader = reader;
      for (let filled = 0; filled < size;) {
        const { value, done } = byob
          ? await this.reader.read(new Uint8Array(buffer, filled, size - filled))
          : await this.reader.read();
        if (done) throw new Error("the file was cut short");
        if (byob) buffer = value.buffer;
        else new Uint8Array(buffer).set(value, filled);
        filled += value.length;
      }
      return new Uint8Array(buffer, 0, size);
    }

    cancel() {
      return this.reader ? this.reader.cancel() : Promise.resolve();
    }
  }

  // Reads bytes `from` to `to` of a file in slices, in order, the next few
  // read while one is handed out.
  class SliceReader {
    constructor(file, from, to) {
      this.file = file;
      this.next = from;
      this.to = to;
      this.reads = [];
      this.handedOut = null; // the buffer of the last slice given
      this.startReads();
    }

    startReads() {
      while (this.reads.length < slicesAtOnce && this.next < this.to) {
        const end = Math.min(this.next + sliceBytes, this.to);
        this.reads.push(new SliceRead(this.file.slice(this.next, end), end - this.next));
        this.next = end;
      }
    }

    // The next slice, or null at the end.
    async read() {
      if (this.handedOut && spareSliceBuffers.length <= slicesAtOnce) {
        spareSliceBuffers.push(this.handedOut);
      }
      this.handedOut = null;
      const slice = this.reads.shift();
      if (!slice) {
        spareSliceBuffers.length = 0; // the page keeps no memory for the next file
        return null;
      }
      this.startReads();
      const bytes = await slice.bytes;
      this.handedOut = bytes.buffer;
      return bytes;
    }

    cancel() {
      spareSliceBuffers.length = 0;
      return Promise.all(this.reads.map((slice) => slice.cancel()));
    }
  }

  // Reads a file's stream. Where the browser lets it, the stream fills a
  // buffer of the page's, handed back and forth and kept for the next
  // file, so that reading leaves no garbage behind. A file read `ahead`
  // has its first read started at once, into a buffer of the browser's, as
  // the page's is another file's until its turn. A large file's rest is
  // read in slices.
  class BlockReader {
    constructor(file, { ahead = false } = {}) {
      this.file = file;
      this.stream = file.stream();
      this.reader = null;
      this.buffer = null;
      this.first = null;
      this.reads = 0; // that gave bytes
      this.smallReads = 0; // among the first few
      this.position = 0;
      this.slices = null;
      if (ahead) {
        this.reader = this.stream.getReader();
        this.first = this.reader.read();
        this.first.catch(() => {}); // told when the file's turn comes
      } else {
        this.readIntoBuffer();
      }
    }

    // The next bytes, or null at the end.
    async read() {
      if (this.reads === readsBeforeSlices && this.smallReads && !this.slices) {
        this.readTheRestInSlices();
      }
      if (this.slices) return this.slices.read();
      const bytes = await this.readStream();
      if (bytes) {
        this.reads += 1;
        if (bytes.length < smallReadBytes) this.smallReads += 1;
        this.position += bytes.length;
      }
      return bytes;
    }

    readTheRestInSlices() {
      const size = this.file.size;
      if (size - this.position < slicedFrom) return;
      this.reader.cancel().catch(() => {});
      this.giveBackBuffer();
      this.slices = new SliceReader(this.file, this.position, size);
    }

    async readStream() {
      if (this.first) {
        const { value, done } = await this.first;
        this.first = null;
        if (done) return null;
        this.readIntoBuffer();
        return value;
      }
      if (!this.buffer) {
        const { value, done } = await this.reader.read();
        return done ? null : value;
      }
      const { value, done } = await this.reader.read(new Uint8Array(this.buffer));
      if (value) this.buffer = value.buffer;
      if (!done) return value;
      this.giveBackBuffer();
      return null;
    }

    // Keeps the buffer for the next file, once this one is done with it.
    giveBackBuffer() {
      if (this.buffer && this.buffer.byteLength === readBytes) spareReadBuffer = this.buffer;
      this.buffer = null;
    }

    readIntoBuffer() {
      if (this.reader) this.reader.releaseLock();
      const { reader, byob } = readerOf(this.stream);
      this.reader = reader;
      if (!byob) return;
      this.buffer = spareReadBuffer || new ArrayBuffer(readBytes);
      spareReadBuffer = null;
    }

    cancel() {
      return this.slices ? this.slices.cancel() : this.reader.cancel();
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
      // The readers of the next files, their reads started ahead, by file.
      this.ahead = new Map();
      // The batch's .zip, in order: its groups of small outputs and its
      // large outputs, each with the parts it adds; and whether the core
      // took every entry.
      this.segments = [];
      this.zippable = zipped;
      this.groups = new OutputGroups(this.segments);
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
      for (const reader of [...this.readers, ...this.ahead.values()]) {
        reader.cancel().catch(() => {});
      }
      this.ahead.clear();
    }

    // Starts reading the first few of `files` (an iterable of the batch's
    // next, in order), so that they are read by the time they convert.
    readAhead(files) {
      let looked = 0;
      for (const file of files) {
        if (++looked > readAheadFiles) return;
        if (this.ahead.has(file)) continue;
        try {
          this.ahead.set(file, new BlockReader(file, { ahead: true }));
        } catch {
          // told when the file's turn comes
        }
      }
    }

    // Called after every wait: a replaced batch goes no further.
    check() {
      if (this.cancelled) throw new Cancelled();
    }

    // The output of `file`, found in `folders` below a dropped folder:
    // { output (an Output), held (a promise: whether the browser holds the
    // output, false where it is too large for it), inputBytes, name (to
    // save it as), note (its words, "" for none), patches }. Throws a
    // Refusal where there is none, Cancelled where the batch was replaced.
    // `onProgress` hears of the bytes read. A small output's hold check
    // waits for its group's (or for checkHeld()); a larger one's is made
    // before it is given.
    async convert(file, { folders = [], onProgress = () => {} } = {}) {
      if (this.zipped && !this.zipStarted) {
        this.converter.zip.start();
        this.zipStarted = true;
      }
      let reader = this.ahead.get(file);
      this.ahead.delete(file);
      try {
        reader = reader || new BlockReader(file);
      } catch {
        throw unreadable();
      }
      this.readers.add(reader);
      // The .zip's entry is added once the file has converted.
      const entryHeader = () => {
        if (!this.zipped) return null;
        const header = this.converter.zip.add(this.entryNames.take(file.name, folders));
        if (!header) this.zippable = false;
        return header;
      };
      let read;
      try {
        read = await this.readThrough(reader, onProgress, entryHeader);
      } finally {
        this.readers.delete(reader);
      }
      const { output, held, inputBytes, conversion } = read;
      return { output, held, inputBytes, name: this.savedNames.take(file.name),
               note: notes[conversion.note()] || "", patches: conversion.patches() };
    }

    // Checks the small outputs waiting for their hold check now.
    checkHeld() {
      this.groups.close();
    }

    async readThrough(reader, onProgress, entryHeader) {
      const conversion = new this.converter.FileConversion({ checksum: this.zipped });
      const blockSize = conversion.blockSize;
      const parts = [];
      // The hold checks of a large output's full parts, each started as the
      // part is made, while the file is still read: only the last part's is
      // left for its end.
      const partsHeld = [];
      let gathered = 0;
      let outputBytes = 0;
      const take = (bytes, last) => {
        const converted = conversion.convert(bytes, last);
        if (!converted) throw new Refusal("unconverted", texts.convertFailed);
        outputBytes += converted.length;
        for (let start = 0; start < converted.length;) {
          const room = blobPartBytes - gathered;
          const count = Math.min(room, converted.length - start);
          roomInPartBuffer(gathered + count, gathered);
          partBuffer.set(converted.subarray(start, start + count), gathered);
          gathered += count;
          start += count;
          if (gathered === blobPartBytes) partsHeld.push(canHold(endPart()));
        }
        // A small output goes into its group from the buffer.
        if (last && gathered > 0 && (parts.length || gathered > groupBytes)) endPart();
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
      if (!parts.length) {
        const { output, held } = this.groups.add(entryHeader(), partBuffer.subarray(0, gathered));
        return { output, held, inputBytes: done, conversion };
      }
      this.checkHeld(); // the small outputs before it are told while it is checked
      const lastPart = parts[parts.length - 1];
      if (partsHeld.length < parts.length) partsHeld.push(canHold(lastPart));
      const held = (await Promise.all(partsHeld)).every(Boolean);
      this.check();
      if (!held) throw tooLarge();
      // One part is the output itself: a second Blob around it costs a
      // file as much as its read.
      const blob = parts.length === 1 ? parts[0] : new Blob(parts, { type: outputType });
      const header = entryHeader();
      this.segments.push({ zipParts: header && [header, blob] });
      return { output: new Output(outputBytes, blob), held: Promise.resolve(true), inputBytes: done,
               conversion };
    }

    // Every output of the batch in one .zip, its entries stored as they
    // are: the outputs themselves, with the core's headers between them;
    // null where the .zip cannot hold them, or the browser cannot hold
    // the .zip. Asked once every output's hold check is told. A Blob of
    // thousands of parts takes the browser long enough to stall the page,
    // so the parts are put together a group at a time.
    async zip() {
      const tail = this.converter.zip.finish();
      if (!this.zippable || !tail) return null;
      const parts = [];
      for (const { zipParts } of this.segments) {
        if (!zipParts) return null;
        parts.push(...zipParts);
      }
      const groups = [];
      for (let first = 0; first < parts.length; first += zipGroupParts) {
        const group = new Blob(parts.slice(first, first + zipGroupParts), { type: "application/zip" });
        const held = await canHold(group);
        this.check();
        if (!held) return null;
        groups.push(group);
      }
      groups.push(tail);
      const zip = new Blob(groups, { type: "application/zip" });
      const held = await canHold(zip);
      this.check();
      return held ? zip : null;
    }
  }

  return { BatchOutputs, Cancelled, Refusal };
})();

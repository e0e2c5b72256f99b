// How the page reads a file: in pieces, as an async generator, through the
// one pool of buffers the page keeps for it. Nothing here touches the page
// or the core, so that it runs outside a browser on files of a test's own
// (tests/web/batch_test.mjs).
var flashmorphReading = (() => {
  "use strict";

  // How much one read asks for, and the size of every buffer of the pool.
  const bufferBytes = 1024 * 1024;
  // A large file whose stream hands it over in small pieces is read on in
  // slices of bufferBytes, slicesAhead of them at a time: such a stream
  // goes no faster than its round trips, and Chromium, whose reads give
  // 64 KiB, reads four side by side in a third of the time. (WebKit's give
  // 512 KiB, and its slices cost more than they save.) A file is read so
  // where one of its first few reads gave less than smallReadBytes and it
  // has slicedFrom bytes to come; its size is not asked before, as
  // Chromium looks it up on the disk. On a machine of few cores the slices
  // compete with the browser's own work of storing each output part, and
  // one stream is as quick or quicker (on two cores, a 64 MiB file took a
  // sixth longer in slices): it is read in slices only where the browser
  // reports more than slicedAboveCores.
  const slicesAhead = 4;
  const slicedAboveCores = 4;
  const slicing = typeof navigator !== "undefined" &&
    (navigator.hardwareConcurrency || 0) > slicedAboveCores;
  const readsBeforeSlices = 8;
  const smallReadBytes = 256 * 1024;
  const slicedFrom = 8 * 1024 * 1024;

  // The buffers that reads fill, given back once their bytes have been
  // used, so that reading a batch leaves no garbage behind. It keeps as
  // many as a file's slices take, and no more.
  const pool = {
    spare: [],
    take() {
      return this.spare.pop() || new ArrayBuffer(bufferBytes);
    },
    give(buffer) {
      if (buffer && buffer.byteLength === bufferBytes && this.spare.length <= slicesAhead)
        this.spare.push(buffer);
    },
  };

  // Why a file gave no bytes: gone, changed or cut short since it was
  // chosen.
  class Unreadable extends Error {}

  // A reader of `stream` that fills buffers of the page's, where it is a
  // byte stream; its default reader where it is not.
  function readerOf(stream) {
    try {
      return { reader: stream.getReader({ mode: "byob" }), byob: true };
    } catch {
      return { reader: stream.getReader(), byob: false };
    }
  }

  // Reads `size` bytes of `blob` whole into a buffer of the pool; fails
  // where the blob ends early (the file shrank or changed).
  async function readWhole(blob, size, cancels) {
    const { reader, byob } = readerOf(blob.stream());
    cancels.add(reader);
    let buffer = pool.take();
    try {
      for (let filled = 0; filled < size;) {
        let read;
        try {
          read = await (byob ? reader.read(new Uint8Array(buffer, filled, size - filled))
            : reader.read());
        } catch (error) {
          throw new Unreadable(String(error));
        }
        const { value, done } = read;
        if (done) throw new Unreadable("the file was cut short");
        if (byob) buffer = value.buffer;
        else new Uint8Array(buffer).set(value, filled);
        filled += value.length;
      }
      return new Uint8Array(buffer, 0, size);
    } finally {
      cancels.delete(reader);
    }
  }

  // Bytes `from` to `to` of `file`, in slices read slicesAhead at a time.
  async function* slices(file, from, to, signal, cancels) {
    const started = [];
    let next = from;
    const startReads = () => {
      while (started.length < slicesAhead && next < to) {
        const end = Math.min(next + bufferBytes, to);
        const read = readWhole(file.slice(next, end), end - next, cancels);
        read.catch(() => {}); // told when its turn comes
        started.push(read);
        next = end;
      }
    };
    startReads();
    while (started.length) {
      const bytes = await started.shift();
      signal.throwIfAborted();
      startReads();
      yield bytes;
      pool.give(bytes.buffer);
    }
  }

  // Whether `file`, read in `size` bytes, is still the one that was
  // chosen: a browser that keeps a file's snapshot (Chromium) fails a new
  // read of one that has changed, which a stream that was open as it
  // changed may not; a file that grew or shrank has another size. Firefox
  // reads a changed file of the same size as it now is, and cannot tell.
  async function unchanged(file, size) {
    try {
      if (size !== file.size) throw new Error("its size changed");
      if (size > 0) await file.slice(size - 1, size).arrayBuffer();
    } catch {
      throw new Unreadable("the file changed as it was read");
    }
  }

  // The pieces of `file`, each a view of a buffer that the next piece may
  // reuse; its last bytes once the file has ended. Throws Unreadable where
  // it cannot be read whole, an AbortError once `signal` aborts (its reads
  // are cancelled at once). With `ahead`, the first read is started now,
  // into a buffer of the browser's (the pool's may be in use by the file
  // before), for a file whose turn comes later.
  function pieces(file, { signal, ahead = false }) {
    // The readers to cancel once the signal aborts: a read started ahead
    // is cancelled too, though its turn never came.
    const cancels = new Set();
    const cancelAll = () => { for (const reader of cancels) reader.cancel().catch(() => {}); };
    signal.addEventListener("abort", cancelAll);
    let stream;
    try {
      stream = file.stream();
    } catch {
      // told when it is read
      stream = null;
    }
    let first = null;
    if (stream && ahead) {
      const reader = stream.getReader();
      cancels.add(reader);
      first = { reader, read: reader.read() };
      first.read.catch(() => {}); // told when the file's turn comes
    }
    return readPieces(file, stream, first, signal, cancels, cancelAll);
  }

  async function* readPieces(file, stream, first, signal, cancels, cancelAll) {
    let buffer = null;
    try {
      if (!stream) throw new Unreadable("no stream");
      let reader = null;
      let byob = false;
      let position = 0;
      let reads = 0;
      let smallReads = 0;
      const readOn = () => {
        if (reader) {
          reader.releaseLock();
          cancels.delete(reader);
        }
        ({ reader, byob } = readerOf(stream));
        cancels.add(reader);
        buffer = byob ? pool.take() : null;
      };
      for (;;) {
        const size = slicing && reads === readsBeforeSlices && smallReads > 0 ? file.size : 0;
        if (size - position >= slicedFrom) {
          cancelAll();
          cancels.clear();
          pool.give(buffer);
          buffer = null;
          yield* slices(file, position, size, signal, cancels);
          position = size;
          break;
        }
        let value;
        let done;
        try {
          if (first) {
            ({ value, done } = await first.read);
            reader = first.reader;
            first = null;
            if (!done) readOn();
          } else {
            if (!reader) readOn();
            ({ value, done } = byob ? await reader.read(new Uint8Array(buffer)) : await reader.read());
            if (byob && value) buffer = value.buffer;
          }
        } catch (error) {
          signal.throwIfAborted();
          throw new Unreadable(String(error));
        }
        signal.throwIfAborted();
        if (done) break;
        reads += 1;
        if (value.length < smallReadBytes) smallReads += 1;
        position += value.length;
        yield value;
      }
      // Read in more than one piece, it may have changed between them.
      if (reads > 1) await unchanged(file, position);
      signal.throwIfAborted();
      cancels.clear(); // read to its end: nothing to cancel
    } finally {
      signal.removeEventListener("abort", cancelAll);
      cancelAll();
      pool.give(buffer);
    }
  }

  return { pieces, Unreadable, bufferBytes };
})();

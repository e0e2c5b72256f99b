// The one way into the converter compiled from flashmorph's C++ core
// (web/entry.cpp): every use of the compiled module, its memory and its
// exported functions is here, and the page gets plain values back. The page
// puts them into words.
var flashmorphConverter = (() => {
  "use strict";

  let started;
  let failed;
  // Resolves once the core runs; rejects if it cannot start.
  const ready = new Promise((resolve, reject) => {
    started = resolve;
    failed = reject;
  });
  // A core that stopped (it cannot, by its design: its memory is the same
  // for any file and any batch) converts nothing more: each file says so,
  // rather than take a note or bytes from a core in an unknown state.
  let stopped = null;
  window.Module = {
    onRuntimeInitialized: () => started(),
    onAbort: (why) => {
      stopped = new Error("the converter stopped: " + why);
      failed(stopped);
    },
  };

  // What the header says about a file, by the numbers the core gives them
  // (web/entry.cpp holds it to them).
  const notes = ["none", "notAFlashApplication", "alreadyTi73"];

  // Bytes that the core hands out, copied at once, as the core reuses them.
  const coreBytes = (address, length) => Module.HEAPU8.slice(address, address + length);

  // One file passing through the core, block after block; with `checksum`,
  // the core takes its output's checksum for the batch's .zip.
  class FileConversion {
    constructor({ checksum = true } = {}) {
      if (stopped) throw stopped;
      this.block = Module._flashmorph_start(checksum ? 1 : 0);
      this.blockSize = Module._flashmorph_block_size();
      // Past this offset the core hands every byte back as it was: where it
      // takes no checksum, those bytes need not pass through it at all.
      this.passedFrom = checksum ? Infinity : Module._flashmorph_unchanged_from();
      this.position = 0;
    }

    // Converts the next `bytes` of the file (at most blockSize of them);
    // `last` says that the file ends with them, which may then be none.
    // Returns the converted bytes, a view that the next call overwrites
    // (or `bytes` themselves), or null where the core refused them.
    convert(bytes, last) {
      if (bytes.length > this.blockSize) return null;
      const start = this.position;
      this.position += bytes.length;
      if (start >= this.passedFrom && !last) return bytes;
      Module.HEAPU8.set(bytes, this.block);
      const produced = Module._flashmorph_convert_block(bytes.length, last ? 1 : 0);
      if (produced < bytes.length) return null;
      return Module.HEAPU8.subarray(this.block, this.block + produced);
    }

    // Once the file has passed: "none", "notAFlashApplication" or
    // "alreadyTi73".
    note() {
      return notes[Module._flashmorph_note()] || "none";
    }

    // Each patch of the header: its offset, the byte it wrote, and the one
    // it replaced (null where the file ended before the offset).
    patches() {
      const patches = [];
      for (let index = 0; index < Module._flashmorph_patch_count(); ++index) {
        const replaced = Module._flashmorph_patch_replaced(index);
        patches.push({ offset: Module._flashmorph_patch_offset(index),
                       written: Module._flashmorph_patch_byte(index),
                       replaced: replaced < 0 ? null : replaced });
      }
      return patches;
    }
  }

  // The .zip of a batch, whose headers the core writes, holding nothing of
  // the batch: its memory is the same for a thousand entries or a hundred
  // thousand.
  const zip = {
    start() {
      Module._flashmorph_zip_start();
    },
    // The last file's output as the entry `name`: { local, central }, the
    // local header that goes before the output and the entry's record in
    // the central directory, which goes after the last output; null where
    // the name is longer than a .zip can say.
    add(name) {
      const encoded = new TextEncoder().encode(name);
      if (encoded.length > Module._flashmorph_name_buffer_size()) return null;
      Module.HEAPU8.set(encoded, Module._flashmorph_name_buffer());
      const local = Module._flashmorph_zip_add(encoded.length);
      if (!local) return null;
      const size = local + Module._flashmorph_zip_central_size();
      const bytes = coreBytes(Module._flashmorph_zip_bytes(), size);
      return { local: bytes.subarray(0, local), central: bytes.subarray(local) };
    },
    // What follows the central directory.
    finish() {
      const size = Module._flashmorph_zip_finish(); // before asking where its bytes are
      return coreBytes(Module._flashmorph_zip_bytes(), size);
    },
  };

  return { ready, FileConversion, zip };
})();

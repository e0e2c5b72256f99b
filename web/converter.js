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
  window.Module = {
    onRuntimeInitialized: () => started(),
    onAbort: (why) => failed(new Error("the converter stopped: " + why)),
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

  // The .zip of a batch, whose headers the core writes.
  const zip = {
    start() {
      Module._flashmorph_zip_start();
    },
    // The local header for the last file's output as the entry `name`, or
    // null where the .zip cannot hold it.
    add(name) {
      const encoded = new TextEncoder().encode(name);
      if (encoded.length > Module._flashmorph_name_buffer_size()) return null;
      Module.HEAPU8.set(encoded, Module._flashmorph_name_buffer());
      const length = Module._flashmorph_zip_add(encoded.length);
      return length ? coreBytes(Module._flashmorph_zip_bytes(), length) : null;
    },
    // What follows the last output, or null where an output did not fit.
    finish() {
      const length = Module._flashmorph_zip_finish();
      return length ? coreBytes(Module._flashmorph_zip_bytes(), length) : null;
    },
  };

  return { ready, FileConversion, zip };
})();

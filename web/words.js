// What the page says, and how it puts numbers and bytes into words: every
// text the page shows but the ones in its HTML, and nothing that touches
// the page itself, so that a table of cases can check it outside a
// browser (tests/web/words_test.mjs).
var flashmorphWords = (() => {
  "use strict";

  const texts = {
    cannotRun: "This browser cannot run the converter: use a current browser, or the flashmorph command.",
    ready: "Ready: choose or drop .8xk files.",
    readFailed: "Could not read 8XK file!",
    convertFailed: "Could not convert 8XK file!",
    folder: "This is a folder: drop the .8xk files in it instead.",
    otherKind: "Not a .8xk file: skipped.",
    tooLarge: "Too large for this browser to hold: convert it with the flashmorph command.",
    zipTooLarge: "Too large for one .zip: download each file from its row.",
    outOfZip: "Its path is longer than a .zip can hold: download it here.",
    noFiles: "No .8xk files in this folder.",
    batchFailed: "Something went wrong in this batch; the next files will still convert.",
    noServiceWorker: "this browser keeps a site's files only for a page served over HTTPS.",
  };

  // What the header says of a file, which converts all the same, by the
  // converter's names for it.
  const notes = {
    none: "",
    notAFlashApplication: "This does not look like a TI-83 Plus application.",
    alreadyTi73: "This is already a TI-73 application.",
  };

  // Grouped by commas as English writes it; without the locale machinery,
  // whose first use costs a fresh page milliseconds.
  const size = (bytes) => String(bytes).replace(/\B(?=(\d{3})+(?!\d))/g, ",") +
    (bytes === 1 ? " byte" : " bytes");
  const plural = (count, one, many) => count + " " + (count === 1 ? one : many);
  const converting = (count) => "Converting " + plural(count, "file", "files") + "\u2026";

  // "12: 22 \u2192 08": the offset, and the old and new byte in hex ("none"
  // where the file ended before the offset).
  const hex = (byte) => byte.toString(16).toUpperCase().padStart(2, "0");
  const patchLine = ({ offset, replaced, written }) =>
    offset + ": " + (replaced === null ? "none" : hex(replaced)) + " \u2192 " + hex(written);

  // What a batch came to: each outcome has an `output` (and perhaps a
  // `note`) or a `failure`, the kind of refusal.
  function batchStatus(outcomes) {
    const count = (kind) => outcomes.filter((outcome) => outcome.failure === kind).length;
    const converted = outcomes.filter((outcome) => outcome.output);
    const noted = converted.filter((outcome) => outcome.note).length;
    const parts = [converted.length + " converted"];
    if (noted) parts.push(noted + " with a note");
    if (count("unread")) parts.push(count("unread") + " could not be read");
    if (count("unconverted")) parts.push(count("unconverted") + " could not be converted");
    if (count("too large")) parts.push(count("too large") + " too large for this browser");
    const outOfZip = converted.filter((outcome) => outcome.outOfZip).length;
    if (outOfZip) parts.push(outOfZip + " left out of the .zip");
    if (count("folder")) parts.push(plural(count("folder"), "folder", "folders") + " skipped");
    if (count("other kind"))
      parts.push(plural(count("other kind"), "file", "files") + " of another kind skipped");
    return parts.join(", ") + ".";
  }

  // The batch's .zip button: `zipped` of the `converted` outputs are in it.
  const zipButton = (zipped, converted, name) =>
    "Download " + (zipped === converted ? "all " : "") + zipped + " as " + name;

  // What "Save all to a folder" did: `unwritten` names the files that
  // could not be written.
  const savedToFolder = (total, unwritten, folder) => (unwritten.length === 0
    ? " Saved " + plural(total, "file", "files") + " to " + folder + "."
    : " Saved " + (total - unwritten.length) + " of " + total + " files to " + folder +
      "; could not write " + unwritten.join(", ") + ".");

  const cannotWorkOffline = (reason) =>
    "This copy of flashmorph cannot work offline: " + reason +
    " It converts while its server can be reached.";
  // Why the worker could not install, as it says it (null where it did
  // not say).
  const installRefused = (reason) => (reason || "its worker could not keep its files") + ".";
  const registrationRefused = (error) => "its server did not let it keep its files (" +
    ((error && error.message) || error) + ").";

  return { texts, notes, size, converting, patchLine, batchStatus, zipButton, savedToFolder,
           cannotWorkOffline, installRefused, registrationRefused };
})();

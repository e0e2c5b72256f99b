// The names that the page gives its outputs: in a .zip, as a download, in a
// folder the user picked. A file's own name may hold anything its system
// allows (a backslash, "..", a colon, a control character, 300 bytes), and
// any of that could escape the .zip's folder on unpacking, or fail to be
// written, on some system. So each output gets a name that every system
// takes as one plain file, and no two outputs of a batch share a name,
// whatever the letter case.
var flashmorphNames = (() => {
  "use strict";

  const extension = ".73k";
  const longestNameBytes = 255; // in UTF-8, as Linux and the zip format count
  // The longest name that every engine saves a download under: headless
  // Chromium saves nothing at all for 245 to 255 bytes, and says nothing;
  // Firefox cuts 255 to 252.
  const longestSavedNameBytes = 244;
  const replacement = "_";
  // Path separators, what Windows refuses in a name, control characters
  // (C0, DEL and C1), the controls of bidirectional text, which make
  // "photo\u202egpj.73k" show as "photok37.jpg", and a lone half of a
  // surrogate pair, which is no character at all.
  const refused =
    /[/\\<>:"|?*\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\ud800-\udfff]/gu;
  // Windows opens a device for these names, whatever follows the first dot.
  const deviceName = /^(CON|PRN|AUX|NUL|CONIN\$|CONOUT\$|COM[0-9\u00b9\u00b2\u00b3]|LPT[0-9\u00b9\u00b2\u00b3])(?= *(\.|$))/i;
  const encoder = new TextEncoder();
  const bytesOf = (text) => encoder.encode(text).length;

  // "app.8xk" and "APP.8XK" become "app" and "APP"; any other name stays
  // whole, so that "notes.txt" gives "notes.txt.73k".
  const stemOf = (name) => name.replace(/\.8xk$/i, "");

  // Cuts `stem` at a character's end so that it and `ending` fit in
  // `longest` bytes.
  function fit(stem, ending, longest) {
    const room = longest - bytesOf(ending);
    const characters = Array.from(stem);
    let bytes = bytesOf(stem);
    while (bytes > room) bytes -= bytesOf(characters.pop());
    return characters.join("");
  }

  // One name of a path that every system takes as it is: nothing that
  // separates or climbs out of folders, nothing a system refuses.
  function safeComponent(name) {
    let safe = name.replace(refused, replacement);
    // No name may start with "..", which could climb out of its folder:
    // "." would give "..73k". One leading dot (a hidden file) is harmless.
    if (safe.startsWith("..") || safe === ".")
      safe = safe.replace(/^\.+/, (dots) => replacement.repeat(dots.length));
    return safe.replace(deviceName, "$1" + replacement);
  }

  // The output's name for a file called `name`, before any clash with
  // another output of its batch.
  const safeStem = (name) => safeComponent(stemOf(String(name)));

  // Windows drops the dots and spaces at a name's end: "abc.", "abc " and
  // "abc" would unpack into one folder there.
  const keepEnd = (name) => name.replace(/[. ]+$/, (end) => replacement.repeat(end.length));

  // Two names that the file systems of Windows and macOS take for one:
  // equal once compatibility-normalised and case-folded ("straße" and
  // "STRASSE", "ας" and "ΑΣ"), which upper case then lower case gives.
  const folded = (name) => name.normalize("NFKC").toUpperCase().toLowerCase();

  // " (2)" and on, for the second name and on that would clash.
  const counted = (count) => (count === 1 ? "" : " (" + count + ")");

  // Hands out the names of one batch's outputs, each at most `longest`
  // bytes: each safe, and none equal to another without regard to case or
  // Unicode normalisation. An output may go in folders (those of a dropped
  // folder, each name made safe in the same way), as "alice/app.73k": each
  // folder keeps one name for all its outputs, and no output nor another
  // folder has a name that a folder has, compared so.
  class BatchNames {
    constructor(longest = longestNameBytes) {
      this.longest = longest;
      this.taken = new Set(); // every output's and folder's path, folded
      this.folders = new Map(); // each folder, by its path as found, to its path as named
    }

    take(fileName, folders = []) {
      const stem = safeStem(fileName);
      const within = this.folderPath(folders);
      for (let count = 1; ; ++count) {
        const ending = counted(count) + extension;
        const name = within + fit(stem, ending, this.longest) + ending;
        if (this.claim(name)) return name;
      }
    }

    claim(path) {
      const key = folded(path);
      if (this.taken.has(key)) return false;
      this.taken.add(key);
      return true;
    }

    // The named path of `folders` ("" for none), "/" at its end.
    folderPath(folders) {
      let path = "";
      let found = "";
      for (const folder of folders) {
        found += JSON.stringify(String(folder)) + "/";
        let named = this.folders.get(found);
        if (named === undefined) {
          const stem = safeComponent(String(folder));
          for (let count = 1; ; ++count) {
            const ending = counted(count);
            const name = keepEnd(fit(stem, ending, this.longest)) + ending;
            if (this.claim(path + (name || replacement))) {
              named = path + (name || replacement) + "/";
              break;
            }
          }
          this.folders.set(found, named);
        }
        path = named;
      }
      return path;
    }
  }

  return { BatchNames, longestNameBytes, longestSavedNameBytes };
})();

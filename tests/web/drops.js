// Run in the page by its tests: drops made in the page, as a file manager
// would drop them, in every engine.
//
// testDrop(items): `items`, what is dropped together: a file { name,
// bytes } (bytes an array of numbers) or a folder { name, children: [...] }
// of such items, which the page reads as it reads a dropped folder's
// entries; or { within: [names], item }, `item` in folders of those names,
// each in the one before (deeper than a driver passes an argument).
//
// testDropSchool(count): `count` small files made in the page, half of
// them applications and half not (schoolFile gives file `index`'s bytes;
// tests/web/fixtures.py's school_file gives the same).
(() => {
  const fileOf = ({ name, bytes }) => new File([new Uint8Array(bytes)], name);
  const nested = (item) => (item.within
    ? item.within.reduceRight((inner, name) => ({ name, children: [inner] }), nested(item.item))
    : item.children ? { name: item.name, children: item.children.map(nested) } : item);
  const entryOf = (item) => (item.children
    ? { isDirectory: true, isFile: false, name: item.name,
        createReader() {
          let given = false;
          return { readEntries(done) {
            const some = given ? [] : item.children.map(entryOf);
            given = true;
            setTimeout(() => done(some));
          } };
        } }
    : { isDirectory: false, isFile: true, name: item.name,
        file(done) { setTimeout(() => done(fileOf(item))); } });

  function drop(files, items) {
    const transfer = { types: ["Files"], files, items };
    for (const type of ["dragenter", "dragover", "drop"]) {
      const event = new Event(type, { bubbles: true, cancelable: true });
      Object.defineProperty(event, "dataTransfer", { value: transfer });
      document.body.dispatchEvent(event);
    }
  }

  window.testDrop = (given) => {
    const items = given.map(nested);
    // A folder is listed among the files as one that cannot be read.
    const files = items.map((item) => (item.children ? new File([], item.name) : fileOf(item)));
    drop(files, items.map((item) => ({ kind: "file", webkitGetAsEntry: () => entryOf(item) })));
  };

  window.schoolFile = (index) => {
    const bytes = new Uint8Array(90);
    if (index % 2 === 0) {
      bytes.set(Array.from("**TIFL**", (letter) => letter.charCodeAt(0)));
      bytes[48] = 0x73;
      bytes[49] = 0x24;
    }
    for (let at = 78; at < bytes.length; ++at) bytes[at] = (index * 7 + at) & 0xff;
    return bytes;
  };

  window.testDropSchool = (count) => {
    const files = [];
    for (let index = 0; index < count; ++index)
      files.push(new File([schoolFile(index)], "p" + String(index).padStart(5, "0") + ".8xk"));
    drop(files, []);
  };
})();

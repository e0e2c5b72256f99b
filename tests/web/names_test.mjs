// The names that the web page gives its outputs (web/names.js), on a
// table of the names that files arrive with.
//
// usage: node --test tests/web/names_test.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

// The page's own script, run as the page runs it: a classic script.
const context = vm.createContext({ TextEncoder });
vm.runInContext(fs.readFileSync(new URL("../../web/names.js", import.meta.url), "utf8"), context);
const { BatchNames, longestSavedNameBytes } = context.flashmorphNames;

const bytes = (text) => new TextEncoder().encode(text).length;

test("each name becomes one plain file's name", () => {
  const cases = [
    // What the name says of its extension.
    ["app.8xk", "app.73k"],
    ["GAME.8XK", "GAME.73k"],
    ["notes.txt", "notes.txt.73k"],
    ["app.8xk.8xk", "app.8xk.73k"],
    ["", ".73k"],
    [".hidden.8xk", ".hidden.73k"],
    // Nothing that could climb out of a folder or name another.
    ["..\\evil.8xk", "___evil.73k"],
    ["../../etc/passwd", "___.._etc_passwd.73k"],
    ["a/b\\c.8xk", "a_b_c.73k"],
    [".", "_.73k"],
    ["..", "__.73k"],
    ["...", "___.73k"],
    // What Windows refuses, and control characters.
    ['<>:"|?*.8xk', "_______.73k"],
    ["tab\tnew\nline\x7f\x85.8xk", "tab_new_line__.73k"],
    ["nul\x00.8xk", "nul_.73k"],
    ["\ud800half.8xk", "_half.73k"],
    // The controls of bidirectional text, which can make a name show as
    // another ("photo\u202egpj.73k" shows as "photok37.jpg").
    ["photo\u202egpj.8xk", "photo_gpj.73k"],
    ["\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069.8xk", "___________.73k"],
    ["\u2065\u206a\u200d.8xk", "\u2065\u206a\u200d.73k"],
    // Windows' devices, whatever follows their name.
    ["CON.8xk", "CON_.73k"],
    ["con", "con_.73k"],
    ["Con.txt", "Con_.txt.73k"],
    ["aux.tar.gz", "aux_.tar.gz.73k"],
    ["COM1.8xk", "COM1_.73k"],
    ["LPT9 .8xk", "LPT9_ .73k"],
    ["COM\u00b9.8xk", "COM\u00b9_.73k"],
    ["conin$.8xk", "conin$_.73k"],
    ["CONSOLE.8xk", "CONSOLE.73k"],
    ["NULL.8xk", "NULL.73k"],
    // At most 255 bytes of UTF-8, cut between characters, the extension kept.
    ["x".repeat(251) + ".8xk", "x".repeat(251) + ".73k"],
    ["x".repeat(300), "x".repeat(251) + ".73k"],
    ["\u00e9".repeat(200), "\u00e9".repeat(125) + ".73k"],
    ["\u{1f600}".repeat(70), "\u{1f600}".repeat(62) + ".73k"],
  ];
  for (const [name, expected] of cases) {
    const safe = new BatchNames().take(name);
    assert.equal(safe, expected, JSON.stringify(name));
    assert.ok(bytes(safe) <= 255, JSON.stringify(name));
  }
});

test("no two outputs of a batch share a name, whatever the case", () => {
  const cases = [
    [["app.8xk", "App.8xk", "APP.8XK", "app.8xk"],
     ["app.73k", "App (2).73k", "APP (3).73k", "app (4).73k"]],
    // One letter as one code point, or as a letter and its accent.
    [["caf\u00e9.8xk", "cafe\u0301.8xk"], ["caf\u00e9.73k", "cafe\u0301 (2).73k"]],
    // Cleaning may make two names one.
    [["a/b.8xk", "a\\b.8xk", "a_b.8xk"], ["a_b.73k", "a_b (2).73k", "a_b (3).73k"]],
    // The number fits in the longest name too.
    [["x".repeat(300), "x".repeat(300)], ["x".repeat(251) + ".73k", "x".repeat(247) + " (2).73k"]],
    // A name that is another's numbered form is taken in its turn.
    [["app (2).8xk", "app.8xk", "app.8xk"], ["app (2).73k", "app.73k", "app (3).73k"]],
    // Case as Unicode folds it, not letter by letter, and compatibility
    // forms as the letters they stand for.
    [["stra\u00dfe.8xk", "STRASSE.8xk"], ["stra\u00dfe.73k", "STRASSE (2).73k"]],
    [["\u03b1\u03c2.8xk", "\u03b1\u03c3.8xk", "\u0391\u03a3.8xk"],
     ["\u03b1\u03c2.73k", "\u03b1\u03c3 (2).73k", "\u0391\u03a3 (3).73k"]],
    [["\ufb01le.8xk", "file.8xk"], ["\ufb01le.73k", "file (2).73k"]],
    [["\uff41pp.8xk", "app.8xk"], ["\uff41pp.73k", "app (2).73k"]],
  ];
  for (const [names, expected] of cases) {
    const batch = new BatchNames();
    assert.deepEqual(names.map((name) => batch.take(name)), expected);
  }
});

test("an output in the folders of a dropped folder keeps them, each name safe", () => {
  const cases = [
    [[["app.8xk", ["alice"]], ["app.8xk", ["bob", "week 2"]]],
     ["alice/app.73k", "bob/week 2/app.73k"]],
    // Nothing climbs out, separates or names a device, and no folder is empty.
    [[["a.8xk", ["..", "b/c", "b\\c", "CON", ""]]], ["__/b_c/b_c/CON_/_/a.73k"]],
    // A folder keeps its one name for every output in it; another folder
    // of that name in another case is a folder of its own, as another
    // file of that name is.
    [[["a.8xk", ["x"]], ["A.8XK", ["X"]], ["b.8xk", ["x"]], ["a.8xk", []], ["a.8xk", ["y"]]],
     ["x/a.73k", "X (2)/A.73k", "x/b.73k", "a.73k", "y/a.73k"]],
    [[["a.8xk", ["f".repeat(300)]]], ["f".repeat(255) + "/a.73k"]],
    [[["a.8xk", ["f".repeat(300)]], ["a.8xk", ["f".repeat(301)]]],
     ["f".repeat(255) + "/a.73k", "f".repeat(251) + " (2)/a.73k"]],
    // Windows drops a name's last dots and spaces: "abc.", "abc " and
    // "abc" would be one folder there.
    [[["a.8xk", ["abc."]], ["a.8xk", ["abc "]], ["a.8xk", [" .."]], ["a.8xk", ["abc"]],
      ["a.8xk", ["x. ", "y."]]],
     ["abc_/a.73k", "abc_ (2)/a.73k", "___/a.73k", "abc/a.73k", "x__/y_/a.73k"]],
    // No output is named as a folder is, nor a folder as an output, as
    // Windows and macOS compare them: an unpacker would drop one.
    [[["b.73k.8xk", []], ["c.8xk", ["b.73k"]], ["d.8xk", ["B.73K"]]],
     ["b.73k.73k", "b.73k/c.73k", "B.73K (2)/d.73k"]],
    [[["c.8xk", ["b.73k"]], ["b.8xk", []], ["e.8xk", ["B.73K", "f"]], ["f.8xk", ["b.73k"]]],
     ["b.73k/c.73k", "b (2).73k", "B.73K (2)/f/e.73k", "b.73k/f.73k"]],
    [[["f.8xk", ["sub"]], ["x.8xk", ["sub", "f.73k"]]], ["sub/f.73k", "sub/f.73k (2)/x.73k"]],
  ];
  for (const [taken, expected] of cases) {
    const batch = new BatchNames();
    assert.deepEqual(taken.map(([name, folders]) => batch.take(name, folders)), expected);
  }
});

test("what the browser is asked to save fits what every engine saves", () => {
  // Headless Chromium saves nothing for a name of 245 to 255 bytes.
  assert.equal(longestSavedNameBytes, 244);
  const cases = [
    [["x".repeat(251) + ".8xk"], ["x".repeat(240) + ".73k"]],
    [["x".repeat(300), "x".repeat(300)], ["x".repeat(240) + ".73k", "x".repeat(236) + " (2).73k"]],
    [["\u00e9".repeat(200)], ["\u00e9".repeat(120) + ".73k"]],
    [["short.8xk"], ["short.73k"]],
  ];
  for (const [names, expected] of cases) {
    const batch = new BatchNames(longestSavedNameBytes);
    const taken = names.map((name) => batch.take(name));
    assert.deepEqual(taken, expected);
    for (const name of taken) assert.ok(bytes(name) <= longestSavedNameBytes, name);
  }
});

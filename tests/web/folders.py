"""Dropped folders as teachers keep them, in Chromium: deep paths, names
that Windows and macOS would make one, several folders at once, an empty
one."""

import random
import subprocess
import unicodedata

from selenium.webdriver.common.by import By

from expected_conversion import expected_conversion
from fixtures import NO_FILES, NOT_AN_APPLICATION, OUT_OF_ZIP, ZIP_NAME, application
from page_case import PageCase


def folder(name, *children):
    return {"name": name, "children": list(children)}


def made_file(name, data):
    return {"name": name, "bytes": list(data)}


def folded(name):
    """A name as Windows and macOS compare names."""
    return unicodedata.normalize("NFKC", name).upper().lower()


class DroppedFolders(PageCase):
    """Folders dropped on the page, made in it as a file manager hands
    them over."""

    def converted_rows(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#results tbody tr'),"
            " (row) => [row.querySelector('td.file').textContent, row.dataset.outcome,"
            " row.dataset.note || null])")

    def assertNoEntryIsAFolder(self, names):
        """No entry's name is another's folder, compared as Windows and
        macOS compare: an unpacker there would drop one of them."""
        folders = {folded("/".join(name.split("/")[:depth]))
                   for name in names for depth in range(1, name.count("/") + 1)}
        self.assertEqual({folded(name) for name in names} & folders, set(), sorted(names))
        self.assertEqual(len({folded(name) for name in names}), len(names), sorted(names))

    def test_every_path_a_zip_holds_goes_in_and_a_longer_one_is_its_own_word(self):
        generator = random.Random(51)
        deep = application(200, generator)
        deeper = application(300, generator)
        near = application(100, generator)
        # Five folders of 240 bytes: a path of 1,211 bytes. Then one of
        # more than the 65,535 that a .zip can say.
        names = ["%c" % (ord("a") + level) * 240 for level in range(5)]
        too_deep = ["%03d" % level + "d" * 237 for level in range(273)]
        self.drop_made([folder("class", {"within": names, "item": made_file("deep.8xk", deep)},
                               {"within": too_deep, "item": made_file("far.8xk", deeper)},
                               made_file("near.8xk", near))])
        deep_row = "/".join(names) + "/deep.8xk"
        far_row = "/".join(too_deep) + "/far.8xk"
        rows = self.wait_for_batch(3)
        self.assertEqual(self.converted_rows(), [
            [far_row, "converted", OUT_OF_ZIP], [deep_row, "converted", None],
            ["near.8xk", "converted", None]])
        self.assertEqual(self.status(), "3 converted, 1 left out of the .zip.")
        # The one left out downloads from its row.
        self.assertEqual(self.row_link_bytes(rows[far_row]), expected_conversion(deeper))
        self.assertEqual(self.download_batch(), "Download 2 as " + ZIP_NAME)
        self.assertEqual(self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME]), {
            "/".join(names) + "/deep.73k": expected_conversion(deep),
            "near.73k": expected_conversion(near)})

    def test_folder_names_that_would_unpack_as_one_stay_apart(self):
        # Windows drops a name's last dots and spaces ("abc.", "abc " and
        # "abc" are one folder there), and Windows and macOS take a file
        # and a folder whose names differ in case only for one.
        generator = random.Random(52)
        data = {name: application(100 + index, generator)
                for index, name in enumerate(["abc.", "abc ", " ..", "abc", "b", "b.73k/c",
                                              "B.73K/d"])}
        self.drop_made([folder("class",
                               *[folder(name, made_file("app.8xk", data[name]))
                                 for name in ("abc.", "abc ", " ..", "abc")],
                               made_file("b.8xk", data["b"]),
                               folder("b.73k", made_file("c.8xk", data["b.73k/c"])),
                               folder("B.73K", made_file("d.8xk", data["B.73K/d"])))])
        self.wait_for_batch(7)
        self.download_batch()
        entries = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
        # In the order of the names as found: " ..", "B.73K", "abc", "abc ",
        # "abc.", "b.73k", "b.8xk".
        self.assertEqual(entries, {
            "___/app.73k": expected_conversion(data[" .."]),
            "B.73K/d.73k": expected_conversion(data["B.73K/d"]),
            "abc/app.73k": expected_conversion(data["abc"]),
            "abc_/app.73k": expected_conversion(data["abc "]),
            "abc_ (2)/app.73k": expected_conversion(data["abc."]),
            "b.73k (2)/c.73k": expected_conversion(data["b.73k/c"]),
            "b (2).73k": expected_conversion(data["b"])})
        self.assertNoEntryIsAFolder(list(entries))
        # Unpacked without replacing a file, as `unzip -n` does, every
        # entry is there.
        archive = self.folder / "names.zip"
        archive.write_bytes((self.downloads / ZIP_NAME).read_bytes())
        unpacked = self.folder / "unpacked-n"
        subprocess.run(["unzip", "-n", "-qq", str(archive), "-d", str(unpacked)], check=True)
        self.assertEqual(len([path for path in unpacked.rglob("*") if path.is_file()]), 7)

    def test_folders_dropped_together_each_start_with_their_own_name(self):
        generator = random.Random(53)
        inputs = {"7a/alice/app.8xk": application(100, generator),
                  "7b/alice/app.8xk": application(200, generator),
                  "loose.8xk": b"no application"}
        self.drop_made([folder("7a", folder("alice", made_file("app.8xk", inputs["7a/alice/app.8xk"]))),
                        folder("7b", folder("alice", made_file("app.8xk", inputs["7b/alice/app.8xk"]))),
                        made_file("loose.8xk", inputs["loose.8xk"])])
        self.wait_for_batch(3)
        self.assertEqual(self.converted_rows(), [
            ["7a/alice/app.8xk", "converted", None], ["7b/alice/app.8xk", "converted", None],
            ["loose.8xk", "converted", NOT_AN_APPLICATION]])
        self.download_batch()
        self.assertEqual(self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME]), {
            name.replace(".8xk", ".73k"): expected_conversion(data) for name, data in inputs.items()})

    def test_an_empty_folder_dropped_replaces_the_batch_and_says_so(self):
        self.drop_made([folder("empty")])
        self.wait_until(lambda: self.status() == NO_FILES, "the fresh page said nothing")
        self.choose(self.make_inputs({"one.8xk": application(100, random.Random(54))}))
        self.wait_for_batch(1)
        self.drop_made([folder("empty", folder("nothing here either"))])
        self.wait_until(lambda: self.status() == NO_FILES, "the last batch stayed")
        self.assertEqual(self.rows(), [])
        self.assertFalse(self.driver.find_element(By.ID, "results").is_displayed())
        self.assertFalse(self.driver.find_element(By.ID, "batch").is_displayed())

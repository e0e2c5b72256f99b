"""Where the page cannot run: a browser lacking what it needs."""

from selenium.webdriver.common.by import By

from fixtures import CANNOT_RUN
from page_case import PageCase


class WhereItCannotRun(PageCase):
    """A browser without WebAssembly, or without what the page reads files
    with: the page says so at once and offers nothing that would not work."""

    opens_page = False  # each test breaks the browser first
    errors_expected = True

    def test_a_browser_lacking_what_the_page_needs_is_told_so(self):
        for lacking in ("delete window.WebAssembly;", "delete Blob.prototype.stream;"):
            with self.subTest(lacking=lacking):
                script = self.driver.execute_cdp_cmd(
                    "Page.addScriptToEvaluateOnNewDocument", {"source": lacking})
                self.driver.get(self.page.as_uri())
                self.wait_until(lambda: self.driver.execute_script(
                    "return document.body.dataset.ready"), "the page never said a word",
                    seconds=10)
                self.assertEqual(self.driver.execute_script("return document.body.dataset.ready"),
                                 "unsupported")
                self.assertEqual(self.status(), CANNOT_RUN)
                self.assertFalse(self.driver.find_element(By.ID, "files").is_displayed())
                # A drop gets the same word, and nothing waits.
                self.drop([], [("app.8xk", b"x" * 60)])
                self.assertEqual(self.status(), CANNOT_RUN)
                self.assertEqual(self.rows(), [])
                self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                            {"identifier": script["identifier"]})

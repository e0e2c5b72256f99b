"""A browser with JavaScript turned off."""

from selenium.webdriver.common.by import By

from page_case import PageCase


class WithoutJavaScript(PageCase):
    javascript = False

    def test_says_it_needs_javascript_and_offers_no_dead_chooser(self):
        body = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn("needs JavaScript", body)
        self.assertNotIn("Loading the converter", body)
        self.assertFalse(self.driver.find_element(By.ID, "files").is_displayed())

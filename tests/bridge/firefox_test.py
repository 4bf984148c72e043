#!/usr/bin/env python3
"""The page suite of browser_test.py in headless Firefox: the extension installed for
the session through WebDriver BiDi, the host manifest in the profile's HOME, the site's
origin taken from the sender as in Chromium.

Usage: firefox_test.py BIN_DIR MODULE REGEXP_MODULE EXTENSION_DIR
Exits 77 (skipped) when no Firefox is installed."""
import sys

import browser_test
import firefox

SKIP = 77


def main():
    browser = firefox.find_firefox()
    if not browser:
        print("skipped: no Firefox installed (scripts/install-deps test installs firefox-esr)")
        return SKIP

    def load(folder, url, env, server, timeout=60):
        return firefox.load_page(browser, browser_test.EXTENSION, browser_test.BIN, folder, url, env, server, timeout)

    return browser_test.run_suite(load)


sys.exit(main())

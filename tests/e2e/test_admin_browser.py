"""The admin site in a real browser: headless Chromium driven by Playwright
walks the site's links and submits its forms against the real executable.

Needs the browser driver installed once: npm ci --prefix tests/e2e/browser
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import ADMIN_PORT, Mailwick  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER_FOLDER = os.path.join(HERE, "browser")
CHROMIUM = "/usr/bin/chromium"

INI = {
    "general": {"domain": "example.org", "delivertimer": 3600, "statusrefresh": 3600},
    "services": {"deliver": True, "pop": False, "smtp": False, "relay": False, "web": False},
    "clients": {"client0": "ann@example.org;;0;ann;pw"},
}


def message(sender, recipient, subject, rcpt_to=None):
    lines = [f"From: {sender}", f"To: {recipient}", f"Subject: {subject}", "Date: Mon, 1 Jan 2024 10:00:00 +0000"]
    if rcpt_to:
        lines.append(f"X-RCPT-TO: {rcpt_to}")
    lines += ["", "Hello.", "."]
    return "".join(line + "\r\n" for line in lines)


class AdminBrowserTest(unittest.TestCase):
    def test_administrator_walks_the_site(self):
        driver = os.path.join(BROWSER_FOLDER, "node_modules", "playwright-core")
        self.assertTrue(os.path.isdir(driver), "browser driver missing: run npm ci --prefix tests/e2e/browser")
        with Mailwick(ini=INI) as mw, tempfile.TemporaryDirectory(prefix="mailwick-chromium-") as profile:
            mw.write_file("ann@example.org/outbound/00001.msg",
                          message("ann@example.org", "bob@example.org", "For Bob", rcpt_to="bob@example.org"))
            mw.write_file("relay/00001.msg",
                          message("Eve <eve@far.test>", "someone@far.test", "<script>alert('relay')</script>"))
            mw.start(ports=(ADMIN_PORT,))

            screenshot = os.environ.get("MAILWICK_E2E_SCREENSHOT") or os.path.join(mw.root, "status.png")
            env = dict(os.environ, ADMIN_URL=f"http://127.0.0.1:{ADMIN_PORT}/", CHROMIUM=CHROMIUM,
                       USER_DATA_DIR=os.path.join(profile, "profile"), SCREENSHOT=screenshot)
            run = subprocess.run(["node", os.path.join(BROWSER_FOLDER, "admin_browser.js")], cwd=BROWSER_FOLDER,
                                 env=env, capture_output=True, text=True, timeout=240)
            lines = run.stdout.strip().splitlines()
            seen = json.loads(lines[-1]) if lines else {}
            self.assertTrue(seen.get("ok"), f"browser walk failed: {seen.get('error') or run.stderr}\n"
                                            f"steps passed: {seen.get('steps')}")
            self.assertEqual(seen["dialogs"], [])
            self.assertTrue(os.path.getsize(screenshot) > 0)

            with open(mw.ini_path, newline="") as file:
                ini = file.read()
            self.assertIn("client1=bob@example.org;pop.example.net;995;bob;bobs secret\r\n", ini)
            self.assertIn("relay=1\r\n", ini)
            self.assertIn("domain=example.com\r\n", ini)
            self.assertIn("deliver=1\r\n", ini)
            self.assertFalse(os.path.exists(os.path.join(mw.folder, "relay", "00001.msg")))
            self.assertTrue(os.path.exists(os.path.join(mw.folder, "bob@example.org", "inbound", "00001.msg")))
            self.assertFalse(os.path.exists(os.path.join(mw.folder, "ann@example.org", "outbound", "00001.msg")))

            status, stderr = mw.stop()
            self.assertEqual((status, stderr), (0, ""))


if __name__ == "__main__":
    mailwick_e2e.main()

"""The tray menu's Status and Web items, reached by SIGUSR1 and SIGUSR2."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick, wait_for  # noqa: E402


class TrayMenuTest(unittest.TestCase):
    def test_status_and_web_open_through_xdg_open_and_leave_no_zombie(self):
        with Mailwick(ini={"services": {"webroot": "/srv/site"}}, fake_opener=True) as mw:
            mw.start()
            mw.send_signal(signal.SIGUSR1)
            wait_for(lambda: len(mw.opened()) == 1, what="the admin site to be opened")
            mw.send_signal(signal.SIGUSR2)
            wait_for(lambda: len(mw.opened()) == 2, what="the start page to be opened")
            self.assertEqual(mw.opened(), ["http://127.0.0.1:5689", "/srv/site/index.htm"])
            wait_for(lambda: not mw.children(), what="the openers to be reaped")
            status, stderr = mw.stop()
            self.assertEqual((status, stderr), (0, ""))

    def test_without_xdg_open_the_items_do_nothing(self):
        empty = {"PATH": "/nonexistent"}
        with Mailwick(env=empty) as mw:
            mw.start()
            mw.send_signal(signal.SIGUSR1)
            mw.send_signal(signal.SIGUSR2)
            status, stderr = mw.stop()
            self.assertEqual((status, stderr), (0, ""))


if __name__ == "__main__":
    mailwick_e2e.main()

"""Settings edited by hand while Mailwick runs take effect without a restart."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import LOG_NAMES, Mailwick, wait_for  # noqa: E402

START = {"general": {"debug": False, "domain": "old.example"}, "services": {"pop": False, "smtp": False}}


def edited(general, clients=None, services=None):
    sections = {"general": general, "services": dict(START["services"], **(services or {}))}
    if clients:
        sections["clients"] = clients
    return sections


class SettingsWatcherTest(unittest.TestCase):
    def test_hand_edits_are_loaded_and_a_bad_one_is_reported_without_stopping(self):
        with Mailwick(ini=START) as mw:
            mw.start()

            # A bad value: reported, and the program runs on.
            mw.write_ini(edited({"debug": False, "domain": "old.example"}, services={"webport": 70000}))
            wait_for(lambda: "Range check error" in mw.stderr(), what="the failed reload to be reported")
            self.assertEqual(mw.stderr(), "Mailwick: Range check error\n")
            self.assertIsNone(mw.process.poll())

            # Every load makes the accounts' folders, so the new one shows
            # when the reload is done.
            mw.write_ini(edited({"debug": True, "domain": "new.example"},
                                clients={"client0": "bob@new.example;;0;bob;secret"}))
            wait_for(lambda: os.path.isdir(os.path.join(mw.folder, "bob@new.example", "inbound")),
                     what="the edited settings to be loaded")

            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)
            self.assertEqual(stderr, "Mailwick: Range check error\n")
            # Started without debug: only the reloaded setting writes these.
            for name in LOG_NAMES:
                self.assertEqual([mw.log_text(line) for line in mw.read_log(name)], ["Shutting down."], name)


if __name__ == "__main__":
    mailwick_e2e.main()

"""Start-up and orderly shutdown of the real executable."""

import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import LOG_NAMES, Mailwick  # noqa: E402

TIMESTAMP = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} : ")

SETTINGS = {
    "general": {"debug": True, "domain": "example.org"},
    "services": {"pop": True, "smtp": True},
}


class ShutdownTest(unittest.TestCase):
    def test_each_quit_signal_writes_every_log_and_the_autostart_entry(self):
        for quit_signal in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=quit_signal.name), Mailwick(ini=SETTINGS) as mw:
                mw.start()
                status, stderr = mw.stop(quit_signal)
                self.assertEqual(status, 0, stderr)
                for name in LOG_NAMES:
                    lines = mw.read_log(name)
                    self.assertTrue(lines, name)
                    self.assertRegex(lines[-1], TIMESTAMP.pattern + r"Shutting down\.$", name)
                entry = mw.read_autostart()
                self.assertEqual(entry["Type"], "Application")
                self.assertEqual(entry["Name"], "Mailwick")
                self.assertEqual(entry["Exec"], mw.exe_path)

    def test_autostart_entry_quotes_a_path_with_a_space_and_is_rewritten_each_quit(self):
        with Mailwick(ini=SETTINGS, folder_name="Mail Program") as mw:
            os.makedirs(os.path.dirname(mw.autostart_path()))
            with open(mw.autostart_path(), "w") as stale:
                stale.write("[Desktop Entry]\nExec=/old/path\n")
            mw.start()
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)
            self.assertEqual(mw.read_autostart()["Exec"], '"' + mw.exe_path + '"')

    def test_without_debug_the_logs_get_no_shutdown_line(self):
        # The servers stay off: starting one writes "Service started." even without debug.
        with Mailwick(ini={"general": {"debug": False}, "services": {"pop": False, "smtp": False}}) as mw:
            mw.start()
            status, stderr = mw.stop()
            self.assertEqual((status, stderr), (0, ""))
            for name in LOG_NAMES:
                self.assertEqual(mw.read_log(name), [], name)
            self.assertTrue(os.path.exists(mw.autostart_path()))

    def test_a_bad_settings_file_ends_the_start_with_status_1(self):
        with Mailwick(ini={"general": {"debug": True}, "services": {"webport": 70000}}) as mw:
            status, stderr = mw.run_to_exit()
            self.assertEqual(status, 1)
            self.assertRegex(stderr, r"^Mailwick: \S.*\n$")
            self.assertEqual(stderr.count("\n"), 1)
            # Ended at once: nothing was written on the way out.
            self.assertFalse(os.path.exists(mw.autostart_path()))
            self.assertFalse(os.path.exists(os.path.join(mw.folder, "logs")))


if __name__ == "__main__":
    mailwick_e2e.main()

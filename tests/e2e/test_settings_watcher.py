"""Settings edited by hand while Mailwick runs take effect without a restart."""

import os
import smtplib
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
    def rcpt_reply(self, recipient):
        """(greeting, RCPT reply) of a remote sender's session."""
        with smtplib.SMTP(timeout=10) as client:
            greeting = client.connect("127.0.0.1", 25)
            client.helo("client.test")
            client.mail("someone@remote.net")
            reply = client.rcpt(recipient)
            client.rset()
        return greeting, reply

    def test_a_new_domain_decides_the_next_rcpt_while_the_greeting_waits_for_the_services(self):
        settings = {"general": {"domain": "old.example"}, "services": {"pop": False, "smtp": True, "relay": False}}
        with Mailwick(ini=settings) as mw:
            mw.start(ports=(25,))
            greeting, reply = self.rcpt_reply("carol@new.example")
            self.assertEqual(greeting, (220, b"old.example"))
            self.assertEqual(reply[1], b"Relay request denied (carol@new.example)")

            settings["general"]["domain"] = "new.example"
            settings["clients"] = {"client0": "bob@new.example;;0;bob;secret"}
            mw.write_ini(settings)
            wait_for(lambda: os.path.isdir(os.path.join(mw.folder, "bob@new.example", "inbound")),
                     what="the edited settings to be loaded")

            greeting, reply = self.rcpt_reply("carol@new.example")
            # The greeting changes only when the services are applied again.
            self.assertEqual(greeting, (220, b"old.example"))
            self.assertEqual(reply[1], b"Account carol@new.example not known at this domain")
            self.assertEqual(self.rcpt_reply("bob@new.example")[1][0], 250)
            status, stderr = mw.stop()
            self.assertEqual((status, stderr), (0, ""))

    def test_hand_edits_are_loaded_and_a_bad_one_is_reported_without_stopping(self):
        with Mailwick(ini=START) as mw:
            mw.start()
            # The start's own load has read the file once "relay" is there; a
            # bad value before that would end the start instead.
            wait_for(lambda: os.path.isdir(os.path.join(mw.folder, "relay")), what="the start to load the settings")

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

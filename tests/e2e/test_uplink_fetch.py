"""The uplink fetch of the real executable against a real Dovecot POP3 server.

Dovecot listens on 127.0.0.3:110 inside the test's network namespace and
serves one maildir user; Mailwick's timer fetches that user's mail into the
account's inbound.
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from dovecot_peer import DovecotPop3, real_root  # noqa: E402
from mailwick_e2e import Mailwick, wait_for  # noqa: E402

UPLINK_HOST = "127.0.0.3"
UPLINK_PORT = 110
ACCOUNT = "ann@example.org"


class Dovecot(DovecotPop3):
    """The uplink: one user, "ann"."""

    def __init__(self):
        super().__init__({"ann": "secret"}, UPLINK_HOST, UPLINK_PORT)

    def deliver(self, text):
        super().deliver("ann", text)

    def mailbox(self):
        return super().mailbox("ann")


def settings(password="secret", debug=False):
    return {
        "general": {"debug": debug, "domain": "example.org", "delivertimer": 1},
        # Mailwick's own POP3 server would hold port 110 on every address,
        # the uplink's among them.
        "services": {"retrieve": True, "pop": False, "smtp": False},
        "clients": {"client0": f"{ACCOUNT};{UPLINK_HOST};{UPLINK_PORT};ann;{password}"},
    }


def message(subject, body):
    return f"From: Bob <bob@remote.example>\nTo: {ACCOUNT}\nSubject: {subject}\nMessage-Id: <{subject}@remote.example>\n\n{body}\n"


@unittest.skipUnless(shutil.which("dovecot"), "Dovecot is not installed")
@unittest.skipUnless(real_root(), "Dovecot needs real root to serve mail as another user")
class UplinkFetchTest(unittest.TestCase):
    def inbound(self, mw):
        folder = os.path.join(mw.folder, ACCOUNT, "inbound")
        if not os.path.isdir(folder):  # the settings load that makes it may still be running
            return []
        return sorted(name for name in os.listdir(folder) if name.endswith(".msg"))

    def read(self, mw, name):
        with open(os.path.join(mw.folder, ACCOUNT, "inbound", name), "rb") as file:
            return file.read().decode("latin-1")

    def test_timer_fetches_both_messages_into_the_inbound_and_empties_the_uplink(self):
        with Dovecot() as dovecot, Mailwick(ini=settings()) as mw:
            dovecot.deliver(message("first", "Hello from the uplink.\n.a line with a dot"))
            dovecot.deliver(message("second", "Caf\u00e9 au lait."))
            dovecot.start()
            mw.start()
            wait_for(lambda: len(self.inbound(mw)) == 2 and not dovecot.mailbox(),
                     what="both messages to move from Dovecot to the inbound")
            status, stderr = mw.stop()
            self.assertEqual((status, stderr), (0, ""))

            self.assertEqual(self.inbound(mw), ["00001.msg", "00002.msg"])
            texts = [self.read(mw, name) for name in self.inbound(mw)]
            subjects = sorted(line for text in texts for line in text.split("\r\n") if line.startswith("Subject: "))
            self.assertEqual(subjects, ["Subject: first", "Subject: second"])
            for text in texts:
                head, body = text.split("\r\n\r\n", 1)
                self.assertIn("X-Library: Mailwick 1.0", head.split("\r\n"))
                self.assertIn("From: Bob <bob@remote.example>", head.split("\r\n"))
                self.assertTrue(body.endswith("\r\n.\r\n"), body)
            first = next(text for text in texts if "Subject: first" in text)
            self.assertTrue(first.endswith("\r\n\r\nHello from the uplink.\r\n..a line with a dot\r\n.\r\n"), first)

            log = [Mailwick.log_text(line) for line in mw.read_log("retrieval")]
            self.assertIn("Retrieved 2 for " + ACCOUNT, log)
            self.assertNotIn("del=0", dovecot.log())

    def test_a_refused_login_is_logged_and_the_mail_stays_on_the_uplink(self):
        with Dovecot() as dovecot, Mailwick(ini=settings(password="wrong", debug=True)) as mw:
            dovecot.deliver(message("kept", "Still here."))
            dovecot.start()
            mw.start()
            # Each tick writes the log lines of the ticks before it to the file.
            wait_for(lambda: any(line.endswith("(" + ACCOUNT + ")") for line in mw.read_log("retrieval")),
                     what="the failed fetch to be logged")
            status, stderr = mw.stop()
            self.assertEqual((status, stderr), (0, ""))

            log = [Mailwick.log_text(line) for line in mw.read_log("retrieval")]
            self.assertIn("Retrieving uplink mail for " + ACCOUNT, log)
            self.assertIn("Connected.", log)
            self.assertTrue(any(line.endswith("Authentication failed.(" + ACCOUNT + ")") for line in log), log)
            self.assertEqual(self.inbound(mw), [])
            self.assertEqual(len(dovecot.mailbox()), 1)


if __name__ == "__main__":
    mailwick_e2e.main()

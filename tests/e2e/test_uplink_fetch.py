"""The uplink fetch of the real executable against a real Dovecot POP3 server.

Dovecot listens on 127.0.0.3:110 inside the test's network namespace and
serves one maildir user; Mailwick's timer fetches that user's mail into the
account's inbound.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick, wait_for, wait_for_port  # noqa: E402

UPLINK_HOST = "127.0.0.3"
UPLINK_PORT = 110
ACCOUNT = "ann@example.org"
MAIL_UID = 65534  # the maildir belongs to "nobody": Dovecot serves no mail as root


def real_root():
    """True when uid 0 here is the machine's root, not a mapped user namespace root."""
    try:
        with open("/proc/self/uid_map") as uid_map:
            return uid_map.read().split()[:3] == ["0", "0", "4294967295"]
    except OSError:
        return False


class Dovecot:
    """A Dovecot POP3 server with one passwd-file user and a maildir, all in a temporary folder."""

    def __init__(self, user="ann", password="secret"):
        self.root = tempfile.mkdtemp(prefix="mailwick-dovecot-")
        os.chmod(self.root, 0o755)  # the auth process runs as the dovecot user
        self.maildir = os.path.join(self.root, "mail", user)
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub))
        with open(os.path.join(self.root, "passwd"), "w") as passwd:
            passwd.write(f"{user}:{{PLAIN}}{password}::::::\n")
        self.config = os.path.join(self.root, "dovecot.conf")
        with open(self.config, "w") as config:
            config.write(f"""base_dir = {self.root}/run
state_dir = {self.root}/state
log_path = {self.root}/dovecot.log
protocols = pop3
listen = {UPLINK_HOST}
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:{self.root}/mail/%u
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {self.root}/passwd
}}
userdb {{
  driver = static
  args = uid={MAIL_UID} gid={MAIL_UID} home={self.root}/mail/%u
}}
""")
        self.process = None
        self.count = 0

    def deliver(self, text):
        """Puts a message (LF line ends, as maildir keeps them) into the user's new/ folder."""
        self.count += 1
        path = os.path.join(self.maildir, "new", f"{self.count}.test.host")
        with open(path, "w", newline="") as message:
            message.write(text)

    def mailbox(self):
        return sorted(os.listdir(os.path.join(self.maildir, "new")) + os.listdir(os.path.join(self.maildir, "cur")))

    def start(self):
        for folder, _, files in os.walk(os.path.join(self.root, "mail")):
            os.chown(folder, MAIL_UID, MAIL_UID)
            for name in files:
                os.chown(os.path.join(folder, name), MAIL_UID, MAIL_UID)
        self.process = subprocess.Popen(["dovecot", "-F", "-c", self.config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(UPLINK_PORT, UPLINK_HOST)

    def log(self):
        try:
            with open(os.path.join(self.root, "dovecot.log")) as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def close(self):
        if self.process:
            self.process.terminate()
            self.process.wait(30)
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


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
        if not os.path.isdir(folder):
            return []  # polled before the start has made the account's folders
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

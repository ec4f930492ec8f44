"""POP3 collection from the real executable by real clients: Python's poplib and fetchmail."""

import os
import poplib
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick  # noqa: E402

INBOUND = "bob@example.org/inbound/"

SETTINGS = {
    "general": {"debug": True, "domain": "example.org"},
    "services": {"pop": True, "smtp": False},
    "clients": {"client0": "bob@example.org;;0;Bob;Secret"},
}

# As Mailwick stores messages: CR LF, a body line starting with "." doubled,
# the closing "." as the file's last line.
FIRST = ("From: alice@remote.org\r\nTo: bob@example.org\r\nSubject: first\r\n\r\n"
         "Hello Bob.\r\n..dotted line\r\n\r\nBye.\r\n.\r\n")
SECOND = "From: carol@remote.org\r\nTo: bob@example.org\r\nSubject: second\r\n\r\nSecond body.\r\n.\r\n"


def as_received(stored):
    """What a client makes of a stored file: the lines without the closing "." and with dots unstuffed."""
    lines = stored.split("\r\n")[:-2]
    return [line[1:] if line.startswith(".") else line for line in lines]


class Pop3Test(unittest.TestCase):
    def start(self, mw):
        mw.write_file(INBOUND + "00001.msg", FIRST)
        mw.write_file(INBOUND + "00002.msg", SECOND)
        mw.start(ports=(110,))
        # The server listens a moment before the applied settings give it the
        # domain's greeting; the tests start once they have.
        def greeting():
            with socket.create_connection(("127.0.0.1", 110), timeout=10) as client:
                return client.makefile("rb").readline().rstrip(b"\r\n")
        mailwick_e2e.wait_for(lambda: greeting() == b"+OK example.org", what="the domain greeting")

    def inbound(self, mw):
        return sorted(os.listdir(os.path.join(mw.folder, INBOUND)))

    def test_poplib_session_reads_and_deletes_then_the_inbound_is_renumbered(self):
        with Mailwick(ini=SETTINGS) as mw:
            self.start(mw)
            pop = poplib.POP3("127.0.0.1", 110, timeout=10)
            self.assertEqual(pop.getwelcome(), b"+OK example.org")
            with self.assertRaises(poplib.error_proto):
                pop.stat()  # before the login
            self.assertEqual(pop.user("bob"), b"+OK Password required")
            self.assertEqual(pop.pass_("Secret"), b"+OK Login OK")
            self.assertEqual(pop.stat(), (2, len(FIRST) + len(SECOND)))
            _, listing, _ = pop.list()
            self.assertEqual(listing, [f"1 {len(FIRST)}".encode(), f"2 {len(SECOND)}".encode()])
            self.assertEqual(pop.list(2), f"+OK 2 {len(SECOND)}".encode())

            reply, lines, octets = pop.retr(1)
            self.assertEqual(reply, f"+OK {len(FIRST)}".encode())
            self.assertEqual([line.decode() for line in lines], as_received(FIRST))

            _, top, _ = pop.top(1, 0)
            self.assertEqual([line.decode() for line in top], as_received(FIRST)[:4])

            self.assertEqual(pop.dele(1), b"+OK")
            self.assertEqual(self.inbound(mw), ["00001.msg", "00002.msg"])  # only marked so far
            self.assertEqual(pop.quit(), b"+OK Closing communication channel")

            self.assertEqual(self.inbound(mw), ["00001.msg"])
            with open(os.path.join(mw.folder, INBOUND, "00001.msg"), newline="") as file:
                self.assertEqual(file.read(), SECOND)
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)
            log = [Mailwick.log_text(line) for line in mw.read_log("pop")]
            for expected in ("Service started.", "Connection from: bob accepted", "RETR 1 from: bob",
                             "DELE 1 from: bob", "QUIT from: bob"):
                self.assertIn(expected, log)

    def test_wrong_password_is_refused_and_logged(self):
        with Mailwick(ini=SETTINGS) as mw:
            self.start(mw)
            pop = poplib.POP3("127.0.0.1", 110, timeout=10)
            pop.user("BOB")
            with self.assertRaisesRegex(poplib.error_proto, "-ERR Login failed"):
                pop.pass_("secret")
            pop.quit()
            mw.stop()
            self.assertIn("Connection from: BOB refused", [Mailwick.log_text(line) for line in mw.read_log("pop")])
            self.assertEqual(self.inbound(mw), ["00001.msg", "00002.msg"])

    def test_fetchmail_collects_every_message_and_empties_the_inbound(self):
        with Mailwick(ini=SETTINGS) as mw, tempfile.TemporaryDirectory() as work:
            self.start(mw)
            rcfile = os.path.join(work, "fetchmailrc")
            output = os.path.join(work, "collected")
            with open(rcfile, "w") as file:
                file.write("set no syslog\n"
                           "poll 127.0.0.1 protocol pop3 port 110\n"
                           "  user \"Bob\" password \"Secret\" is root here\n"
                           "  sslproto '' no keep fetchall\n")
            os.chmod(rcfile, 0o600)
            env = dict(os.environ, HOME=work, FETCHMAILHOME=work)
            result = subprocess.run(["fetchmail", "-f", rcfile, "-N", "-d0", "--mda", f"cat >> {output}"],
                                    env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(output, newline="") as file:
                collected = file.read().replace("\r\n", "\n")
            for stored in (FIRST, SECOND):
                self.assertIn("\n".join(as_received(stored)[2:]), collected)  # Subject to the last body line
            self.assertEqual(self.inbound(mw), [])


if __name__ == "__main__":
    mailwick_e2e.main()

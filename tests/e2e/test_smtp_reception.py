"""SMTP reception end to end: the real executable on port 25, real clients."""

import os
import smtplib
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick  # noqa: E402

SETTINGS = {
    "general": {"debug": True, "domain": "example.org"},
    "services": {"pop": False, "smtp": True, "deliver": False, "retrieve": False, "relay": False},
    "clients": {
        "client0": "alice@example.org;;0;alice;secret",
        "client1": "postmaster@example.org;;0;postmaster;secret",
    },
}

MESSAGE = (b"From: Bob <bob@remote.net>\r\n"
           b"To: Alice <alice@example.org>\r\n"
           b"Subject: hello\r\n"
           b"\r\n"
           b".a line that starts with a dot\r\n"
           b"second line\r\n")


def read_reply(stream):
    return stream.readline().decode("latin-1").rstrip("\r\n")


class SmtpReceptionTest(unittest.TestCase):
    def setUp(self):
        self.mw = Mailwick(ini=SETTINGS)
        self.addCleanup(self.mw.close)
        self.mw.start(ports=(25,))
        # The server listens a moment before the applied settings give it the
        # domain as its greeting; the tests start once they have.
        mailwick_e2e.wait_for(lambda: self.greeting() == "220 example.org", what="the domain greeting")

    def greeting(self):
        with socket.create_connection(("127.0.0.1", 25), timeout=10) as client:
            return read_reply(client.makefile("rb"))

    def folder_files(self, relative):
        return sorted(os.listdir(os.path.join(self.mw.folder, relative)))

    def read(self, relative):
        with open(os.path.join(self.mw.folder, relative), "rb") as file:
            return file.read()

    def assert_only_message_files(self):
        for relative in ("alice@example.org/inbound", "alice@example.org/outbound", "relay"):
            for name in self.folder_files(relative):
                self.assertRegex(name, r"^\d{5}\.msg$", relative)

    def test_remote_sender_to_local_account_lands_in_its_inbound(self):
        with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
            # EHLO is refused; smtplib falls back to HELO by itself.
            client.sendmail("bob@remote.net", ["alice@example.org"], MESSAGE)
        # "250 Ok" came only once the file was complete on disk: no waiting.
        self.assertEqual(self.folder_files("alice@example.org/inbound"), ["00001.msg"])
        expected = (b"From: Bob <bob@remote.net>\r\n"
                    b"To: Alice <alice@example.org>\r\n"
                    b"Subject: hello\r\n"
                    b"X-Server: Tarvik's Mail Server\r\n"
                    b"\r\n"
                    b"..a line that starts with a dot\r\n"
                    b"second line\r\n"
                    b".\r\n")
        self.assertEqual(self.read("alice@example.org/inbound/00001.msg"), expected)
        self.assert_only_message_files()
        status, stderr = self.mw.stop()
        self.assertEqual(status, 0, stderr)
        log = [Mailwick.log_text(line) for line in self.mw.read_log("smtp")]
        self.assertIn("Message from bob@remote.net to alice@example.org accepted", log)
        self.assertIn("Message received from: bob@remote.net", log)

    def test_curl_sends_through_the_helo_fallback(self):
        message = os.path.join(self.mw.root, "curl-message.txt")
        with open(message, "wb") as file:
            file.write(MESSAGE)
        result = subprocess.run(
            ["curl", "--silent", "--show-error", "--max-time", "20", "smtp://127.0.0.1:25/client.test",
             "--mail-from", "bob@remote.net", "--mail-rcpt", "alice@example.org", "--upload-file", message],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.folder_files("alice@example.org/inbound"), ["00001.msg"])
        stored = self.read("alice@example.org/inbound/00001.msg")
        self.assertTrue(stored.startswith(b"From: Bob <bob@remote.net>\r\n"), stored)
        self.assertIn(b"\r\nX-Server: Tarvik's Mail Server\r\n\r\n..a line that starts with a dot\r\n", stored)
        self.assertTrue(stored.endswith(b"second line\r\n.\r\n"), stored)

    def test_local_sender_gets_one_outbound_file_per_recipient(self):
        result = subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", "25", "--helo", "client.test",
             "--from", "alice@example.org", "--to", "carol@foreign.net,dave@foreign.net",
             "--header", "Subject: two recipients", "--body", "hello both", "--timeout", "10"],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("<-  220 example.org", result.stdout)
        self.assertIn("<-  250 Ok", result.stdout)
        files = self.folder_files("alice@example.org/outbound")
        self.assertEqual(files, ["00001.msg", "00002.msg"])
        recipients = []
        for name in files:
            lines = self.read("alice@example.org/outbound/" + name).split(b"\r\n")
            header = lines[:lines.index(b"")]
            rcpt = [line for line in header if line.startswith(b"X-RCPT-TO")]
            self.assertEqual(len(rcpt), 1, header)
            recipients.append(rcpt[0])
            self.assertIn(b"X-Server: Tarvik's Mail Server", header)
            self.assertEqual(lines[-2:], [b".", b""])
        self.assertEqual(recipients, [b"X-RCPT-TO: carol@foreign.net", b"X-RCPT-TO: dave@foreign.net"])
        self.assert_only_message_files()

    def test_mail_between_local_accounts_is_delivered_when_the_client_leaves(self):
        with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
            client.sendmail("alice@example.org", ["Postmaster@example.org"],
                            b"Subject: local\r\n\r\nfrom one account to another\r\n")
        # The end of the connection runs a delivery cycle: outbound -> inbound.
        mailwick_e2e.wait_for(lambda: self.folder_files("postmaster@example.org/inbound"), what="local delivery")
        mailwick_e2e.wait_for(lambda: not self.folder_files("alice@example.org/outbound"), what="an empty outbound")
        self.assertEqual(self.folder_files("postmaster@example.org/inbound"), ["00001.msg"])
        self.assertIn(b"from one account to another", self.read("postmaster@example.org/inbound/00001.msg"))

    def test_relay_is_refused_with_the_reason(self):
        with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
            client.helo("client.test")
            self.assertEqual(client.mail("bob@remote.net"), (250, b"bob@remote.net Address Okay"))
            self.assertEqual(client.rcpt("x@foreign.net"), (550, b"Relay request denied (x@foreign.net)"))
            self.assertEqual(client.rcpt("nobody@example.org"),
                             (550, b"Account nobody@example.org not known at this domain"))
            self.assertEqual(client.docmd("DATA"), (503, b""))
        self.assertEqual(self.folder_files("relay"), [])
        self.assertEqual(self.folder_files("alice@example.org/inbound"), [])

    def test_blacklisted_address_is_turned_away(self):
        self.mw.write_file("blacklist_ip.txt", "127.0.0.2\r\n")
        with socket.socket() as client:
            client.settimeout(10)
            client.bind(("127.0.0.2", 0))
            client.connect(("127.0.0.1", 25))
            stream = client.makefile("rb")
            self.assertEqual(read_reply(stream), "220 example.org")
            self.assertEqual(read_reply(stream), "Access denied")
            self.assertEqual(stream.readline(), b"")  # closed
        # Any other address still gets in.
        with smtplib.SMTP("127.0.0.1", 25, timeout=10) as client:
            self.assertEqual(client.noop(), (250, b"Ok"))
        status, stderr = self.mw.stop()
        self.assertEqual(status, 0, stderr)
        log = [Mailwick.log_text(line) for line in self.mw.read_log("smtp")]
        self.assertIn("Connection Rejected: IP is blacklisted (127.0.0.2)", log)


if __name__ == "__main__":
    mailwick_e2e.main()

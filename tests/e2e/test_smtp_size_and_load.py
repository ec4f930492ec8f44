"""SMTP reception end to end under the size limit and under load."""

import os
import smtplib
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick  # noqa: E402

SETTINGS = {
    "general": {"debug": False, "domain": "example.org"},
    "services": {"pop": False, "smtp": True, "deliver": False, "retrieve": False, "relay": False},
    "clients": {"client0": "alice@example.org;;0;alice;secret"},
}

X_SERVER = b"X-Server: Tarvik's Mail Server\r\n"
CLIENTS = 50
MESSAGES_EACH = 20


def message(client, number, body_lines):
    header = (f"From: sender{client}@remote.net\r\nTo: alice@example.org\r\n"
              f"Subject: load {client}/{number}\r\n").encode()
    body = b"".join(f"{client}/{number} line {i}\r\n".encode() for i in range(body_lines))
    # A line with a leading dot in every message: stored dot-stuffed, as sent.
    return header, body + b".dot line\r\n"


def stored_form(header, body):
    return header + X_SERVER + b"\r\n" + body.replace(b"\r\n.", b"\r\n..") + b".\r\n"


class SmtpSizeAndLoadTest(unittest.TestCase):
    def setUp(self):
        self.mw = Mailwick(ini=SETTINGS)
        self.addCleanup(self.mw.close)
        self.mw.start(ports=(25,))
        self.inbound = os.path.join(self.mw.folder, "alice@example.org", "inbound")

    def stored(self):
        contents = {}
        for name in sorted(os.listdir(self.inbound)):
            with open(os.path.join(self.inbound, name), "rb") as file:
                contents[name] = file.read()
        return contents

    def test_oversized_message_is_refused_and_the_connection_goes_on(self):
        line = b"x" * 998 + b"\r\n"
        huge = b"Subject: huge\r\n\r\n" + line * (60 * 1024 * 1024 // len(line) + 1)
        small_header, small_body = message(0, 0, 3)
        with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=60) as client:
            with self.assertRaises(smtplib.SMTPDataError) as refused:
                client.sendmail("bob@remote.net", ["alice@example.org"], huge)
            self.assertEqual(refused.exception.smtp_code, 552)
            self.assertEqual(refused.exception.smtp_error, b"Message exceeds fixed maximum message size")
            self.assertEqual(client.sendmail("bob@remote.net", ["alice@example.org"], small_header + b"\r\n" + small_body),
                             {})
        self.assertEqual(self.stored(), {"00001.msg": stored_form(small_header, small_body)})

    def test_concurrent_clients_each_message_stored_once_and_unchanged(self):
        expected = {}
        for client in range(CLIENTS):
            for number in range(MESSAGES_EACH):
                header, body = message(client, number, 1 + (client * 7 + number) % 40)
                expected[(client, number)] = (header, body)
        failures = []

        def send(client):
            try:
                with smtplib.SMTP("127.0.0.1", 25, local_hostname=f"c{client}.test", timeout=60) as smtp:
                    for number in range(MESSAGES_EACH):
                        header, body = expected[(client, number)]
                        refused = smtp.sendmail(f"sender{client}@remote.net", ["alice@example.org"],
                                                header + b"\r\n" + body)
                        if refused:
                            failures.append((client, number, refused))
            except Exception as failure:  # noqa: BLE001 - reported below
                failures.append((client, repr(failure)))

        threads = [threading.Thread(target=send, args=(client,)) for client in range(CLIENTS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        self.assertEqual(failures, [])

        stored = self.stored()
        total = CLIENTS * MESSAGES_EACH
        self.assertEqual(sorted(stored), [f"{number:05d}.msg" for number in range(1, total + 1)])
        wanted = sorted(stored_form(*pair) for pair in expected.values())
        self.assertEqual(sorted(stored.values()), wanted)


if __name__ == "__main__":
    mailwick_e2e.main()

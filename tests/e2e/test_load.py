"""Load and concurrency on loopback, each check a few seconds: many SMTP
clients storing into one inbound, POP3 sessions of one account deleting
while SMTP stores, and the connection limit of both servers."""

import glob
import os
import poplib
import smtplib
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick  # noqa: E402

ALICE = "alice@example.org"
CONNECTION_LIMIT = 256

SETTINGS = {
    "general": {"debug": False, "domain": "example.org"},
    "services": {"pop": True, "smtp": True, "deliver": False, "retrieve": False, "relay": False},
    "clients": {"client0": ALICE + ";;0;alice;secret"},
}


def message(tag):
    return (f"From: bob@remote.net\r\nTo: {ALICE}\r\nSubject: {tag}\r\nMessage-Id: <{tag}@remote.net>\r\n\r\n"
            f"body of {tag}\r\n").encode()


def tag_of(lines):
    for line in lines:
        if line.lower().startswith(b"message-id: <"):
            return line[len(b"message-id: <"):].split(b"@")[0].decode()
    return None


def send_all(prefix, count, accepted, failures):
    try:
        with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=20) as client:
            for number in range(count):
                tag = f"{prefix}-{number}"
                client.sendmail("bob@remote.net", [ALICE], message(tag))
                accepted.append(tag)
    except Exception as failure:  # noqa: BLE001 - reported by the test
        failures.append(repr(failure))


class LoadTest(unittest.TestCase):
    def setUp(self):
        self.mw = Mailwick(ini=SETTINGS)
        self.addCleanup(self.mw.close)
        self.mw.start(ports=(25, 110))
        self.inbound = os.path.join(self.mw.folder, ALICE, "inbound")

    def stored_tags(self):
        tags = []
        for path in sorted(glob.glob(os.path.join(self.inbound, "*.msg"))):
            with open(path, "rb") as file:
                tags.append(tag_of(file.read().split(b"\r\n")))
        return tags

    def test_concurrent_smtp_clients_lose_and_overwrite_nothing(self):
        accepted, failures = [], []
        threads = [threading.Thread(target=send_all, args=(f"c{n}", 8, accepted, failures)) for n in range(24)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        self.assertEqual(failures, [])
        self.assertEqual(len(accepted), 24 * 8)
        names = sorted(os.listdir(self.inbound))
        self.assertEqual(names, [f"{n:05d}.msg" for n in range(1, len(accepted) + 1)])  # contiguous
        self.assertEqual(sorted(self.stored_tags()), sorted(accepted))

    def pop3_login(self):
        client = poplib.POP3("127.0.0.1", 110, timeout=20)
        client.user("alice")
        client.pass_("secret")
        return client

    def test_a_mark_whose_path_was_renumbered_onto_another_message_deletes_nothing(self):
        for number in range(3):
            with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
                client.sendmail("bob@remote.net", [ALICE], message(f"old-{number}"))
        session = self.pop3_login()
        session.dele(3)  # old-2
        # The first message goes (as by the admin site); the next store's
        # spam sweep renumbers: old-1, old-2, new become 00001 to 00003.
        os.remove(os.path.join(self.inbound, "00001.msg"))
        with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
            client.sendmail("bob@remote.net", [ALICE], message("new"))
        self.assertEqual(self.stored_tags(), ["old-1", "old-2", "new"])
        session.quit()  # its mark's path now holds "new": dropped
        self.assertEqual(self.stored_tags(), ["old-1", "old-2", "new"])

    def test_pop3_sessions_deleting_while_smtp_stores_delete_no_more_than_marked(self):
        for number in range(30):
            with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
                client.sendmail("bob@remote.net", [ALICE], message(f"old-{number}"))
        accepted, failures = [], []
        deletes, lock = [0], threading.Lock()

        def pop3_session(pick):
            try:
                client = self.pop3_login()
            except Exception as failure:  # noqa: BLE001 - reported by the test
                failures.append(repr(failure))
                return
            # Numbers are paths and other sessions renumber the folder at
            # their QUIT, so a message may vanish under a session (which may
            # then lose its connection): only what the server said is counted.
            try:
                count = len(client.list()[1])
                for number in range(1 + pick, count + 1, 4):
                    client.dele(number)
                    with lock:
                        deletes[0] += 1
                client.quit()
            except (poplib.error_proto, OSError):
                client.close()

        sessions = [threading.Thread(target=pop3_session, args=(n % 4,)) for n in range(8)]
        senders = [threading.Thread(target=send_all, args=(f"new{n}", 10, accepted, failures)) for n in range(4)]
        for thread in sessions + senders:
            thread.start()
        for thread in sessions + senders:
            thread.join(60)
        self.assertEqual(failures, [])
        self.assertEqual(len(accepted), 40)
        left = self.stored_tags()
        self.assertEqual(len(left), len(set(left)), "a message stored twice")
        everything = {f"old-{n}" for n in range(30)} | set(accepted)
        self.assertEqual(set(left) - everything, set())
        self.assertGreaterEqual(len(left), len(everything) - deletes[0], "more deleted than marked")
        names = sorted(os.listdir(self.inbound))
        self.assertEqual(names, [f"{n:05d}.msg" for n in range(1, len(names) + 1)])

    def check_connection_limit(self, port, refusal):
        held = []
        try:
            for _ in range(CONNECTION_LIMIT):
                connection = socket.create_connection(("127.0.0.1", port), timeout=10)
                held.append(connection)
                self.assertNotEqual(connection.makefile("rb").readline(), b"")  # greeted
            extra = socket.create_connection(("127.0.0.1", port), timeout=10)
            with extra, extra.makefile("rb") as stream:
                self.assertEqual(stream.readline(), refusal + b"\r\n")
                self.assertEqual(stream.readline(), b"")  # and closed
            held.pop().close()

            def greeted():
                with socket.create_connection(("127.0.0.1", port), timeout=10) as again:
                    line = again.makefile("rb").readline()
                    return line != refusal + b"\r\n" and line
            mailwick_e2e.wait_for(greeted, timeout=10, what="a free connection slot")
        finally:
            for connection in held:
                connection.close()

    def test_the_257th_connection_is_refused_with_the_reply(self):
        self.check_connection_limit(25, b"421 Too many connections")
        self.check_connection_limit(110, b"-ERR Too many connections")


if __name__ == "__main__":
    mailwick_e2e.main()

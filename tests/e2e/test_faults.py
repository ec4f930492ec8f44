"""Injected faults end to end: Mailwick killed outright while it receives and
while it delivers, and a store that cannot be written. Whatever happens, a
message that got a positive end-of-data reply is kept exactly once, no
"*.msg" file is ever partial, and an interrupted delivery is retried (a
duplicate at the receiver is acceptable, a loss is not)."""

import glob
import os
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick, wait_for  # noqa: E402

ALICE = "alice@example.org"
DNS_ADDRESS = "127.0.0.53"
EXCHANGER = "127.0.0.2"

RECEIVING = {
    "general": {"debug": True, "domain": "example.org"},
    "services": {"pop": False, "smtp": True, "deliver": False, "retrieve": False, "relay": False},
    "clients": {"client0": ALICE + ";;0;alice;secret"},
}


def message(tag, body_lines=3):
    lines = ["From: Bob <bob@remote.net>", f"To: {ALICE}", f"Subject: {tag}", f"Message-Id: <{tag}@remote.net>", ""]
    lines += [f"line {n} of {tag}" for n in range(body_lines)]
    return ("\r\n".join(lines) + "\r\n").encode()


def message_files(folder):
    return sorted(glob.glob(os.path.join(folder, "*.msg")))


def assert_whole_messages(test, folder):
    """Every "*.msg" file is a complete message; returns their Message-Id tags."""
    tags = []
    for path in message_files(folder):
        with open(path, "rb") as file:
            text = file.read()
        test.assertTrue(text.endswith(b"\r\n.\r\n"), f"{path} is partial: {text[-60:]!r}")
        for line in text.split(b"\r\n"):
            if line.lower().startswith(b"message-id: <"):
                tags.append(line[len(b"message-id: <"):].split(b"@")[0].decode())
    return tags


class Sender(threading.Thread):
    """Sends messages one after another until told to stop; remembers which
    got "250" after their data."""

    def __init__(self, name):
        super().__init__(daemon=True)
        self.name_prefix = name
        self.accepted = []
        self.stop = threading.Event()

    def run(self):
        number = 0
        while not self.stop.is_set():
            tag = f"{self.name_prefix}-{number}"
            number += 1
            try:
                with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=5) as client:
                    client.sendmail("bob@remote.net", [ALICE], message(tag, body_lines=200))
                    self.accepted.append(tag)  # "250" came; QUIT may still fail
            except (OSError, smtplib.SMTPException):
                time.sleep(0.01)


class ReceptionFaultTest(unittest.TestCase):
    def test_kill_during_data_keeps_every_acknowledged_message_once_and_no_partial_file(self):
        with Mailwick(ini=RECEIVING) as mw:
            inbound = os.path.join(mw.folder, ALICE, "inbound")
            mw.start(ports=(25,))
            # One client stopped halfway through its data for certain, and
            # several sending as fast as they can when the kill comes.
            stalled = socket.create_connection(("127.0.0.1", 25), timeout=5)
            stalled_stream = stalled.makefile("rb")
            stalled_stream.readline()
            for line, code in ((b"HELO stalled.test", b"250"), (b"MAIL FROM:<bob@remote.net>", b"250"),
                               (b"RCPT TO:<" + ALICE.encode() + b">", b"250"), (b"DATA", b"354")):
                stalled.sendall(line + b"\r\n")
                self.assertTrue(stalled_stream.readline().startswith(code))
            stalled.sendall(message("stalled", body_lines=50)[:400])
            senders = [Sender(f"s{n}") for n in range(4)]
            for sender in senders:
                sender.start()
            wait_for(lambda: sum(len(s.accepted) for s in senders) >= 8, what="some messages to be accepted")
            os.kill(mw.pid, signal.SIGKILL)
            mw.wait_exit()
            for sender in senders:
                sender.stop.set()
            for sender in senders:
                sender.join(10)
            stalled.close()

            accepted = [tag for sender in senders for tag in sender.accepted]
            tags = assert_whole_messages(self, inbound)
            for tag in accepted:
                self.assertEqual(tags.count(tag), 1, tag)
            self.assertNotIn("stalled", tags)
            self.assertEqual(len(tags), len(set(tags)), "a message stored twice")

            # After a restart the store goes on numbering after what is there.
            mw.start(ports=(25,))
            with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=5) as client:
                client.sendmail("bob@remote.net", [ALICE], message("after-restart"))
            tags = assert_whole_messages(self, inbound)
            self.assertEqual(tags.count("after-restart"), 1)
            for tag in accepted:
                self.assertEqual(tags.count(tag), 1, tag)
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)

    def test_unwritable_inbound_gives_451_so_the_sender_keeps_the_message(self):
        with Mailwick(ini=RECEIVING) as mw:
            inbound = os.path.join(mw.folder, ALICE, "inbound")
            mw.start(ports=(25,))
            # A file where the folder should be: no store can succeed there,
            # not even as root (a read-only folder would not stop root).
            shutil.rmtree(inbound)
            with open(inbound, "w") as blocker:
                blocker.write("not a folder")
            with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
                with self.assertRaises(smtplib.SMTPDataError) as refused:
                    client.sendmail("bob@remote.net", [ALICE], message("blocked"))
                self.assertEqual(refused.exception.smtp_code, 451)
                # The connection goes on, and once the folder is back the
                # same message is taken.
                self.assertEqual(client.noop()[0], 250)
                os.remove(inbound)
                os.makedirs(inbound)
                client.sendmail("bob@remote.net", [ALICE], message("blocked"))
            self.assertEqual(assert_whole_messages(self, inbound), ["blocked"])
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)


class StallingExchanger(threading.Thread):
    """A minimal SMTP server on EXCHANGER:25 that records each message it
    acknowledges and, while `stall` is set, holds back its reply to the end
    of data (so the sender is caught in the middle of a delivery)."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.create_server((EXCHANGER, 25))
        self.received = []  # message texts whose data was complete
        self.stall = threading.Event()
        self.stalled = threading.Event()
        self.lock = threading.Lock()
        self.connections = []

    def run(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        try:
            with connection, connection.makefile("rb") as stream:
                connection.sendall(b"220 exchanger.test ready\r\n")
                while True:
                    line = stream.readline()
                    if not line:
                        return
                    verb = line[:4].upper()
                    if verb == b"DATA":
                        connection.sendall(b"354 go ahead\r\n")
                        lines = []
                        while True:
                            data_line = stream.readline()
                            if not data_line:
                                return
                            if data_line == b".\r\n":
                                break
                            lines.append(data_line)
                        with self.lock:
                            self.received.append(b"".join(lines))
                        if self.stall.is_set():
                            self.stalled.set()
                            return  # never answers: the sender dies waiting
                        connection.sendall(b"250 queued\r\n")
                    elif verb == b"QUIT":
                        connection.sendall(b"221 bye\r\n")
                        return
                    else:
                        connection.sendall(b"250 ok\r\n")
        except OSError:
            pass

    def tags(self):
        with self.lock:
            texts = list(self.received)
        found = []
        for text in texts:
            for line in text.split(b"\r\n"):
                if line.lower().startswith(b"message-id: <"):
                    found.append(line[len(b"message-id: <"):].split(b"@")[0].decode())
        return found

    def close(self):
        # Shut down first: a plain close leaves the thread blocked in accept
        # holding the port, and later tests bind port 25 on every address.
        for connection in [self.listener] + self.connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            connection.close()
        self.join(5)


class DeliveryFaultTest(unittest.TestCase):
    def setUp(self):
        self.dns = subprocess.Popen(
            ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--pid-file=", "--user=root",
             f"--listen-address={DNS_ADDRESS}", "--bind-interfaces", "--port=53", "--no-resolv", "--no-hosts",
             f"--mx-host=remote.test,{EXCHANGER},10"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.dns.wait)
        self.addCleanup(self.dns.terminate)
        self.exchanger = StallingExchanger()
        self.exchanger.start()
        self.addCleanup(self.exchanger.close)

    def test_kill_during_a_delivery_cycle_loses_nothing(self):
        settings = {
            "general": {"debug": True, "domain": "example.org", "dnshost": DNS_ADDRESS, "delivertimer": 1},
            "services": {"deliver": True, "retrieve": False, "pop": False, "smtp": False},
            "clients": {"client0": ALICE + ";;0;alice;pw"},
        }
        tags = [f"out-{n}" for n in range(4)]
        with Mailwick(ini=settings) as mw:
            outbound = os.path.join(mw.folder, ALICE, "outbound")
            for number, tag in enumerate(tags, start=1):
                text = (f"From: {ALICE}\r\nTo: carol@remote.test\r\nSubject: {tag}\r\n"
                        f"Message-Id: <{tag}@example.org>\r\nX-RCPT-TO: carol@remote.test\r\n\r\nbody\r\n.\r\n")
                mw.write_file(f"{ALICE}/outbound/{number:05d}.msg", text)
            os.makedirs(os.path.join(mw.folder, ALICE, "inbound"), exist_ok=True)
            self.exchanger.stall.set()
            mw.start()
            # The first message's data is complete at the exchanger, whose
            # reply never comes: Mailwick is in the middle of the cycle.
            self.assertTrue(self.exchanger.stalled.wait(30), "no delivery reached the exchanger")
            os.kill(mw.pid, signal.SIGKILL)
            mw.wait_exit()
            self.assertEqual(len(message_files(outbound)), len(tags), "a file went without its 250")

            self.exchanger.stall.clear()
            mw.start()
            wait_for(lambda: not message_files(outbound), what="the outbound folder to empty")
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)
            received = self.exchanger.tags()
            for tag in tags:
                self.assertGreaterEqual(received.count(tag), 1, (tag, received))
            self.assertEqual(len(received), len(tags) + 1, received)  # only the interrupted one twice


if __name__ == "__main__":
    mailwick_e2e.main()

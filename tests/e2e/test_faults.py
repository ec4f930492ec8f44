"""Injected faults end to end: Mailwick killed outright while it receives and
while it delivers, a store that cannot be written, a full disk, mail
exchangers that fail in the middle of a delivery, DNS servers that answer
wrongly or not at all, and a POP3 client that drops its connection after
DELE. Whatever happens, a message that got a positive end-of-data reply is
kept exactly once, no "*.msg" file is ever partial, and an interrupted
delivery is retried (a duplicate at the receiver is acceptable, a loss is
not).

The script runs in a mount namespace of its own too: the full disk is a
small tmpfs mounted there."""

import email.utils
import errno
import glob
import http.client
import os
import poplib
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
from mailwick_e2e import ADMIN_PORT, Mailwick, wait_for  # noqa: E402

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


    def test_full_disk_gives_451_leaves_nothing_half_written_and_pop3_and_admin_go_on(self):
        settings = dict(RECEIVING, services=dict(RECEIVING["services"], pop=True))
        with Mailwick(ini=settings) as mw:
            account = os.path.join(mw.folder, ALICE)
            inbound = os.path.join(account, "inbound")
            os.makedirs(account)
            # The account's folders on a disk of their own, 1 MiB small.
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "mailwick-full", account], check=True)
            self.addCleanup(subprocess.run, ["umount", "-l", account], check=False)
            mw.start(ports=(25, 110, ADMIN_PORT))
            with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
                client.sendmail("bob@remote.net", [ALICE], message("before"))
            stored_before = message_files(inbound)
            with open(stored_before[0], "rb") as file:
                before = file.read()

            filler = os.path.join(account, "filler")
            with open(filler, "wb", buffering=0) as file:
                for chunk in (65536, 4096, 512, 1):  # to the last byte
                    try:
                        while True:
                            file.write(b"\0" * chunk)
                    except OSError as full:
                        self.assertEqual(full.errno, errno.ENOSPC)
            with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
                with self.assertRaises(smtplib.SMTPDataError) as refused:
                    client.sendmail("bob@remote.net", [ALICE], message("full", body_lines=500))
                self.assertEqual(refused.exception.smtp_code, 451)
                reason = refused.exception.smtp_error.decode()
                self.assertTrue(reason.startswith("No space left on device: " + inbound), reason)
                self.assertEqual(client.noop()[0], 250)
            self.assertEqual(sorted(os.listdir(inbound)), ["00001.msg"], "a half-written file stayed")

            # Reading goes on from the full disk.
            pop = poplib.POP3("127.0.0.1", 110, timeout=10)
            pop.user("alice")
            pop.pass_("secret")
            self.assertEqual(pop.stat(), (1, len(before)))  # the file sizes
            self.assertEqual(b"".join(line + b"\r\n" for line in pop.retr(1)[1]) + b".\r\n", before)
            pop.quit()
            admin = http.client.HTTPConnection("127.0.0.1", ADMIN_PORT, timeout=10)
            admin.request("GET", "/mailboxes")
            answer = admin.getresponse()
            self.assertEqual(answer.status, 200)
            self.assertIn(ALICE.encode(), answer.read())
            admin.close()

            # Space again: the sender's retry is taken, once.
            os.remove(filler)
            with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
                client.sendmail("bob@remote.net", [ALICE], message("full", body_lines=500))
            self.assertEqual(assert_whole_messages(self, inbound), ["before", "full"])
            self.assertEqual(sorted(os.listdir(inbound)), ["00001.msg", "00002.msg"])
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)
            self.assertIn(reason, [Mailwick.log_text(line) for line in mw.read_log("smtp")])  # flushed at the quit

    def test_pop3_client_dropping_after_dele_deletes_nothing_until_a_quit(self):
        settings = dict(RECEIVING, services=dict(RECEIVING["services"], pop=True))
        with Mailwick(ini=settings) as mw:
            inbound = os.path.join(mw.folder, ALICE, "inbound")
            mw.start(ports=(25, 110))
            for number in range(4):
                with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
                    client.sendmail("bob@remote.net", [ALICE], message(f"keep-{number}"))

            def contents():
                found = {}
                for path in message_files(inbound):
                    with open(path, "rb") as file:
                        found[os.path.basename(path)] = file.read()
                return found
            before = contents()
            # One client ends with a reset, one with a plain close, each
            # after a DELE it never confirmed with QUIT.
            for drop, number in (("reset", 1), ("close", 3)):
                connection = socket.create_connection(("127.0.0.1", 110), timeout=10)
                stream = connection.makefile("rb")
                self.assertTrue(stream.readline().startswith(b"+OK"))
                for line in (b"USER alice", b"PASS secret", b"DELE %d" % number):
                    connection.sendall(line + b"\r\n")
                    self.assertTrue(stream.readline().startswith(b"+OK"), line)
                if drop == "reset":
                    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                stream.close()
                connection.close()
            time.sleep(0.5)  # for the server to see the drops and end the sessions
            self.assertEqual(contents(), before)
            pop = poplib.POP3("127.0.0.1", 110, timeout=10)
            pop.user("alice")
            pop.pass_("secret")
            self.assertEqual(pop.stat()[0], 4)
            self.assertEqual(contents(), before)
            # The account's next QUIT carries out the marks left behind, for
            # the very files they were made on.
            pop.quit()
            self.assertEqual(assert_whole_messages(self, inbound), ["keep-1", "keep-3"])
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
        # None, or how to fail each transaction: "close-mid-data" (the
        # connection closes after a few lines of text) or "421" (the end of
        # the data is answered 421 and the connection closed).
        self.fault = None
        self.faults_injected = 0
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
                            if self.fault == "close-mid-data" and len(lines) == 3:
                                self.faults_injected += 1
                                connection.shutdown(socket.SHUT_RDWR)
                                return
                        if self.fault == "421":
                            self.faults_injected += 1
                            connection.sendall(b"421 4.3.2 Service shutting down\r\n")
                            return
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

    def test_exchanger_failing_mid_transaction_keeps_the_files_for_the_next_cycle(self):
        settings = {
            "general": {"debug": True, "domain": "example.org", "dnshost": DNS_ADDRESS, "delivertimer": 1},
            "services": {"deliver": True, "retrieve": False, "pop": False, "smtp": False},
            "clients": {"client0": ALICE + ";;0;alice;pw"},
        }
        for fault, reason in (("close-mid-data", None), ("421", "4.3.2 Service shutting down")):
            with self.subTest(fault=fault), Mailwick(ini=settings) as mw:
                self.exchanger.fault = fault
                injected = self.exchanger.faults_injected
                outbound = os.path.join(mw.folder, ALICE, "outbound")
                tags = [f"{fault}-{n}" for n in range(2)]
                for number, tag in enumerate(tags, start=1):
                    text = (f"From: {ALICE}\r\nTo: carol@remote.test\r\nSubject: {tag}\r\n"
                            f"Date: {email.utils.formatdate(localtime=True)}\r\n"
                            f"Message-Id: <{tag}@example.org>\r\nX-RCPT-TO: carol@remote.test\r\n\r\n"
                            + "".join(f"line {n}\r\n" for n in range(50)) + ".\r\n")
                    mw.write_file(f"{ALICE}/outbound/{number:05d}.msg", text)
                os.makedirs(os.path.join(mw.folder, ALICE, "inbound"), exist_ok=True)
                mw.start()

                def errors():
                    return [line for line in map(Mailwick.log_text, mw.read_log("delivery"))
                            if line.startswith("Send Error: ")]
                wait_for(lambda: len(errors()) >= 2, what="two failed sends")
                for error in errors()[:2]:
                    self.assertTrue(error.endswith(f" (Host: {EXCHANGER})"), error)
                    if reason:
                        self.assertEqual(error, f"Send Error: {reason} (Host: {EXCHANGER})")
                self.assertEqual(len(message_files(outbound)), 2)
                self.assertEqual(self.exchanger.tags(), [])

                self.exchanger.fault = None
                wait_for(lambda: not message_files(outbound), what="the outbound folder to empty")
                status, stderr = mw.stop()
                self.assertEqual(status, 0, stderr)
                self.assertEqual(sorted(self.exchanger.tags()), tags)
                self.assertGreaterEqual(self.exchanger.faults_injected - injected, 2)
                self.assertEqual(os.listdir(os.path.join(mw.folder, ALICE, "inbound")), [], "a notice for a new file")
                with self.exchanger.lock:
                    self.exchanger.received.clear()


def dns_reply(query, flags=0x8180, answers=b"", answer_count=1):
    """A reply to `query`: its ID and question, then `answers` (encoded records)."""
    return query[:2] + flags.to_bytes(2, "big") + query[4:6] + answer_count.to_bytes(2, "big") + b"\0\0\0\0" + \
        query[12:] + answers


def mx_record(exchange):
    """An MX record for the question name (a pointer to offset 12)."""
    name = b"".join(bytes([len(label)]) + label.encode() for label in exchange.split(".")) + b"\0"
    data = (10).to_bytes(2, "big") + name
    return b"\xc0\x0c" + (15).to_bytes(2, "big") + (1).to_bytes(2, "big") + (60).to_bytes(4, "big") + \
        len(data).to_bytes(2, "big") + data


def question_name(query):
    labels, at = [], 12
    while at < len(query) and query[at]:
        labels.append(query[at + 1:at + 1 + query[at]].decode("latin-1"))
        at += 1 + query[at]
    return ".".join(labels)


class HostileDNSServer(threading.Thread):
    """A DNS server on DNS_ADDRESS:53 that answers each domain its own wrong way:
    forged.test gets a reply with another ID and the right reply from another
    port, but never a true one; truncated.test a reply whose record runs past
    its end; loop.test a reply whose name points at itself."""

    def __init__(self):
        super().__init__(daemon=True)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((DNS_ADDRESS, 53))
        self.other_port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other_port.bind((DNS_ADDRESS, 0))
        self.questions = []
        self.replies_sent = 0
        # Polled, so close() ends the thread and frees the port for the
        # next test's DNS server (a close alone leaves recvfrom blocked).
        self.socket.settimeout(0.1)
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            try:
                query, client = self.socket.recvfrom(512)
            except TimeoutError:
                continue
            except OSError:
                return
            name = question_name(query)
            self.questions.append(name)
            if name == "forged.test":
                wrong_id = bytes([query[0] ^ 0x5A]) + query[1:]
                self.send(dns_reply(wrong_id, answers=mx_record(EXCHANGER)), client)
                self.send(dns_reply(query, answers=mx_record(EXCHANGER)), client, self.other_port)
            elif name == "truncated.test":
                self.send(dns_reply(query, answers=mx_record(EXCHANGER)[:-4]), client)
            elif name == "loop.test":
                # The record's owner name: a pointer to itself.
                at = len(query)
                self.send(dns_reply(query, answers=bytes([0xC0 | at >> 8, at & 0xFF]) + mx_record(EXCHANGER)[2:]),
                          client)

    def send(self, packet, client, sender=None):
        (sender or self.socket).sendto(packet, client)
        self.replies_sent += 1

    def close(self):
        self.stopping.set()
        self.join(5)
        self.socket.close()
        self.other_port.close()


class DNSFaultTest(unittest.TestCase):
    def test_forged_and_malformed_replies_name_no_exchanger_and_the_files_stay(self):
        dns = HostileDNSServer()
        dns.start()
        self.addCleanup(dns.close)
        exchanger = StallingExchanger()
        exchanger.start()
        self.addCleanup(exchanger.close)
        settings = {
            "general": {"debug": True, "domain": "example.org", "dnshost": DNS_ADDRESS, "delivertimer": 1},
            "services": {"deliver": True, "retrieve": False, "pop": False, "smtp": False},
            "clients": {"client0": ALICE + ";;0;alice;pw"},
        }
        domains = ("truncated.test", "loop.test", "forged.test")
        with Mailwick(ini=settings) as mw:
            outbound = os.path.join(mw.folder, ALICE, "outbound")
            for number, domain in enumerate(domains, start=1):
                mw.write_file(f"{ALICE}/outbound/{number:05d}.msg",
                              f"From: {ALICE}\r\nTo: x@{domain}\r\nSubject: dns\r\n"
                              f"X-RCPT-TO: x@{domain}\r\n\r\nbody\r\n.\r\n")
            os.makedirs(os.path.join(mw.folder, ALICE, "inbound"), exist_ok=True)
            started = time.monotonic()
            mw.start()
            wait_for(lambda: any(line.endswith(" messages sent") for line in map(Mailwick.log_text,
                                                                                   mw.read_log("delivery"))),
                     timeout=40, what="the delivery cycle to end")
            self.assertGreaterEqual(time.monotonic() - started, 10, "the forged look-up ended before its time-out")
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)
            log = [Mailwick.log_text(line) for line in mw.read_log("delivery")]
            resolving = [line for line in log if line.startswith("Error resolving mail exchange")]
            self.assertEqual(resolving[:6], [
                "Error resolving mail exchange: Malformed DNS reply: record data runs past the end of the packet",
                "Error resolving mail exchange for x@truncated.test",
                "Error resolving mail exchange: Malformed DNS reply: compression pointers form a loop",
                "Error resolving mail exchange for x@loop.test",
                "Error resolving mail exchange: TimedOut",
                "Error resolving mail exchange for x@forged.test",
            ])
            self.assertIn("0 messages sent", log)
            self.assertEqual(len(message_files(outbound)), 3)
            self.assertEqual(exchanger.connections, [], "a forged or broken reply named the exchanger")
            self.assertEqual(set(dns.questions), set(domains))


if __name__ == "__main__":
    mailwick_e2e.main(mount_namespace=True)

"""Timed delivery by the real executable: outbound files go to the mail
exchanger that dnsmasq names for the recipient's domain (by address, or by a
host name the namespace's own /etc/hosts resolves), mail for the same
exchanger shares one connection, a refusing exchanger leaves the file in place
and gets its sender one notice, a domain that does not exist keeps the file,
and mail between local accounts moves on the timer's tick."""

import email.utils
import glob
import os
import shutil
import socketserver
import subprocess
import threading
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick, wait_for  # noqa: E402

DNS_ADDRESS = "127.0.0.53"
GOOD_EXCHANGER = "127.0.0.2"   # accepts everything
REFUSING_EXCHANGER = "127.0.0.3"  # refuses every recipient
RECORDING_EXCHANGER = "127.0.0.4"  # records every session, known only by name
RECORDING_EXCHANGER_NAME = "mx.named.test"
REFUSAL = "550 5.1.1 No such user here"
ALICE = "alice@example.org"
BOB = "bob@example.org"

SETTINGS = {
    "general": {"debug": True, "domain": "example.org", "dnshost": DNS_ADDRESS, "delivertimer": 1},
    "services": {"deliver": True, "retrieve": False, "pop": False, "smtp": False},
    "clients": {"client0": ALICE + ";;0;alice;pw", "client1": BOB + ";;0;bob;pw"},
}


def message_file(rcpt_to, date, body):
    headers = [f"From: Alice <{ALICE}>", f"To: Someone <{rcpt_to}>", "Subject: e2e", f"Date: {date}",
               "Message-Id: <e2e-" + rcpt_to + ">", f"X-RCPT-TO: {rcpt_to}"]
    return "".join(line + "\r\n" for line in headers + [""] + body + ["."])


class RecordingExchanger(socketserver.ThreadingTCPServer):
    """An SMTP receiver that accepts everything and records each session:
    the command lines in order and the message texts. It offers PIPELINING,
    and answers commands one by one in the order they arrive, as RFC 2920
    asks of a server."""

    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, address):
        self.sessions = []
        self.lock = threading.Lock()
        super().__init__((address, 25), RecordingSession)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def snapshot(self):
        with self.lock:
            return [{"commands": list(s["commands"]), "messages": list(s["messages"])} for s in self.sessions]


class RecordingSession(socketserver.StreamRequestHandler):
    def handle(self):
        session = {"commands": [], "messages": []}
        with self.server.lock:
            self.server.sessions.append(session)
        self.reply("220 recorder ESMTP")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            command = line.decode("latin-1").rstrip("\r\n")
            with self.server.lock:
                session["commands"].append(command)
            verb = command.split(" ", 1)[0].upper()
            if verb == "EHLO":
                self.reply("250-recorder\r\n250-PIPELINING\r\n250 8BITMIME")
            elif verb in ("HELO", "MAIL", "RCPT", "RSET", "NOOP"):
                self.reply("250 Ok")
            elif verb == "DATA":
                self.reply("354 End data with <CR><LF>.<CR><LF>")
                text = b""
                while (line := self.rfile.readline()) not in (b".\r\n", b""):
                    text += line
                with self.server.lock:
                    session["messages"].append(text.decode("latin-1"))
                self.reply("250 Ok: queued")
            elif verb == "QUIT":
                self.reply("221 Bye")
                return
            else:
                self.reply("500 Unknown command")

    def reply(self, text):
        self.wfile.write(text.encode() + b"\r\n")


class Peers:
    """dnsmasq on 127.0.0.53:53 naming the exchangers, two smtp-sink exchangers
    and a recording one."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="mailwick-e2e-peers-")
        self.sink = os.path.join(self.root, "sink")
        os.makedirs(self.sink)
        self.processes = [
            subprocess.Popen(["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--pid-file=", "--user=root",
                              f"--listen-address={DNS_ADDRESS}", "--bind-interfaces", "--port=53", "--no-resolv",
                              "--no-hosts", f"--mx-host=remote.test,{GOOD_EXCHANGER},10",
                              f"--mx-host=broken.test,{REFUSING_EXCHANGER},10",
                              f"--mx-host=named.test,{RECORDING_EXCHANGER_NAME},10",
                              # Names no record exists for: NXDOMAIN.
                              "--local=/nowhere.test/"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            subprocess.Popen(["/usr/sbin/smtp-sink", "-u", "root", "-d", os.path.join(self.sink, "%M."),
                              f"{GOOD_EXCHANGER}:25", "10"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            subprocess.Popen(["/usr/sbin/smtp-sink", "-u", "root", "-f", "RCPT", "-B", REFUSAL,
                              f"{REFUSING_EXCHANGER}:25", "10"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL),
        ]
        self.recorder = RecordingExchanger(RECORDING_EXCHANGER)
        for address in (GOOD_EXCHANGER, REFUSING_EXCHANGER):
            mailwick_e2e.wait_for_port(25, address)

    def received(self):
        return sorted(glob.glob(os.path.join(self.sink, "*")))

    def close(self):
        self.recorder.shutdown()
        self.recorder.server_close()
        for process in self.processes:
            process.terminate()
            process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class DeliveryTest(unittest.TestCase):
    def setUp(self):
        self.peers = Peers()
        self.addCleanup(self.peers.close)

    def test_timer_sends_to_the_exchanger_and_notifies_about_a_refused_recipient(self):
        with Mailwick(ini=SETTINGS) as mw:
            outbound = os.path.join(mw.folder, ALICE, "outbound")
            inbound = os.path.join(mw.folder, ALICE, "inbound")
            now = email.utils.formatdate(localtime=True)
            four_hours_ago = email.utils.formatdate(time.time() - 4 * 3600, localtime=True)
            sent = mw.write_file(f"{ALICE}/outbound/00001.msg",
                                 message_file("carol@remote.test", now, [".leading dot", "Hello Carol."]))
            refused = mw.write_file(f"{ALICE}/outbound/00002.msg",
                                    message_file("dave@broken.test", four_hours_ago, ["Hello Dave."]))
            os.makedirs(inbound, exist_ok=True)

            mw.start()
            wait_for(lambda: not os.path.exists(sent), what="the sent file to go")
            # A few more cycles: the refused file is retried each time, the
            # notice is not repeated and nothing is sent twice.
            def cycles():
                return [line for line in map(Mailwick.log_text, mw.read_log("delivery"))
                        if line.endswith(" messages sent")]
            wait_for(lambda: len(cycles()) >= 3, what="three delivery cycles")
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)

            received = self.peers.received()
            self.assertEqual(len(received), 1, received)
            with open(received[0], encoding="latin-1") as dump:
                text = dump.read()
            self.assertIn("X-Rcpt-Args: <carol@remote.test>\n", text)
            self.assertEqual(text.count("X-Rcpt-Args:"), 1)
            self.assertIn("X-Mail-Args: <alice@example.org>\n", text)
            self.assertIn("X-Helo-Args: example.org\n", text)
            self.assertNotIn("X-RCPT-TO", text)
            self.assertIn("To: Someone <carol@remote.test>\n", text)
            self.assertIn("\n\n.leading dot\nHello Carol.\n", text)

            self.assertEqual(sorted(os.listdir(outbound)), ["00002.msg"])
            with open(refused, encoding="latin-1", newline="") as file:
                stamped = file.read()
            self.assertRegex(stamped, r"X-RCPT-TO: dave@broken\.test\r\nX-LAST-TRY: [^\r]+\r\n\r\nHello Dave\.")

            self.assertEqual(sorted(os.listdir(inbound)), ["00001.msg"])
            with open(os.path.join(inbound, "00001.msg"), encoding="latin-1", newline="") as file:
                notice = file.read().split("\r\n")
            self.assertEqual(notice[:3], ['From: "Postmaster" <postmaster@example.org>', "To: " + ALICE,
                                          "Subject: Undeliverable mail"])
            self.assertIn("The following message is undeliverable after 4 hours.", notice)
            self.assertIn("Recipient: dave@broken.test", notice)

            log = [Mailwick.log_text(line) for line in mw.read_log("delivery")]
            self.assertIn("Sending mail from " + ALICE, log)
            self.assertIn("Sent mail to: carol@remote.test", log)
            self.assertIn(f"Send Error: {REFUSAL[4:]} (Host: {REFUSING_EXCHANGER})", log)
            self.assertEqual(log.count("Notify Undeliverable: " + ALICE), 1)
            self.assertEqual(cycles()[0], "1 messages sent")
            self.assertTrue(all(line == "0 messages sent" for line in cycles()[1:]), cycles())

    def test_exchanger_known_by_name_gets_two_messages_over_one_connection(self):
        now = email.utils.formatdate(localtime=True)
        with mailwick_e2e.private_hosts({RECORDING_EXCHANGER_NAME: RECORDING_EXCHANGER}), \
                Mailwick(ini=SETTINGS) as mw:
            first = mw.write_file(f"{ALICE}/outbound/00001.msg", message_file("erin@named.test", now, ["One."]))
            second = mw.write_file(f"{ALICE}/outbound/00002.msg", message_file("frank@named.test", now, ["Two."]))
            mw.start()
            wait_for(lambda: not os.path.exists(first) and not os.path.exists(second), what="both files to go")
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)

            sessions = self.peers.recorder.snapshot()
            self.assertEqual(len(sessions), 1, sessions)
            commands = sessions[0]["commands"]
            self.assertEqual(commands[0], "EHLO example.org")
            # Each transaction starts afresh with RSET and names its one
            # recipient; the pass ends without QUIT.
            self.assertEqual(commands[1:], [
                "RSET", f"MAIL FROM:<{ALICE}>", "RCPT TO:<erin@named.test>", "DATA",
                "RSET", f"MAIL FROM:<{ALICE}>", "RCPT TO:<frank@named.test>", "DATA"])
            messages = sessions[0]["messages"]
            self.assertEqual(len(messages), 2)
            self.assertTrue(messages[0].endswith("\r\n\r\nOne.\r\n"), messages[0])
            self.assertTrue(all("X-RCPT-TO" not in text for text in messages), messages)

            log = [Mailwick.log_text(line) for line in mw.read_log("delivery")]
            self.assertIn("Recipient: erin@named.test", log)
            self.assertIn("2 messages sent", log)

    def test_unknown_domain_logs_the_resolve_error_and_keeps_the_file(self):
        now = email.utils.formatdate(localtime=True)
        with Mailwick(ini=SETTINGS) as mw:
            kept = mw.write_file(f"{ALICE}/outbound/00001.msg", message_file("gina@nowhere.test", now, ["Hi."]))
            with open(kept, "rb") as file:
                original = file.read()
            mw.start()
            wait_for(lambda: "0 messages sent" in map(Mailwick.log_text, mw.read_log("delivery")),
                     what="a delivery cycle")
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)

            log = [Mailwick.log_text(line) for line in mw.read_log("delivery")]
            self.assertIn("Error resolving mail exchange: DNS Server Reports Query Name Error", log)
            self.assertIn("Error resolving mail exchange for gina@nowhere.test", log)
            self.assertFalse(any(line.startswith(("Send Error", "Notify")) for line in log), log)
            with open(kept, "rb") as file:
                self.assertEqual(file.read(), original)
            self.assertFalse(os.path.exists(os.path.join(mw.folder, ALICE, "inbound", "00001.msg")))
            self.assertEqual(self.peers.received(), [])

    def test_timer_moves_mail_between_local_accounts(self):
        # Nothing else runs a cycle here: no SMTP service, no network peer.
        now = email.utils.formatdate(localtime=True)
        with Mailwick(ini=SETTINGS) as mw:
            moved = mw.write_file(f"{ALICE}/outbound/00001.msg", message_file(BOB, now, ["For Bob."]))
            mw.start()
            inbound = os.path.join(mw.folder, BOB, "inbound", "00001.msg")
            wait_for(lambda: os.path.exists(inbound) and not os.path.exists(moved), what="local delivery")
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)

            with open(inbound, "rb") as file:
                text = file.read().decode("latin-1")
            self.assertNotIn("X-RCPT-TO", text)
            self.assertIn("\r\n\r\nFor Bob.\r\n.\r\n", text)
            self.assertIn("Local mail from " + ALICE + " to " + BOB, map(Mailwick.log_text, mw.read_log("local")))
            self.assertEqual(self.peers.received(), [])


if __name__ == "__main__":
    mailwick_e2e.main()

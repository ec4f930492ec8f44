"""Timed external delivery by the real executable: outbound files go to the
mail exchanger that dnsmasq names for the recipient's domain, and a refusing
exchanger leaves the file in place and gets its sender one notice."""

import email.utils
import glob
import os
import shutil
import subprocess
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
REFUSAL = "550 5.1.1 No such user here"
ALICE = "alice@example.org"

SETTINGS = {
    "general": {"debug": True, "domain": "example.org", "dnshost": DNS_ADDRESS, "delivertimer": 1},
    "services": {"deliver": True, "retrieve": False, "pop": False, "smtp": False},
    "clients": {"client0": ALICE + ";;0;alice;pw"},
}


def message_file(rcpt_to, date, body):
    headers = [f"From: Alice <{ALICE}>", f"To: Someone <{rcpt_to}>", "Subject: e2e", f"Date: {date}",
               "Message-Id: <e2e-" + rcpt_to + ">", f"X-RCPT-TO: {rcpt_to}"]
    return "".join(line + "\r\n" for line in headers + [""] + body + ["."])


class Peers:
    """dnsmasq on 127.0.0.53:53 naming the exchangers, and two smtp-sink exchangers."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="mailwick-e2e-peers-")
        self.sink = os.path.join(self.root, "sink")
        os.makedirs(self.sink)
        self.processes = [
            subprocess.Popen(["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--pid-file=", "--user=root",
                              f"--listen-address={DNS_ADDRESS}", "--bind-interfaces", "--port=53", "--no-resolv",
                              "--no-hosts", f"--mx-host=remote.test,{GOOD_EXCHANGER},10",
                              f"--mx-host=broken.test,{REFUSING_EXCHANGER},10"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            subprocess.Popen(["/usr/sbin/smtp-sink", "-u", "root", "-d", os.path.join(self.sink, "%M."),
                              f"{GOOD_EXCHANGER}:25", "10"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            subprocess.Popen(["/usr/sbin/smtp-sink", "-u", "root", "-f", "RCPT", "-B", REFUSAL,
                              f"{REFUSING_EXCHANGER}:25", "10"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL),
        ]
        for address in (GOOD_EXCHANGER, REFUSING_EXCHANGER):
            mailwick_e2e.wait_for_port(25, address)

    def received(self):
        return sorted(glob.glob(os.path.join(self.sink, "*")))

    def close(self):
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


if __name__ == "__main__":
    mailwick_e2e.main()

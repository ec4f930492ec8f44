#!/usr/bin/env python3
"""Outbound delivery, Mailwick against Postfix, in one run.

The same load for both: N messages of about 4 KB for one remote domain,
delivered to Postfix's smtp-sink on [::1]:25 (IPv6 loopback, so that
Mailwick's own SMTP service can listen on 0.0.0.0:25 beside it). Each side runs in a network
and mount namespace of its own, so nothing leaves the machine and neither sees
the other.

- Mailwick: the N files wait in an account's outbound folder; dnsmasq on
  127.0.0.53 names "sink.test" as the domain's mail exchanger, which this
  namespace's own /etc/hosts resolves to ::1. The clock starts
  when an SMTP client leaves Mailwick (which runs one delivery cycle) and stops
  when the sink has received all N.
- Postfix relaying: relayhost [::1]:25; smtp-source hands it the N messages
  over SMTP (10 sessions at once). The clock starts with smtp-source and
  stops when the sink has all N.
- Postfix queue flush, the closer match to Mailwick's cycle: the same, but
  with the smtp transport deferred until all N wait in the queue; the clock
  starts with "postqueue -f" after the transport is let go.

Each side runs --runs times (alternating, so a busy moment of the machine
hits both alike); the median run counts. Prints messages per second for both
and their ratio.

    MAILWICK_EXE=build/release/mailwick python3 bench/delivery_vs_postfix.py [--messages 1000] [--runs 3]

Needs root (or user namespaces), dnsmasq, postfix (smtp-sink, smtp-source).
Every run is bounded: a side that has not finished within --timeout seconds
is stopped and reported as failed.
"""

import argparse
import json
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick  # noqa: E402
from postfix_master import MASTER_CF  # noqa: E402

SINK_ADDRESS = "::1"
SINK_NAME = "sink.test"
DNS_ADDRESS = "127.0.0.53"
SENDER = "alice@example.org"
RECIPIENT = "carol@remote.test"
BODY_LINE = "x" * 62  # with CR LF, 64 bytes a line
SMTP_SINK = "/usr/sbin/smtp-sink"
SMTP_SOURCE = "/usr/sbin/smtp-source"


class Sink:
    """smtp-sink counting messages and sessions; wait() returns the moment the
    count reached `expected`."""

    def __init__(self, expected):
        self.expected = expected
        self.messages = 0
        self.sessions = 0
        self.done = threading.Event()
        self.done_at = None
        self.process = subprocess.Popen([SMTP_SINK, "-u", "root", "-c", f"[{SINK_ADDRESS}]:25", "100"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self._count, daemon=True).start()
        mailwick_e2e.wait_for_port(25, SINK_ADDRESS)

    def _count(self):
        # The counters come as "sess=S quit=Q mesg=M" records ended by CR.
        record = b""
        while chunk := self.process.stdout.read1(4096):
            record += chunk
            *complete, record = record.split(b"\r")
            for line in complete:
                fields = dict(field.split(b"=", 1) for field in line.split() if b"=" in field)
                self.sessions = int(fields.get(b"sess", self.sessions))
                self.messages = int(fields.get(b"mesg", self.messages))
                if self.messages >= self.expected and not self.done.is_set():
                    self.done_at = time.monotonic()
                    self.done.set()

    def wait(self, timeout):
        if not self.done.wait(timeout):
            raise TimeoutError(f"the sink has {self.messages} of {self.expected} messages after {timeout} s")
        return self.done_at

    def close(self):
        self.process.terminate()
        self.process.wait()


def message_body(size):
    lines = [BODY_LINE] * max(1, size // (len(BODY_LINE) + 2))
    return "".join(line + "\r\n" for line in lines)


# --- Mailwick -------------------------------------------------------------

def run_mailwick(count, size, timeout):
    dns = subprocess.Popen(["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--pid-file=", "--user=root",
                            f"--listen-address={DNS_ADDRESS}", "--bind-interfaces", "--port=53", "--no-resolv",
                            "--no-hosts", f"--mx-host=remote.test,{SINK_NAME},10"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sink = Sink(count)
    settings = {
        "general": {"debug": False, "domain": "example.org", "dnshost": DNS_ADDRESS, "delivertimer": 3600},
        "services": {"deliver": True, "retrieve": False, "pop": False, "smtp": True, "relay": False},
        "clients": {"client0": SENDER + ";;0;alice;pw"},
    }
    try:
        with mailwick_e2e.private_hosts({SINK_NAME: SINK_ADDRESS}), Mailwick(ini=settings) as mw:
            outbound = os.path.join(mw.folder, SENDER, "outbound")
            os.makedirs(outbound)
            body = message_body(size)
            for number in range(1, count + 1):
                headers = [f"From: Alice <{SENDER}>", f"To: Carol <{RECIPIENT}>", f"Subject: bench {number}",
                           "Date: " + time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime()),
                           f"Message-Id: <bench-{number}@example.org>", f"X-RCPT-TO: {RECIPIENT}"]
                with open(os.path.join(outbound, f"{number:05d}.msg"), "w", newline="") as file:
                    file.write("".join(line + "\r\n" for line in headers) + "\r\n" + body + ".\r\n")
            mw.start(ports=(25,))
            # The end of an SMTP session runs one delivery cycle.
            client = smtplib.SMTP("127.0.0.1", 25, local_hostname="bench.test", timeout=10)
            started = time.monotonic()
            client.quit()
            finished = sink.wait(timeout)
            mailwick_e2e.wait_for(lambda: not os.listdir(outbound), timeout, "the outbound folder to empty")
            emptied = time.monotonic()
            mw.stop()
            sent_lines = [line for line in mw.read_log("delivery") if line.endswith(" messages sent")]
            return {"seconds": finished - started, "outbound_empty_seconds": emptied - started,
                    "connections": sink.sessions - 1, "log": sent_lines[-1:] and Mailwick.log_text(sent_lines[-1])}
    finally:
        sink.close()
        dns.terminate()
        dns.wait()


# --- Postfix --------------------------------------------------------------

POSTFIX_MAIN = """\
compatibility_level = 3.6
myhostname = bench.test
mydomain = bench.test
myorigin = $mydomain
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = all
mynetworks = 127.0.0.0/8
relayhost = [{sink}]:25
smtp_dns_support_level = disabled
smtpd_relay_restrictions = permit_mynetworks, reject
alias_maps =
alias_database =
local_recipient_maps =
maillog_file_prefixes = {root}
maillog_file = {root}/maillog
"""


def run_postfix(count, size, timeout, sessions, queued=False):
    root = tempfile.mkdtemp(prefix="mailwick-bench-postfix-")
    config, spool, data = (os.path.join(root, name) for name in ("etc", "spool", "lib"))
    shutil.copytree("/etc/postfix", config)
    with open(os.path.join(config, "main.cf"), "w") as file:
        file.write(POSTFIX_MAIN.format(sink=SINK_ADDRESS, root=root))
        if queued:
            # Everything waits in the queue until the flush below.
            file.write("defer_transports = smtp\n")
    with open(os.path.join(config, "master.cf"), "w") as file:
        file.write(MASTER_CF)
    os.makedirs(spool)
    os.makedirs(data)
    shutil.chown(data, "postfix", "postfix")
    # This namespace's Postfix uses these folders; the host's stay untouched.
    for folder, over in ((config, "/etc/postfix"), (spool, "/var/spool/postfix"), (data, "/var/lib/postfix")):
        subprocess.run(["mount", "--bind", folder, over], check=True)
    sink = Sink(count)
    try:
        start = subprocess.run(["postfix", "start"], capture_output=True, text=True)
        if start.returncode != 0:
            raise RuntimeError("postfix start failed: " + start.stdout + start.stderr)
        mailwick_e2e.wait_for_port(25)
        started = time.monotonic()
        subprocess.run([SMTP_SOURCE, "-s", str(sessions), "-m", str(count), "-l", str(size), "-f", SENDER,
                        "-t", RECIPIENT, "-M", "bench.test", "127.0.0.1:25"], check=True, timeout=timeout)
        handed = time.monotonic() - started
        if queued:
            mailwick_e2e.wait_for(lambda: queue_length() >= count, timeout, "Postfix to queue every message", 0.2)
            subprocess.run(["postconf", "-e", "defer_transports ="], check=True)
            subprocess.run(["postfix", "reload"], check=True, capture_output=True)
            started = time.monotonic()
            subprocess.run(["postqueue", "-f"], check=True)
        finished = sink.wait(timeout)
        return {"seconds": finished - started, "handed_over_seconds": handed,
                "connections": sink.sessions - 1}
    finally:
        subprocess.run(["postfix", "stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sink.close()
        shutil.rmtree(root, ignore_errors=True)


def queue_length():
    listing = subprocess.run(["postqueue", "-j"], capture_output=True, text=True, check=True).stdout
    return sum(1 for line in listing.splitlines() if line.strip())


# --- driver ---------------------------------------------------------------

def run_side(side, args):
    """Runs one side in a namespace of its own; returns its result."""
    command = ["unshare", "--net", "--mount", "--", sys.executable, os.path.abspath(__file__), "--side", side,
               "--messages", str(args.messages), "--size", str(args.size), "--timeout", str(args.timeout),
               "--sessions", str(args.sessions)]
    run = subprocess.run(command, capture_output=True, text=True, timeout=args.timeout * 3)
    if run.returncode != 0:
        raise RuntimeError(f"{side} failed:\n{run.stderr}")
    return json.loads(run.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--size", type=int, default=4096, help="message body bytes")
    parser.add_argument("--sessions", type=int, default=10, help="parallel smtp-source sessions into Postfix")
    parser.add_argument("--runs", type=int, default=3, help="runs of each side; the median counts")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds allowed for each side")
    parser.add_argument("--side", choices=("mailwick", "postfix", "postfix-queued"), help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.side:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        if args.side == "mailwick":
            result = run_mailwick(args.messages, args.size, args.timeout)
        else:
            result = run_postfix(args.messages, args.size, args.timeout, args.sessions,
                                 queued=args.side == "postfix-queued")
        print(json.dumps(result))
        return

    if not os.environ.get("MAILWICK_EXE"):
        os.environ["MAILWICK_EXE"] = os.path.join(HERE, "..", "build", "release", "mailwick")
    runs = {"mailwick": [], "postfix": [], "postfix-queued": []}
    for _ in range(max(1, args.runs)):
        for side in runs:
            runs[side].append(run_side(side, args))
    mailwick, postfix, queued = (sorted(runs[side], key=lambda run: run["seconds"])[len(runs[side]) // 2]
                                 for side in runs)
    mailwick_rate = args.messages / mailwick["seconds"]
    postfix_rate = args.messages / postfix["seconds"]
    queued_rate = args.messages / queued["seconds"]
    print(f"{args.messages} messages of {args.size} bytes to one remote domain, delivered to smtp-sink; "
          f"median of {len(runs['mailwick'])} run(s)")
    for side in runs:
        print(f"  {side} runs (s): " + " ".join(f"{run['seconds']:.3f}" for run in runs[side]))
    print(f"Mailwick, outbound folder to sink:        {mailwick['seconds']:7.3f} s {mailwick_rate:8.1f} msg/s "
          f"({mailwick['connections']} connection(s); outbound empty after {mailwick['outbound_empty_seconds']:.3f} s;"
          f" log: {mailwick['log']})")
    print(f"Postfix relaying, smtp-source to sink:    {postfix['seconds']:7.3f} s {postfix_rate:8.1f} msg/s")
    print(f"Postfix, flush of a held queue to sink:   {queued['seconds']:7.3f} s {queued_rate:8.1f} msg/s")
    print(f"Ratio Mailwick/Postfix relaying: {mailwick_rate / postfix_rate:.2f}")
    print(f"Ratio Mailwick/Postfix queue flush: {mailwick_rate / queued_rate:.2f}")

if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Time of one SMTP store into an inbound that already holds many messages.

For each size (default 1 000, 10 000, 100 000) the inbound is filled with that
many message files (hard links of one small message, so the fill is quick),
Mailwick is started in a network namespace of its own, and messages are sent
one at a time over one connection with smtplib. Prints the first store (the
store lists the folder and the sweep reads every file once) and the median
of the following ones, which should not depend on the inbound's size.

    /usr/bin/python3 bench/store_vs_inbound.py --mailwick build/release/mailwick [--sizes 1000,10000,100000]
"""

import argparse
import os
import shutil
import signal
import smtplib
import socket
import statistics
import subprocess
import sys
import tempfile
import time

RECIPIENT = "alice@example.org"
LINKS_PER_FILE = 10000
MESSAGE = (b"From: bob@remote.net\r\nTo: alice@example.org\r\nSubject: size test\r\n\r\n"
           + b"line of text for the size test\r\n" * 100)


def wait_port():
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", 25), timeout=1):
                return
        except OSError:
            time.sleep(0.01)
    raise TimeoutError("Mailwick did not listen")


def measure(exe, size, sends, workdir):
    work = tempfile.mkdtemp(prefix="bench-inbound-", dir=workdir)
    try:
        folder = os.path.join(work, "program")
        inbound = os.path.join(folder, RECIPIENT, "inbound")
        os.makedirs(inbound)
        shutil.copy2(exe, os.path.join(folder, "mailwick"))
        with open(os.path.join(folder, "mailwick.ini"), "w", newline="") as file:
            file.write("[general]\r\ndebug=0\r\ndomain=example.org\r\n"
                       "[services]\r\npop=0\r\nsmtp=1\r\ndeliver=0\r\nretrieve=0\r\nrelay=0\r\n"
                       f"[clients]\r\nclient0={RECIPIENT};;0;alice;secret\r\n")
        with open(os.path.join(folder, "blacklist_email.txt"), "w") as file:
            file.write("spammer@junk.example\r\n")
        text = MESSAGE.replace(b"\r\n\r\n", b"\r\nX-Server: x\r\n\r\n", 1) + b".\r\n"
        for number in range(1, size + 1):
            if number % LINKS_PER_FILE == 1:  # a file system allows only so many links to one file
                original = os.path.join(work, f"original-{number}.msg")
                with open(original, "wb") as file:
                    file.write(text)
            os.link(original, os.path.join(inbound, f"{number:05d}.msg"))
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
        process = subprocess.Popen([os.path.join(folder, "mailwick")], cwd=folder, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_port()
            times = []
            with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=600) as client:
                client.helo("client.test")
                for _ in range(sends):
                    start = time.perf_counter()
                    client.sendmail("bob@remote.net", [RECIPIENT], MESSAGE)
                    times.append(time.perf_counter() - start)
            stored = len(os.listdir(inbound))
            if stored != size + sends:
                raise RuntimeError(f"{stored} files in the inbound, expected {size + sends}")
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(60)
        return times[0], statistics.median(times[1:])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mailwick", default=os.path.join(os.path.dirname(__file__), "..", "build", "release",
                                                           "mailwick"))
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--sends", type=int, default=21)
    parser.add_argument("--workdir", default="/var/tmp")
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.in_namespace:
        command = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
        os.execvp("unshare", command + ["--", sys.executable, os.path.abspath(__file__), "--in-namespace"]
                  + sys.argv[1:])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    exe = os.path.abspath(args.mailwick)
    print(f"{'inbound':>8} | {'first store ms':>14} | {'median store ms':>15}")
    for size in (int(s) for s in args.sizes.split(",")):
        first, median = measure(exe, size, args.sends, args.workdir)
        print(f"{size:>8} | {first * 1000:>14.1f} | {median * 1000:>15.2f}", flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""SMTP acceptance, Mailwick side by side with Postfix, in one run.

Postfix's smtp-source sends the same load -- N messages of one size, 1, 10 and
50 parallel sessions, one local recipient each -- first to a Postfix that
delivers into a Maildir, then to Mailwick, each server inside a network
namespace of its own (loopback only). Both store durably: Postfix syncs its
queue file and its Maildir file, Mailwick syncs each message file and its
folder before the "250" reply.

Prints per case: messages per second for both (Postfix: until the last
message is a file in the Maildir; Mailwick: until smtp-source is done, as the
reply comes only once the file is stored) and their ratio, the servers' CPU
time per message (utime + stime from /proc, Postfix's children included),
and, from a separate short run under `strace -c -f`, system calls and fsyncs
per message.

Run as root (Postfix needs its own users), from anywhere:
    /usr/bin/python3 bench/smtp_vs_postfix.py --mailwick build/release/mailwick
Options: --messages-small 3000 --messages-large 1000 --sessions 1,10,50
         --sizes 4096,102400 --strace-messages 500 --runs 3 --keep

Each round starts both servers afresh, Postfix first, and runs every case;
rounds alternate the servers so that a slow spell of the disk touches both.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from postfix_master import MASTER_CF  # noqa: E402
from process_cpu import tree_cpu_seconds, tree_pids  # noqa: E402

SENDER = "bob@remote.net"
RECIPIENT = "alice@example.org"
PORT = 25


# --- helpers -----------------------------------------------------------------

def wait_for(condition, timeout, what, interval=0.005):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


def port_accepts(port=PORT):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def count_files(folder):
    try:
        return sum(1 for entry in os.scandir(folder) if not entry.name.startswith("."))
    except FileNotFoundError:
        return 0


def clear_folder(folder):
    """Moves the stored files out of the way instead of deleting them: on an
    ext4 without a journal (as here) every inode freed in the last minutes is
    skipped, one look-up each, by every later file creation, so deleting the
    previous case's thousands of files would slow the next case down."""
    if os.path.isdir(folder):
        aside = folder.rstrip("/") + ".done"
        os.makedirs(aside, exist_ok=True)
        for entry in os.scandir(folder):
            if entry.is_file():
                os.rename(entry.path, os.path.join(aside, f"{time.monotonic_ns()}-{entry.name}"))


def smtp_source(count, sessions, size):
    return ["smtp-source", "-d", "-s", str(sessions), "-m", str(count), "-l", str(size),
            "-f", SENDER, "-t", RECIPIENT, "-M", "client.test", f"127.0.0.1:{PORT}"]


# --- servers -------------------------------------------------------------------

def _postfix_ids():
    import pwd
    entry = pwd.getpwnam("postfix")
    return entry.pw_uid, entry.pw_gid


class Server:
    """What both servers share: a folder `store` their messages land in, and a process `pid`."""

    def stored(self):
        return count_files(self.store)

    def clear(self):
        clear_folder(self.store)

    def cpu(self):
        return tree_cpu_seconds(self.pid)


class Postfix(Server):
    name = "postfix"

    def __init__(self, work):
        self.work = work
        self.conf = os.path.join(work, "conf")
        os.makedirs(self.conf)
        vmail = os.path.join(work, "vmail")
        os.makedirs(vmail)
        os.chown(vmail, 65534, 65534)
        self.store = os.path.join(vmail, "alice", "new")
        with open(os.path.join(self.conf, "vmailbox"), "w") as file:
            file.write(f"{RECIPIENT} alice/\n")
        settings = {
            "compatibility_level": "3.6",
            "queue_directory": os.path.join(work, "queue"),
            "data_directory": os.path.join(work, "data"),
            "mail_owner": "postfix",
            "setgid_group": "postdrop",
            "myhostname": "bench.example.org",
            "mydomain": "example.org",
            "mydestination": "localhost",
            "inet_interfaces": "127.0.0.1",
            "inet_protocols": "ipv4",
            "mynetworks": "127.0.0.0/8",
            "alias_maps": "",
            "alias_database": "",
            "virtual_mailbox_domains": "example.org",
            "virtual_mailbox_base": vmail,
            "virtual_mailbox_maps": "texthash:" + os.path.join(self.conf, "vmailbox"),
            "virtual_uid_maps": "static:65534",
            "virtual_gid_maps": "static:65534",
            "maillog_file": os.path.join(work, "maillog"),
            "smtpd_peername_lookup": "no",
            "default_process_limit": "200",
            "smtpd_client_connection_count_limit": "0",
            "biff": "no",
        }
        with open(os.path.join(self.conf, "main.cf"), "w") as file:
            for key, value in settings.items():
                file.write(f"{key} = {value}\n")
        with open(os.path.join(self.conf, "master.cf"), "w") as file:
            file.write(MASTER_CF)
        os.chmod(work, 0o755)
        os.makedirs(os.path.join(work, "queue"))
        os.makedirs(os.path.join(work, "data"))
        os.chown(os.path.join(work, "data"), *_postfix_ids())

    def start(self):
        subprocess.run(["postfix", "-c", self.conf, "start"], check=True, capture_output=True)
        wait_for(port_accepts, 30, "Postfix to listen")
        pid_file = os.path.join(self.work, "queue", "pid", "master.pid")
        self.pid = wait_for(lambda: os.path.exists(pid_file) and int(open(pid_file).read().split()[0]), 10,
                            "master.pid")

    def stop(self):
        subprocess.run(["postfix", "-c", self.conf, "stop"], capture_output=True)
        wait_for(lambda: not os.path.exists(f"/proc/{self.pid}"), 30, "Postfix to stop")

    def pids(self):
        return tree_pids(self.pid)


class Mailwick(Server):
    name = "mailwick"

    def __init__(self, work, exe):
        self.folder = os.path.join(work, "program") + "/"
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, "mailwick")
        shutil.copy2(exe, self.exe)
        ini = ("[general]\r\ndebug=0\r\ndomain=example.org\r\n"
               "[services]\r\npop=0\r\nsmtp=1\r\ndeliver=0\r\nretrieve=0\r\nrelay=0\r\n"
               f"[clients]\r\nclient0={RECIPIENT};;0;alice;secret\r\n")
        with open(os.path.join(self.folder, "mailwick.ini"), "w", newline="") as file:
            file.write(ini)
        self.store = os.path.join(self.folder, RECIPIENT, "inbound")
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)

    def start(self):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        self.process = subprocess.Popen([self.exe], cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.process.pid
        wait_for(port_accepts, 30, "Mailwick to listen")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(30)

    def pids(self):
        return [self.pid]


# --- one server, inside its namespace -------------------------------------------------

def run_case(server, count, sessions, size):
    server.clear()
    # What the previous case left for the kernel to write back must not
    # compete with this one for the disk.
    os.sync()
    time.sleep(0.5)  # let the servers settle (idle processes, log flushes)
    before = server.stored()
    cpu_before = server.cpu()
    start = time.monotonic()
    result = subprocess.run(smtp_source(count, sessions, size), capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        raise RuntimeError(f"smtp-source failed: {result.stdout}{result.stderr}")
    wait_for(lambda: server.stored() - before >= count, 300, f"{count} messages stored", interval=0.002)
    elapsed = time.monotonic() - start
    cpu = server.cpu() - cpu_before
    stored = server.stored() - before
    return {"rate": count / elapsed, "cpu_ms": cpu * 1000 / count, "seconds": elapsed, "stored": stored}


def run_strace(server, count, sessions, size):
    server.clear()
    time.sleep(0.5)
    before = server.stored()
    output = os.path.join(os.path.dirname(server.store.rstrip("/")), "strace.txt")
    command = ["strace", "-c", "-f", "-o", output]
    for pid in server.pids():
        command += ["-p", str(pid)]
    tracer = subprocess.Popen(command, stderr=subprocess.DEVNULL)
    time.sleep(1.0)  # attached
    subprocess.run(smtp_source(count, sessions, size), capture_output=True, timeout=600, check=True)
    wait_for(lambda: server.stored() - before >= count, 300, "traced messages stored")
    time.sleep(0.3)
    tracer.send_signal(signal.SIGINT)
    tracer.wait(60)
    calls = fsyncs = 0
    with open(output) as file:
        for line in file:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] == "total":
                calls = int(fields[3])
            elif fields and fields[-1] in ("fsync", "fdatasync"):
                fsyncs += int(fields[3])
    return {"syscalls": calls / count, "fsyncs": fsyncs / count}


def serve(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix=f"bench-{args.serve}-", dir=args.workdir)
    server = Postfix(work) if args.serve == "postfix" else Mailwick(work, args.mailwick)
    results = {}
    server.start()
    try:
        for case in json.loads(args.cases):
            count, sessions, size = case
            results[f"{count}/{sessions}/{size}"] = run_case(server, count, sessions, size)
            print(f"  {server.name}: {count} x {size} B, {sessions} sessions: "
                  f"{results[f'{count}/{sessions}/{size}']['rate']:.0f} msgs/s", file=sys.stderr, flush=True)
        if args.strace_messages:
            results["strace"] = run_strace(server, args.strace_messages, 10, 4096)
    finally:
        server.stop()
    # The work folder stays until the whole comparison is over: deleting its
    # files now would slow the next server's file creations (see clear_folder).
    print(json.dumps(results))


# --- the whole comparison ----------------------------------------------------------

def in_namespace(args, server, cases, strace_messages):
    command = ["unshare", "--net", "--", sys.executable, os.path.abspath(__file__), "--serve", server,
               "--cases", json.dumps(cases), "--mailwick", args.mailwick, "--workdir", args.workdir,
               "--strace-messages", str(strace_messages)]
    if args.keep:
        command.append("--keep")
    result = subprocess.run(command, stdout=subprocess.PIPE, text=True, timeout=3600)
    if result.returncode != 0:
        raise SystemExit(f"{server} run failed")
    return json.loads(result.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mailwick", default=os.path.join(os.path.dirname(__file__), "..", "build", "release",
                                                           "mailwick"))
    parser.add_argument("--messages-small", type=int, default=3000)
    parser.add_argument("--messages-large", type=int, default=1000)
    parser.add_argument("--sizes", default="4096,102400")
    parser.add_argument("--sessions", default="1,10,50")
    parser.add_argument("--strace-messages", type=int, default=500)
    parser.add_argument("--runs", type=int, default=3, help="rounds, alternating the servers")
    parser.add_argument("--workdir", default="/var/tmp", help="on the disk to measure (not tmpfs)")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--serve", help=argparse.SUPPRESS)
    parser.add_argument("--cases", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.mailwick = os.path.abspath(args.mailwick)
    if args.serve:
        serve(args)
        return
    if os.geteuid() != 0:
        raise SystemExit("run as root: Postfix needs its own users and port 25")
    for tool in ("smtp-source", "postfix", "strace", "unshare"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing (Debian packages postfix, strace, util-linux)")
    cases = []
    for size in (int(size) for size in args.sizes.split(",")):
        count = args.messages_small if size <= 16384 else args.messages_large
        for sessions in (int(s) for s in args.sessions.split(",")):
            cases.append([count, sessions, size])
    runs = {"postfix": [], "mailwick": []}
    base_workdir = args.workdir
    args.workdir = tempfile.mkdtemp(prefix="bench-smtp-", dir=base_workdir)
    os.chmod(args.workdir, 0o755)  # Postfix's own users must reach their queue below it
    # Each server's folder in block groups of its own (ext4's "top of a
    # hierarchy" mark spreads new sub-folders): Postfix deletes every queue
    # file, and on this file system new files skip recently freed inodes of
    # their group one by one, so whoever shares a group with it would pay.
    subprocess.run(["chattr", "+T", args.workdir], capture_output=True)
    try:
        for round_number in range(1, args.runs + 1):
            # System-call counts hardly vary between rounds: one traced run is enough.
            strace = args.strace_messages if round_number == 1 else 0
            # Whoever runs second in a round may pay for what the first left
            # behind on the disk; the order alternates between rounds.
            order = ("postfix", "mailwick") if round_number % 2 else ("mailwick", "postfix")
            for name in order:
                print(f"{name} (round {round_number} of {args.runs}) ...", file=sys.stderr)
                runs[name].append(in_namespace(args, name, cases, strace))
    finally:
        if args.keep:
            print(f"work folders kept in {args.workdir}", file=sys.stderr)
        else:
            shutil.rmtree(args.workdir, ignore_errors=True)

    def spread(name, key, field):
        values = sorted(result[key][field] for result in runs[name])
        return values[0], values[len(values) // 2], values[-1]

    print(f"Rates in messages per second: lowest-highest over {args.runs} rounds (median); "
          "ratio of medians; 'apart' when the ranges do not overlap.")
    print(f"{'messages':>8} {'size':>7} {'sess':>4} | {'postfix/s':>16} {'mailwick/s':>16} {'ratio':>6} {'':>5} | "
          f"{'pf cpu ms':>9} {'mw cpu ms':>9} {'cpu ratio':>9}")
    for count, sessions, size in cases:
        key = f"{count}/{sessions}/{size}"
        p_low, p_mid, p_high = spread("postfix", key, "rate")
        m_low, m_mid, m_high = spread("mailwick", key, "rate")
        p_cpu = spread("postfix", key, "cpu_ms")[1]
        m_cpu = spread("mailwick", key, "cpu_ms")[1]
        apart = "apart" if m_low > p_high or p_low > m_high else ""
        print(f"{count:>8} {size:>7} {sessions:>4} | {p_low:>5.0f}-{p_high:<5.0f}({p_mid:>4.0f}) "
              f"{m_low:>5.0f}-{m_high:<5.0f}({m_mid:>4.0f}) {m_mid / p_mid:>6.2f} {apart:>5} | "
              f"{p_cpu:>9.3f} {m_cpu:>9.3f} {m_cpu / p_cpu:>9.2f}")
    postfix, mailwick = runs["postfix"][0], runs["mailwick"][0]
    if args.strace_messages:
        print(f"strace -c -f, {args.strace_messages} messages of 4096 B over 10 sessions, per message:")
        for name, result in (("postfix", postfix), ("mailwick", mailwick)):
            print(f"  {name:>8}: {result['strace']['syscalls']:.0f} system calls, {result['strace']['fsyncs']:.2f} fsyncs")


if __name__ == "__main__":
    main()

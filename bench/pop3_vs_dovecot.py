#!/usr/bin/python3
"""POP3 retrieval, Mailwick side by side with Dovecot (dovecot-pop3d), in one run.

    sudo /usr/bin/python3 bench/pop3_vs_dovecot.py [--mailwick build/release/mailwick]
                                                   [--repeats 3] [--no-growth] [--max-growth 100000]

Runs inside a network namespace of its own (unshare --net, loopback only);
needs real root, because Dovecot serves mail only as another user. The same
messages (about 4 KB each) go into a Dovecot Maildir (LF line ends, as maildir
keeps them) and into a Mailwick inbound (its file format: CR LF, dots doubled,
"." last). Each measured session logs in, STATs, RETRs and DELEs every message
and QUITs; the mailboxes are filled anew before every session.

Clients: Python's poplib (one command, one answer), and a pipelining client
that writes 32 commands (16 RETR + 16 DELE) at once, then reads their answers.
The pipelining client is bench/pop3_pipeline_client.c, compiled at the start
(the Python one stands in without a C compiler): with ten of them on a
two-core machine, a Python client spends more processor time than either
server and would hide the difference between them.
Server CPU is read from /proc/<pid>/stat (utime + stime, for Dovecot summed
over its whole process tree, reaped children included).

Then the growth series: STAT (first and remembered), LIST, RETR and a new SMTP
store as one Mailwick inbound grows from 1 000 to 10 000 to 100 000 messages
(filled with hard links of a few template files, so filling is cheap).
"""

import argparse
import multiprocessing
import os
import poplib
import shutil
import smtplib
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import mailwick_e2e  # noqa: E402
from dovecot_peer import DovecotPop3, real_root  # noqa: E402
from mailwick_e2e import Mailwick  # noqa: E402
from process_cpu import process_cpu_seconds, tree_cpu_seconds  # noqa: E402

DOVECOT_HOST = "127.0.0.3"
DOVECOT_PORT = 1110  # Mailwick holds port 110 on every address
MESSAGES = 1000
MAILBOXES = 10
PIPELINE_DEPTH = 32
PASSWORD = "secret"


# --- messages ------------------------------------------------------------------

def make_message(number, target=4096):
    """A message of about `target` bytes with LF line ends; some body lines start with a dot."""
    head = (f"From: Alice Example <alice@remote.example>\n"
            f"To: Bob <user@example.org>\n"
            f"Subject: benchmark message {number}\n"
            f"Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
            f"Message-ID: <bench-{number}@remote.example>\n"
            f"MIME-Version: 1.0\n"
            f"Content-Type: text/plain; charset=us-ascii\n\n")
    lines = []
    size = len(head)
    row = 0
    while size < target:
        text = f"Line {row:03d} of message {number}: the quick brown fox jumps over the lazy dog."
        if row % 17 == 5:
            text = "." + text
        lines.append(text)
        size += len(text) + 1
        row += 1
    return head + "\n".join(lines) + "\n"


def mailwick_file(text):
    """The Mailwick message file of a LF text: CR LF, leading dots doubled, "." last."""
    lines = text[:-1].split("\n")
    return "".join(("." + line if line.startswith(".") else line) + "\r\n" for line in lines) + ".\r\n"


# --- servers -------------------------------------------------------------------

class DovecotServer(DovecotPop3):
    name = "Dovecot"

    def __init__(self, users):
        super().__init__({user: PASSWORD for user in users}, DOVECOT_HOST, DOVECOT_PORT, prefix="bench-dovecot-")

    def fill(self, user, texts):
        self.empty_maildir(user)
        for text in texts:
            self.deliver(user, text)
        self.hand_mail_to_owner()

    def cpu_seconds(self):
        return tree_cpu_seconds(self.process.pid)


class MailwickServer:
    name = "Mailwick"
    host, port = "127.0.0.1", 110

    def __init__(self, users, smtp=False):
        clients = {f"client{i}": f"{user}@example.org;;0;{user};{PASSWORD}" for i, user in enumerate(users)}
        self.mw = Mailwick(ini={
            "general": {"debug": False, "domain": "example.org"},
            "services": {"pop": True, "smtp": smtp, "deliver": False, "retrieve": False, "relay": False},
            "clients": clients,
        })

    def inbound(self, user):
        return os.path.join(self.mw.folder, f"{user}@example.org", "inbound")

    def fill(self, user, texts):
        folder = self.inbound(user)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        for number, text in enumerate(texts, 1):
            with open(os.path.join(folder, f"{number:05d}.msg"), "w", newline="") as file:
                file.write(mailwick_file(text))

    def start(self, ports=(110,)):
        self.mw.start(ports=ports)

    def cpu_seconds(self):
        return process_cpu_seconds(self.mw.pid)

    def close(self):
        self.mw.close()


# --- clients -------------------------------------------------------------------

def poplib_session(host, port, user, expected_count):
    pop = poplib.POP3(host, port, timeout=60)
    pop.user(user)
    pop.pass_(PASSWORD)
    count, _ = pop.stat()
    assert count == expected_count, (count, expected_count)
    for number in range(1, count + 1):
        _, lines, _ = pop.retr(number)
        assert lines and lines[0].startswith(b"From: "), lines[:1]
        pop.dele(number)
    pop.quit()
    return count


class PipelineClient:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=60)
        self.buffer = bytearray()
        self.position = 0

    def fill(self):
        chunk = self.sock.recv(262144)
        if not chunk:
            raise ConnectionError("server closed")
        if self.position > 1 << 20:
            del self.buffer[:self.position]
            self.position = 0
        self.buffer += chunk

    def line(self):
        while True:
            end = self.buffer.find(b"\r\n", self.position)
            if end >= 0:
                line = bytes(self.buffer[self.position:end])
                self.position = end + 2
                return line
            self.fill()

    def block(self):
        """A multi-line answer's body up to and without the line "."."""
        while True:
            if self.buffer.startswith(b".\r\n", self.position):
                self.position += 3
                return b""
            end = self.buffer.find(b"\r\n.\r\n", self.position)
            if end >= 0:
                body = bytes(self.buffer[self.position:end + 2])
                self.position = end + 5
                return body
            self.fill()

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.line()


def pipelined_session(host, port, user, expected_count):
    client = PipelineClient(host, port)
    assert client.line().startswith(b"+OK")
    assert client.command(f"USER {user}").startswith(b"+OK")
    assert client.command(f"PASS {PASSWORD}").startswith(b"+OK")
    reply = client.command("STAT")
    count = int(reply.split()[1])
    assert count == expected_count, (count, expected_count)
    per_batch = PIPELINE_DEPTH // 2
    for first in range(1, count + 1, per_batch):
        numbers = range(first, min(first + per_batch, count + 1))
        client.sock.sendall(b"".join(f"RETR {n}\r\nDELE {n}\r\n".encode() for n in numbers))
        for _ in numbers:
            assert client.line().startswith(b"+OK")
            assert client.block().startswith(b"From: ")
            assert client.line().startswith(b"+OK")
    assert client.command("QUIT").startswith(b"+OK")
    client.sock.close()
    return count


PIPELINE_CLIENT = None  # the compiled pop3_pipeline_client.c, when a C compiler is there


def build_pipeline_client(folder):
    """Compiles the C pipelining client; None (the Python one is used) without a compiler."""
    global PIPELINE_CLIENT
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not compiler:
        return None
    program = os.path.join(folder, "pop3_pipeline_client")
    subprocess.run([compiler, "-O2", "-o", program, os.path.join(HERE, "pop3_pipeline_client.c")], check=True)
    PIPELINE_CLIENT = program
    return program


def compiled_pipelined_session(host, port, user, expected_count):
    result = subprocess.run([PIPELINE_CLIENT, host, str(port), user, PASSWORD, str(expected_count),
                             str(PIPELINE_DEPTH)], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"pipelining client: {result.stderr.strip()}")
    return int(result.stdout)


def first_stat_seconds(host, port, user):
    """Seconds from sending PASS to the STAT answer, and for the STAT alone."""
    client = PipelineClient(host, port)
    client.line()
    client.command(f"USER {user}")
    started = time.perf_counter()
    client.command(f"PASS {PASSWORD}")
    stat_started = time.perf_counter()
    reply = client.command("STAT")
    done = time.perf_counter()
    assert reply.startswith(b"+OK"), reply
    client.command("QUIT")
    client.sock.close()
    return done - started, done - stat_started


def _run_one(arguments):
    session, host, port, user, count = arguments
    return session(host, port, user, count)


# --- measurements --------------------------------------------------------------

def measure(server, session, users, texts, pool):
    for user in users:
        server.fill(user, texts)
    time.sleep(0.2)
    cpu_before = server.cpu_seconds()
    started = time.perf_counter()
    if len(users) == 1:
        done = session(server.host, server.port, users[0], len(texts))
    else:
        done = sum(pool.map(_run_one, [(session, server.host, server.port, user, len(texts)) for user in users]))
    elapsed = time.perf_counter() - started
    time.sleep(0.3)  # let the servers finish their session ends and be reaped
    cpu = server.cpu_seconds() - cpu_before
    return done / elapsed, cpu, done


def fmt_range(values):
    return f"{statistics.median(values):7.0f} /s  [{min(values):.0f} .. {max(values):.0f}]"


def compare(args, texts):
    users = [f"user{i}" for i in range(MAILBOXES)]
    dovecot = DovecotServer(users)
    mailwick = MailwickServer(users)
    results = {}
    pool = multiprocessing.Pool(MAILBOXES)
    try:
        dovecot.start()
        mailwick.start()
        for server in (dovecot, mailwick):
            for _ in range(args.repeats):
                server.fill(users[0], texts)
                time.sleep(0.1)
                results.setdefault((server.name, "first STAT"), []).append(
                    first_stat_seconds(server.host, server.port, users[0]))
        pipelining = compiled_pipelined_session if PIPELINE_CLIENT else pipelined_session
        for client_name, session in (("poplib", poplib_session), ("pipelining", pipelining)):
            for boxes in (1, MAILBOXES):
                for repeat in range(args.repeats):
                    for server in ((dovecot, mailwick) if repeat % 2 == 0 else (mailwick, dovecot)):
                        rate, cpu, done = measure(server, session, users[:boxes], texts, pool)
                        key = (server.name, client_name, boxes)
                        results.setdefault(key, []).append((rate, cpu, done))
    finally:
        pool.close()
        mailwick.close()
        dovecot.close()

    print(f"\nPOP3 retrieval of {MESSAGES} messages of about {len(texts[0])} bytes per mailbox "
          f"(median [min .. max] of {args.repeats} runs)")
    for client_name in ("poplib", "pipelining"):
        for boxes in (1, MAILBOXES):
            rows = {}
            for name in ("Dovecot", "Mailwick"):
                runs = results[(name, client_name, boxes)]
                rates = [rate for rate, _, _ in runs]
                cpu_ms = 1000 * sum(cpu for _, cpu, _ in runs) / sum(done for _, _, done in runs)
                rows[name] = (rates, cpu_ms)
                print(f"  {client_name:10s} {boxes:2d} mailbox{'es' if boxes > 1 else '  '}  {name:8s} "
                      f"{fmt_range(rates)}   server CPU {cpu_ms:.3f} ms/message")
            ratio = statistics.median(rows["Mailwick"][0]) / statistics.median(rows["Dovecot"][0])
            apart = min(rows["Mailwick"][0]) > max(rows["Dovecot"][0])
            print(f"  {'':10s} {'':11s} ratio Mailwick/Dovecot {ratio:.2f}"
                  f"{'  (ranges apart)' if apart else '  (ranges overlap)'}")
    for name in ("Dovecot", "Mailwick"):
        pairs = results[(name, "first STAT")]
        print(f"  first STAT of {MESSAGES} messages  {name:8s} PASS+STAT "
              f"{1000 * statistics.median(p[0] for p in pairs):7.2f} ms   STAT alone "
              f"{1000 * statistics.median(p[1] for p in pairs):7.2f} ms")
    sys.stdout.flush()


def timed_command(client, text, multi):
    started = time.perf_counter()
    client.sock.sendall(text.encode() + b"\r\n")
    reply = client.line()
    if multi and reply.startswith(b"+OK"):
        client.block()
    return time.perf_counter() - started, reply


def stat_at_login(server, size):
    client = PipelineClient(server.host, server.port)
    client.line()
    client.command("USER grow")
    client.command(f"PASS {PASSWORD}")
    first, reply = timed_command(client, "STAT", False)
    assert reply.startswith(f"+OK {size} ".encode()), reply
    return first, client


def growth(args, texts):
    print("\nMailwick inbound growth (one account; times in ms)")
    print("  1st STAT: at once after the start; 1 s later: the first STAT of a client that comes a second after it")
    print(f"  {'messages':>9s} {'1st STAT':>9s} {'1 s later':>10s} {'STAT':>7s} {'LIST':>8s} {'RETR last':>10s} "
          f"{'SMTP store':>11s} {'STAT after':>11s}")
    templates = [mailwick_file(text) for text in texts[:4]]
    for size in (1000, 10000, 100000):
        if size > args.max_growth:
            break
        server = MailwickServer(["grow"], smtp=True)
        try:
            folder = server.inbound("grow")
            os.makedirs(folder, exist_ok=True)
            template_paths = []
            for index, body in enumerate(templates):
                path = os.path.join(server.mw.folder, f"template{index}.txt")
                with open(path, "w", newline="") as file:
                    file.write(body)
                template_paths.append(path)
            for number in range(1, size + 1):
                name = f"{number:05d}.msg"
                os.link(template_paths[number % len(template_paths)], os.path.join(folder, name))
            time.sleep(0.05)
            # A client that comes a second after the start finds the listing
            # made ahead; one that comes at once waits for it.
            server.start(ports=(110, 25))
            time.sleep(1)
            later, waiting = stat_at_login(server, size)
            waiting.sock.close()
            server.mw.stop()
            server.start(ports=(110, 25))
            first, client = stat_at_login(server, size)
            again = statistics.median(timed_command(client, "STAT", False)[0] for _ in range(5))
            listing = statistics.median(timed_command(client, "LIST", True)[0] for _ in range(3))
            retr = statistics.median(timed_command(client, f"RETR {size}", True)[0] for _ in range(5))
            stores = []
            for attempt in range(3):
                started = time.perf_counter()
                with smtplib.SMTP("127.0.0.1", 25, local_hostname="bench.test", timeout=300) as smtp:
                    smtp.sendmail("alice@remote.example", ["grow@example.org"], texts[attempt].encode())
                stores.append(time.perf_counter() - started)
                if stores[-1] > 20:
                    break
            after, reply = timed_command(client, "STAT", False)
            if not reply.startswith(f"+OK {size + len(stores)} ".encode()):
                print(f"  (after the stores STAT answered {reply!r}; the retrieval log says: "
                      f"{server.mw.read_log('retrieval')[-2:]})")
            client.command("QUIT")
            print(f"  {size:9d} {1000 * first:9.2f} {1000 * later:10.2f} {1000 * again:7.3f} {1000 * listing:8.2f} {1000 * retr:10.3f} "
                  f"{1000 * statistics.median(stores):11.2f} {1000 * after:11.2f}")
            sys.stdout.flush()
        finally:
            server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    default_exe = os.path.join(HERE, "..", "build", "release", "mailwick")
    parser.add_argument("--mailwick", default=os.environ.get("MAILWICK_EXE", default_exe))
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--no-growth", action="store_true")
    parser.add_argument("--no-compare", action="store_true")
    parser.add_argument("--max-growth", type=int, default=100000)
    args = parser.parse_args()
    if not real_root():
        sys.exit("needs real root: Dovecot serves mail only as another user")
    if not shutil.which("dovecot"):
        sys.exit("Dovecot is not installed (apt-get install dovecot-pop3d)")
    os.environ["MAILWICK_EXE"] = os.path.abspath(args.mailwick)
    mailwick_e2e.enter_network_namespace()
    texts = [make_message(number) for number in range(1, MESSAGES + 1)]
    if not args.no_compare:
        with tempfile.TemporaryDirectory() as folder:
            if build_pipeline_client(folder):
                print("pipelining client: bench/pop3_pipeline_client.c (compiled)")
            else:
                print("pipelining client: Python (no C compiler found)")
            compare(args, texts)
    if not args.no_growth:
        growth(args, texts)


if __name__ == "__main__":
    main()

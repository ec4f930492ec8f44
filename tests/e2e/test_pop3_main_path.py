"""The main path whole: mail sent in over SMTP by one real client and collected
over POP3 by others (poplib, curl, fetchmail), as sent, and gone once deleted;
and two sessions of one account with mail arriving meanwhile delete nothing
they did not mark."""

import email
import os
import poplib
import smtplib
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick  # noqa: E402

INBOUND = "bob@example.org/inbound"
X_SERVER = b"X-Server: Tarvik's Mail Server\r\n"

SETTINGS = {
    "general": {"debug": False, "domain": "example.org"},
    "services": {"pop": True, "smtp": True, "deliver": False, "retrieve": False, "relay": False},
    "clients": {"client0": "bob@example.org;;0;Bob;Secret"},
}


def message(subject, body_lines):
    head = (b"From: Alice <alice@remote.org>\r\n"
            b"To: Bob <bob@example.org>\r\n"
            b"Subject: " + subject + b"\r\n"
            b"Message-ID: <" + subject.split()[0] + b"@remote.org>\r\n")
    return head + b"\r\n" + b"".join(line + b"\r\n" for line in body_lines)


# Dots at line starts, 8-bit text, a folded header, blank and long lines.
SENT = (b"From: Alice <alice@remote.org>\r\n"
        b"To: Bob <bob@example.org>\r\n"
        b"Subject: main path, with a header\r\n"
        b"\tfolded onto a second line\r\n"
        b"Message-ID: <main-path@remote.org>\r\n"
        b"MIME-Version: 1.0\r\n"
        b"Content-Type: text/plain; charset=utf-8\r\n"
        b"Content-Transfer-Encoding: 8bit\r\n"
        b"\r\n"
        b"Gr\xc3\xbc\xc3\x9fe aus K\xc3\xb6ln.\r\n"
        b".a line starting with a dot\r\n"
        b".\r\n"
        b"..two dots\r\n"
        b"  indented, with trailing blanks   \r\n"
        b"\r\n"
        + b"x" * 990 + b"\r\n"
        b"last line\r\n")


def as_stored(sent):
    """The server adds its X-Server line after the last header line."""
    head, body = sent.split(b"\r\n\r\n", 1)
    return head + b"\r\n" + X_SERVER + b"\r\n" + body


def send(messages, port=25):
    with smtplib.SMTP("127.0.0.1", port, local_hostname="client.test", timeout=10) as client:
        for text in messages:
            client.sendmail("alice@remote.org", ["bob@example.org"], text)


def login():
    pop = poplib.POP3("127.0.0.1", 110, timeout=10)
    pop.user("bob")
    pop.pass_("Secret")
    return pop


def retrieved(pop, number):
    _, lines, _ = pop.retr(number)
    return b"".join(line + b"\r\n" for line in lines)


def subject_of(text):
    return email.message_from_bytes(text)["Subject"]


class Pop3MainPathTest(unittest.TestCase):
    def setUp(self):
        self.mw = Mailwick(ini=SETTINGS)
        self.addCleanup(self.mw.close)
        self.mw.start(ports=(25, 110))

    def inbound(self):
        return sorted(os.listdir(os.path.join(self.mw.folder, INBOUND)))

    def test_smtp_to_poplib_and_curl_as_sent_and_gone_after_quit(self):
        send([SENT, message(b"second", [b"Second body."])])
        with open(os.path.join(self.mw.folder, INBOUND, "00001.msg"), "rb") as file:
            stored = file.read()
        self.assertEqual(stored, as_stored(SENT).replace(b"\r\n.", b"\r\n..") + b".\r\n")

        pop = login()
        self.assertEqual(pop.stat(), (2, len(stored) + os.path.getsize(os.path.join(self.mw.folder, INBOUND,
                                                                                    "00002.msg"))))
        self.assertEqual(retrieved(pop, 1), as_stored(SENT))
        pop.quit()

        def curl(*arguments):
            result = subprocess.run(["curl", "-s", "-S", "--max-time", "20", "-u", "bob:Secret", *arguments],
                                    capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            return result.stdout

        self.assertEqual(curl("pop3://127.0.0.1/"),
                         f"1 {len(stored)}\r\n".encode() + b"2 " + str(os.path.getsize(
                             os.path.join(self.mw.folder, INBOUND, "00002.msg"))).encode() + b"\r\n")
        self.assertEqual(curl("pop3://127.0.0.1/1"), as_stored(SENT))
        curl("-X", "DELE", "-I", "pop3://127.0.0.1/1")  # curl ends its session with QUIT
        self.assertEqual(self.inbound(), ["00001.msg"])
        self.assertEqual(subject_of(curl("pop3://127.0.0.1/1")), "second")

        status, stderr = self.mw.stop()
        self.assertEqual((status, stderr), (0, ""))

    def test_smtp_to_fetchmail_as_sent_and_the_inbound_emptied(self):
        sent = [SENT, message(b"second", [b"Second body.", b".", b""])]
        send(sent)
        with tempfile.TemporaryDirectory() as work:
            rcfile = os.path.join(work, "fetchmailrc")
            output = os.path.join(work, "collected")
            with open(rcfile, "w") as file:
                file.write("set no syslog\n"
                           "poll 127.0.0.1 protocol pop3 port 110\n"
                           "  user \"bob\" password \"Secret\" is root here\n"
                           "  sslproto '' no keep fetchall\n")
            os.chmod(rcfile, 0o600)
            env = dict(os.environ, HOME=work, FETCHMAILHOME=work)
            # One MDA run per message, each into a file of its own.
            mda = f"sh -c 'cat > {output}.$$'"
            result = subprocess.run(["fetchmail", "-f", rcfile, "-N", "-d0", "--mda", mda],
                                    env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            collected = []
            for name in sorted(os.listdir(work)):
                if name.startswith("collected."):
                    with open(os.path.join(work, name), "rb") as file:
                        collected.append(file.read())
        # fetchmail hands the MDA LF line ends and puts its own Received
        # header (with folded lines) in front of the message.
        expected = sorted(as_stored(text).replace(b"\r\n", b"\n") for text in sent)
        got = []
        for text in collected:
            self.assertTrue(text.startswith(b"Received: "), text[:200])
            rest = text.split(b"\n", 1)[1]
            while rest[:1] in (b" ", b"\t"):
                rest = rest.split(b"\n", 1)[1]
            got.append(rest)
        self.assertEqual(sorted(got), expected)
        self.assertEqual(self.inbound(), [])

    def test_two_sessions_and_arriving_mail_delete_only_what_was_marked(self):
        """Two sessions mark messages while mail keeps arriving and a message
        is removed by hand. Whether the gap is closed before the first QUIT
        is up to timing: if it was, the marks made before it name other
        messages by then and are dropped; if not, that QUIT carries them
        out. Either way they are carried out or dropped together, marks made
        after the renumbering (also one of a connection dropped without QUIT)
        are carried out, and nothing that was not marked goes."""
        sent = {}  # subject -> the message as sent

        def sending(subject, body):
            text = message(subject.encode(), [body.encode()])
            sent[subject] = text
            return text

        send([sending(f"m{i} first", f"body {i}") for i in range(12)])
        arriving = [sending(f"late{i} arrival", f"late body {i}") for i in range(30)]
        gone = set()   # subjects that must be gone at the end
        kept = set()   # marked, but the mark was dropped
        failures = []

        def keep_sending():
            try:
                for start in range(0, len(arriving), 3):
                    send(arriving[start:start + 3])
            except Exception as failure:  # reported by the main thread
                failures.append(failure)

        sender = threading.Thread(target=keep_sending)
        sender.start()
        try:
            for round_number in range(3):
                first, second = login(), login()
                count = first.stat()[0]
                marked = set()
                for pop, numbers in ((first, (2, count - 1)), (second, (3, count - 1))):
                    for n in numbers:
                        marked.add(subject_of(retrieved(pop, n)))
                        pop.dele(n)
                # Meanwhile message 1 is removed by hand; a store may close
                # the gap before the QUIT.
                with open(os.path.join(self.mw.folder, INBOUND, "00001.msg"), "rb") as file:
                    gone.add(subject_of(file.read()))
                os.unlink(os.path.join(self.mw.folder, INBOUND, "00001.msg"))
                send([sending(f"r{round_number} extra", "gap closer")])
                first.quit()  # carries out the marks still naming what was marked

                present = self.subjects()
                self.assertIn(marked & present, (set(), marked), "marks carried out only in part")
                (kept if marked <= present else gone).update(marked)

                # The folder is renumbered now; these marks name what was read.
                dropped = login()
                gone.add(subject_of(retrieved(dropped, 2)))
                dropped.dele(2)
                dropped.sock.close()
                gone.add(subject_of(retrieved(second, 1)))
                second.dele(1)
                second.quit()
        finally:
            sender.join(60)
        self.assertEqual(failures, [])
        print(f"\nmarks dropped by a renumbering before the first QUIT: {len(kept)} messages", file=sys.stderr)

        stored = self.stored()
        self.assertEqual(set(stored), set(sent) - gone)
        for subject, text in stored.items():
            self.assertEqual(text, as_stored(sent[subject]) + b".\r\n", subject)
        names = self.inbound()
        self.assertEqual(names, [f"{n:05d}.msg" for n in range(1, len(names) + 1)])

    def stored(self):
        """Subject -> file content of every inbound message; each subject once
        (a store under way may show its temporary file beside the message)."""
        found = {}
        for name in self.inbound():
            if not name.endswith(".msg"):
                continue
            with open(os.path.join(self.mw.folder, INBOUND, name), "rb") as file:
                text = file.read()
            subject = subject_of(text)
            self.assertNotIn(subject, found, "a message is there twice")
            found[subject] = text
        return found

    def subjects(self):
        return set(self.stored())


if __name__ == "__main__":
    mailwick_e2e.main()

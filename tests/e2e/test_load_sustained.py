"""Sustained load: 200 SMTP sessions sending and 50 POP3 sessions fetching
and deleting, all at once and for the same few accounts, for a bounded time
(MAILWICK_LOAD_SECONDS, 20 by default; set it higher for a longer run).

Afterwards every message that got "250" after its data is accounted for,
byte for byte: stored exactly once in its account's inbound, or gone from
it after a POP3 session retrieved it whole and then marked it with DELE.
Nothing is lost, nothing appears that was never sent, nothing is stored
twice. (A message whose mark a concurrent renumbering made stale stays in
the inbound although its session took it: a duplicate for the client, never
a loss; the figures count them.)"""

import os
import poplib
import random
import smtplib
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import Mailwick  # noqa: E402

SECONDS = float(os.environ.get("MAILWICK_LOAD_SECONDS", "20"))
SMTP_SESSIONS = 200
POP3_SESSIONS = 50
ACCOUNTS = [(f"user{n}@example.org", f"user{n}", f"pw{n}") for n in range(5)]
X_SERVER = b"X-Server: Tarvik's Mail Server\r\n"

SETTINGS = {
    "general": {"debug": False, "domain": "example.org"},
    "services": {"pop": True, "smtp": True, "deliver": False, "retrieve": False, "relay": False},
    "clients": {f"client{n}": f"{address};;0;{user};{password}" for n, (address, user, password) in enumerate(ACCOUNTS)},
}


def message(tag, recipient):
    """The message as sent (header, body) and as POP3 hands it out (un-stuffed)."""
    lines = 1 + hash(tag) % 30
    header = f"From: sender@remote.net\r\nTo: {recipient}\r\nSubject: {tag}\r\nMessage-Id: <{tag}@remote.net>\r\n".encode()
    body = b"".join(f"{tag} line {n} {'x' * (n * 7 % 90)}\r\n".encode() for n in range(lines)) + b".leading dot\r\n"
    return header + b"\r\n" + body, header + X_SERVER + b"\r\n" + body


def tag_of(text):
    for line in text.split(b"\r\n"):
        if line.lower().startswith(b"message-id: <"):
            return line[len(b"message-id: <"):].split(b"@")[0].decode()
        if not line:
            break
    return None


class SustainedLoadTest(unittest.TestCase):
    def test_every_accepted_message_is_accounted_for_once(self):
        with Mailwick(ini=SETTINGS) as mw:
            mw.start(ports=(25, 110))
            deadline = time.monotonic() + SECONDS
            lock = threading.Lock()
            sent = {}          # tag -> (recipient, text handed out by POP3)
            accepted = set()   # tags that got "250" after their data
            handed = {}        # tag -> how often a session retrieved it and then marked it
            problems = []
            counts = {"smtp sessions": 0, "pop3 sessions": 0, "retrieved": 0}

            def smtp_session(number):
                rng = random.Random(number)
                sequence = 0
                while time.monotonic() < deadline:
                    try:
                        with smtplib.SMTP("127.0.0.1", 25, local_hostname=f"c{number}.test", timeout=60) as client:
                            with lock:
                                counts["smtp sessions"] += 1
                            while time.monotonic() < deadline:
                                tag = f"m{number}-{sequence}"
                                sequence += 1
                                recipient = rng.choice(ACCOUNTS)[0]
                                text, served = message(tag, recipient)
                                with lock:
                                    sent[tag] = (recipient, served)
                                client.sendmail("sender@remote.net", [recipient], text)
                                with lock:
                                    accepted.add(tag)
                                # Each session at a human pace, so the run is about
                                # 200 sessions at once rather than the disk's speed.
                                time.sleep(rng.random())
                    except (OSError, smtplib.SMTPException) as failure:
                        with lock:
                            problems.append(f"smtp {number}: {failure!r}")
                        time.sleep(0.1)

            def pop3_session(number):
                address, user, password = ACCOUNTS[number % len(ACCOUNTS)]
                while time.monotonic() < deadline:
                    taken = []
                    try:
                        client = poplib.POP3("127.0.0.1", 110, timeout=60)
                        try:
                            client.user(user)
                            client.pass_(password)
                            count = client.stat()[0]
                            for which in range(1, min(count, 20) + 1):
                                lines = client.retr(which)[1]
                                text = b"".join(line + b"\r\n" for line in lines)
                                tag = tag_of(text)
                                with lock:
                                    counts["retrieved"] += 1
                                    expected = sent.get(tag)
                                if expected is None or expected != (address, text):
                                    with lock:
                                        problems.append(f"pop3 {user} RETR {which}: not as sent: {text[:200]!r}")
                                    continue
                                client.dele(which)
                                taken.append(tag)
                            client.quit()
                        finally:
                            client.close()
                    except (OSError, poplib.error_proto):
                        # Numbers are paths: another session's QUIT renumbers
                        # the folder and a number may vanish under this one.
                        # What it retrieved and marked before is still its
                        # own (a later QUIT of the account may carry the
                        # marks out).
                        pass
                    with lock:
                        counts["pop3 sessions"] += 1
                        for tag in taken:
                            handed[tag] = handed.get(tag, 0) + 1
                    time.sleep(0.05)

            threads = [threading.Thread(target=smtp_session, args=(n,)) for n in range(SMTP_SESSIONS)]
            threads += [threading.Thread(target=pop3_session, args=(n,)) for n in range(POP3_SESSIONS)]
            for thread in threads:
                thread.start()
                time.sleep(0.004)  # a burst beyond the listen queue would only wait for SYN retries
            for thread in threads:
                thread.join(SECONDS + 120)
            self.assertFalse(any(thread.is_alive() for thread in threads), "a session hung")

            stored = {}
            for address, _, _ in ACCOUNTS:
                inbound = os.path.join(mw.folder, address, "inbound")
                for name in os.listdir(inbound):
                    self.assertTrue(name.endswith(".msg"), f"left behind: {inbound}/{name}")
                    with open(os.path.join(inbound, name), "rb") as file:
                        text = file.read()
                    tag = tag_of(text)
                    self.assertNotIn(tag, stored, f"{tag} stored twice")
                    self.assertIn(tag, sent, f"{name} was never sent")
                    recipient, served = sent[tag]
                    self.assertEqual(address, recipient, tag)
                    self.assertEqual(text, served.replace(b"\r\n.", b"\r\n..") + b".\r\n", tag)
                    stored[tag] = address

            lost = [tag for tag in accepted if tag not in stored and tag not in handed]
            status, stderr = mw.stop()
            self.assertEqual(status, 0, stderr)
            mismatched = [problem for problem in problems if "not as sent" in problem]
            print(f"\n{len(accepted)} messages accepted in {SECONDS:.0f} s by {counts['smtp sessions']} SMTP sessions; "
                  f"{counts['pop3 sessions']} POP3 sessions retrieved {counts['retrieved']}, handed out and deleted "
                  f"{len(handed)}; {len(stored)} left in the inbounds; {len(lost)} lost; "
                  f"{sum(1 for tag in handed if tag in stored)} handed out but kept (mark dropped after a renumbering)",
                  file=sys.stderr)
            self.assertEqual(mismatched, [])
            self.assertEqual(lost[:20], [], f"{len(lost)} accepted messages lost")
            self.assertEqual([p for p in problems if p.startswith("smtp")], [])
            self.assertGreater(len(accepted), SMTP_SESSIONS)
            self.assertGreater(len(handed), 0)


if __name__ == "__main__":
    mailwick_e2e.main()

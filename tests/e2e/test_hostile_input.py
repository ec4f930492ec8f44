"""Hostile input over the real servers, one table per server: each row sends
bytes and checks the exact outcome (the reply lines, whether the connection
stays or is closed) and that nothing was stored or let in that should not
be. The admin site's rows check escaping of every shown value, refusal of
cross-origin changes and paths that try to leave their folder; the public
web server's rows its document paths."""

import base64
import http.client
import os
import poplib
import smtplib
import socket
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailwick_e2e  # noqa: E402
from mailwick_e2e import ADMIN_PORT, Mailwick  # noqa: E402

ALICE = "alice@example.org"
WEB_PORT = 8080
MAX_LINE = 16384
MAX_MESSAGE = 50 * 1024 * 1024
MARKUP = "<script>alert('x')</script>"
ESCAPED = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"

SETTINGS = {
    "general": {"debug": True, "domain": "example.org", "delivertimer": 3600},
    "services": {"pop": True, "smtp": True, "deliver": False, "retrieve": False, "relay": False,
                 "web": True, "webport": WEB_PORT},
    "clients": {"client0": ALICE + ";;0;alice;secret",
                "client1": "mallory@example.org;;0;" + MARKUP + ";pw"},
}

CLOSED = "closed"  # the row's expected end: the server closed the connection without a reply


class Session:
    """A raw connection: bytes out, reply lines in."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.stream = self.socket.makefile("rb")
        self.greeting = self.stream.readline()

    def send(self, data):
        try:
            self.socket.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # closed by the server before it read everything: line() tells

    def line(self):
        """One reply line without its CR LF; CLOSED when the server closed."""
        try:
            line = self.stream.readline()
        except ConnectionResetError:
            return CLOSED
        return line[:-2] if line.endswith(b"\r\n") else (CLOSED if not line else line)

    def lines(self, count):
        return [self.line() for _ in range(count)]

    def close(self):
        self.stream.close()
        self.socket.close()


class HostileInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mw = Mailwick(ini=SETTINGS)
        site = os.path.join(cls.mw.folder, "site")
        cls.mw.write_file("site/index.html", "<p>public</p>")
        cls.mw.write_file("secret.txt", "not for the web")
        ini = dict(SETTINGS)
        ini["services"] = dict(SETTINGS["services"], webroot=site)
        cls.mw.write_ini(ini)
        cls.mw.start(ports=(25, 110, ADMIN_PORT, WEB_PORT))
        cls.inbound = os.path.join(cls.mw.folder, ALICE, "inbound")
        cls.inputs_tried = 0

    @classmethod
    def tearDownClass(cls):
        status, stderr = cls.mw.stop()
        cls.mw.close()
        print(f"\nhostile inputs tried: {cls.inputs_tried}", file=sys.stderr)
        assert status == 0, (status, stderr)

    def setUp(self):
        self.clear_inbound()

    def stored(self):
        contents = []
        for name in sorted(os.listdir(self.inbound)):
            self.assertTrue(name.endswith(".msg"), name)
            with open(os.path.join(self.inbound, name), "rb") as file:
                contents.append(file.read())
        return contents

    def clear_inbound(self):
        for name in os.listdir(self.inbound):
            os.remove(os.path.join(self.inbound, name))

    def smtp(self, after_helo=True, mail_from=True):
        session = Session(25)
        self.addCleanup(session.close)
        if after_helo:
            session.send(b"HELO client.test\r\n")
            self.assertEqual(session.line(), b"250 Hello client.test")
        if mail_from:
            session.send(b"MAIL FROM:<bob@remote.net>\r\n")
            self.assertEqual(session.line(), b"250 bob@remote.net Address Okay")
        return session

    def check_rows(self, port, rows, prepare):
        """rows: (name, bytes, [expected reply lines] or ending in CLOSED)."""
        for name, data, expected in rows:
            with self.subTest(row=name):
                type(self).inputs_tried += 1
                session = prepare() if port == 25 else Session(port)
                session.send(data)
                self.assertEqual(session.lines(len(expected)), expected)
                if expected[-1] != CLOSED:  # the connection stays usable
                    session.send(b"NOOP\r\n")
                    self.assertIn(session.line(), (b"250 Ok", b"+OK NOOP"))
                session.close()

    # --- SMTP ---------------------------------------------------------------

    def test_smtp_command_lines(self):
        noop_at_limit = b"NOOP " + b"x" * (MAX_LINE - 5)
        rows = [
            ("line of 16384 bytes", noop_at_limit + b"\r\n", [b"250 Ok"]),
            ("line of 16384 bytes and a bare CR", noop_at_limit + b"\r\r\n", [CLOSED]),
            ("line of 16385 bytes", noop_at_limit + b"x\r\n", [CLOSED]),
            ("line of a megabyte without an end", b"x" * (1 << 20), [CLOSED]),
            ("NUL inside the command word", b"NO\0OP\r\n", [b"500 Syntax Error"]),
            ("NUL after the command word", b"NOOP\0\r\n", [b"500 Syntax Error"]),
            ("8-bit command word", b"N\xd6OP\r\n", [b"500 Syntax Error"]),
            ("bare LF line end", b"NOOP\nRSET\n", [b"250 Ok", b"250 Ok"]),
            ("bare CR inside a line", b"NOOP\rRSET\r\n", [b"500 Syntax Error"]),
            ("only a CR LF", b"\r\nNOOP\r\n", [b"250 Ok"]),
            ("EHLO", b"EHLO client.test\r\n", [b"500 Command Not Recognised"]),
            ("second HELO", b"HELO again.test\r\n", [b"503 "]),
            ("MAIL without FROM:", b"MAIL <bob@remote.net>\r\n",
             [b"501 Parameter error! Example: mail from:<user@example.com>"]),
            ("RCPT before MAIL", b"RSET\r\nRCPT TO:<alice@example.org>\r\n", [b"250 Ok", b"503 "]),
            ("DATA before RCPT", b"DATA\r\n", [b"503 "]),
            ("AUTH", b"AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n",
             [b"500 Syntax Error - Command not understood: PLAIN AGFsaWNlAHNlY3JldA=="]),
        ]
        self.check_rows(25, rows, lambda: self.smtp(mail_from=False))
        self.check_rows(25, [("HELO with NUL and 8-bit bytes", b"HELO c\0l\xe9nt\r\n", [b"250 Hello c\0l\xe9nt"])],
                        lambda: self.smtp(after_helo=False, mail_from=False))
        self.assertEqual(self.stored(), [])

    def test_smtp_recipient_addresses(self):
        refused_local = b"550 Account %s not known at this domain"
        rows = [
            ("account", b"<alice@example.org>", b"250 alice@example.org Address Okay"),
            ("account in capitals", b"<ALICE@EXAMPLE.ORG>", b"250 ALICE@EXAMPLE.ORG Address Okay"),
            ("display name", b"Alice <alice@example.org>", b"250 Alice <alice@example.org> Address Okay"),
            ("blank after the colon", b" <alice@example.org>", b"250 alice@example.org Address Okay"),
            ("no angle brackets", b"alice@example.org", b"250 alice@example.org Address Okay"),
            ("other domain", b"<carol@remote.test>", b"550 Relay request denied (carol@remote.test)"),
            ("local domain as a suffix", b"<alice@example.org.evil.test>",
             b"550 Relay request denied (alice@example.org.evil.test)"),
            ("second at sign", b"<alice@evil.test@example.org>", refused_local % b"alice@evil.test@example.org"),
            ("percent hack", b"<alice%evil.test@example.org>", refused_local % b"alice%evil.test@example.org"),
            ("account as a prefix", b"<alice2@example.org>", refused_local % b"alice2@example.org"),
            ("account inside", b"<jimalice@example.org>", refused_local % b"jimalice@example.org"),
            ("NUL in the local part", b"<alice\0@example.org>", refused_local % b"alice\0@example.org"),
            ("8-bit local part", b"<\xe9lise@example.org>", refused_local % b"\xe9lise@example.org"),
            ("long local part", b"<" + b"a" * 10000 + b"@example.org>", refused_local % (b"a" * 10000 + b"@example.org")),
            ("empty", b"<>", b"550 Relay request denied ()"),
            ("no TO:", b"", b"501 Command parameter error! Example: rcpt to:<user@example.com>"),
        ]
        for name, address, reply in rows:
            with self.subTest(row=name):
                type(self).inputs_tried += 1
                session = self.smtp()
                session.send(b"RCPT TO:" + address + b"\r\n" if address else b"RCPT <alice@example.org>\r\n")
                self.assertEqual(session.line(), reply)
                session.send(b"DATA\r\n")
                if reply.startswith(b"250"):
                    self.assertEqual(session.line(), b"354 Start mail input; end with <CRLF>.<CRLF>")
                    session.send(b"Subject: " + name.encode() + b"\r\n\r\nbody\r\n.\r\n")
                    self.assertEqual(session.line(), b"250 Ok")
                else:
                    self.assertEqual(session.line(), b"503 ")  # nobody to send to: nothing taken
                session.close()
        # One file per accepted row, all in Alice's inbound; nothing in a relay folder.
        self.assertEqual(len(self.stored()), sum(1 for row in rows if row[2].startswith(b"250")))
        self.assertFalse(os.path.exists(os.path.join(self.mw.folder, "relay")) and
                         os.listdir(os.path.join(self.mw.folder, "relay")))
        self.clear_inbound()

    def test_smtp_ten_thousand_recipients_store_one_copy(self):
        type(self).inputs_tried += 10000
        session = self.smtp()
        session.send(b"RCPT TO:<alice@example.org>\r\n" * 5000 + b"RCPT TO:<nobody@example.org>\r\n" * 5000)
        replies = session.lines(10000)
        self.assertEqual(replies[:5000], [b"250 alice@example.org Address Okay"] * 5000)
        self.assertEqual(replies[5000:], [b"550 Account nobody@example.org not known at this domain"] * 5000)
        session.send(b"DATA\r\n")
        self.assertEqual(session.line(), b"354 Start mail input; end with <CRLF>.<CRLF>")
        session.send(b"Subject: many\r\n\r\nbody\r\n.\r\n")
        self.assertEqual(session.line(), b"250 Ok")
        self.assertEqual(len(self.stored()), 1)
        self.clear_inbound()

    def test_smtp_message_text(self):
        x_server = b"X-Server: Tarvik's Mail Server\r\n"
        long_line = b"y" * MAX_LINE
        rows = [
            # (name, data after 354, reply, stored file or None)
            ("header line without colon", b"Subject: a\r\nno colon here\r\n\r\nbody\r\n.\r\n", b"250 Ok",
             b"Subject: a\r\nno colon here\r\n" + x_server + b"\r\nbody\r\n.\r\n"),
            ("bare LF line ends", b"Subject: b\nX: y\n\nbody\n.\n", b"250 Ok",
             b"Subject: b\r\nX: y\r\n" + x_server + b"\r\nbody\r\n.\r\n"),
            ("bare CR does not end the data", b"Subject: c\r\n\r\nbody\r.\rmore\r\n.\r\n", b"250 Ok",
             b"Subject: c\r\n" + x_server + b"\r\nbody\r.\rmore\r\n.\r\n"),
            ("NUL and 8-bit bytes kept", b"Subject: \xe9\0\r\n\r\nb\xff\0dy\r\n.\r\n", b"250 Ok",
             b"Subject: \xe9\0\r\n" + x_server + b"\r\nb\xff\0dy\r\n.\r\n"),
            ("markup in the headers", b"Subject: " + MARKUP.encode() + b"\r\nFrom: \"<b>x</b>\" <x@remote.net>\r\n\r\n"
             b"<img src=x onerror=alert(1)>\r\n.\r\n", b"250 Ok", None),
            ("body line of 16384 bytes", b"Subject: d\r\n\r\n" + long_line + b"\r\n.\r\n", b"250 Ok",
             b"Subject: d\r\n" + x_server + b"\r\n" + long_line + b"\r\n.\r\n"),
            ("body line of 16385 bytes", b"Subject: e\r\n\r\n" + long_line + b"y\r\n.\r\n", CLOSED, None),
            ("connection lost in the middle", b"Subject: f\r\n\r\nhalf", CLOSED, None),
        ]
        for name, data, reply, stored in rows:
            with self.subTest(row=name):
                type(self).inputs_tried += 1
                self.clear_inbound()
                session = self.smtp()
                session.send(b"RCPT TO:<alice@example.org>\r\nDATA\r\n")
                self.assertEqual(session.lines(2), [b"250 alice@example.org Address Okay",
                                                    b"354 Start mail input; end with <CRLF>.<CRLF>"])
                session.send(data)
                if name == "connection lost in the middle":
                    session.socket.shutdown(socket.SHUT_WR)
                self.assertEqual(session.line(), reply)
                session.close()
                files = self.stored()
                if reply == CLOSED:
                    self.assertEqual(files, [])
                else:
                    self.assertEqual(len(files), 1)
                    if stored is not None:
                        self.assertEqual(files[0], stored)

    def test_smtp_message_of_50_mib_and_one_byte_more(self):
        line = b"z" * 1022 + b"\r\n"
        header = b"Subject: size\r\n\r\n"
        for extra, reply in ((0, b"250 Ok"), (1, b"552 Message exceeds fixed maximum message size")):
            with self.subTest(size=MAX_MESSAGE + extra):
                type(self).inputs_tried += 1
                self.clear_inbound()
                body_size = MAX_MESSAGE + extra - len(header)
                body = line * (body_size // len(line))
                rest = body_size - len(body)
                body += b"r" * (rest - 2) + b"\r\n"
                self.assertEqual(len(header + body), MAX_MESSAGE + extra)
                session = self.smtp()
                session.send(b"RCPT TO:<alice@example.org>\r\nDATA\r\n")
                self.assertEqual(session.lines(2)[1], b"354 Start mail input; end with <CRLF>.<CRLF>")
                session.send(header + body + b".\r\n")
                self.assertEqual(session.line(), reply)
                session.send(b"NOOP\r\n")
                self.assertEqual(session.line(), b"250 Ok")
                session.close()
                self.assertEqual(len(self.stored()), 1 if extra == 0 else 0)
        self.clear_inbound()

    # --- POP3 ---------------------------------------------------------------

    def test_pop3_commands(self):
        with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
            client.sendmail("bob@remote.net", [ALICE], b"Subject: pop\r\n\r\nbody\r\n")
        login = b"USER alice\r\nPASS secret\r\n"
        logged_in = [b"+OK Password required", b"+OK Login OK"]
        invalid = b"-ERR Invalid Message Number"
        rows = [
            ("line of 16385 bytes", b"NOOP " + b"x" * (MAX_LINE - 4) + b"\r\n", [CLOSED]),
            ("NUL after the user name", b"USER alice\0\r\nPASS secret\r\nSTAT\r\n",
             [b"+OK Password required", b"-ERR Login failed", b"-ERR Please login first"]),
            ("NUL after the password", b"USER alice\r\nPASS secret\0\r\nSTAT\r\n",
             [b"+OK Password required", b"-ERR Login failed", b"-ERR Please login first"]),
            ("8-bit user name", b"USER \xe0lice\r\nPASS secret\r\n", [b"+OK Password required", b"-ERR Login failed"]),
            ("empty password", b"USER alice\r\nPASS\r\n", [b"+OK Password required", b"-ERR Login failed"]),
            ("RETR before login", b"RETR 1\r\n", [b"-ERR Please login first"]),
            ("RETR 0", login + b"RETR 0\r\n", logged_in + [invalid]),
            ("RETR -1", login + b"RETR -1\r\n", logged_in + [invalid]),
            ("RETR huge", login + b"RETR 99999999999999999999999\r\n", logged_in + [invalid]),
            # Control bytes around a parameter are trimmed, as blanks are.
            ("LIST with NUL", login + b"LIST 1\0\r\n", logged_in + [b"+OK 1 57"]),
            ("DELE beyond the last", login + b"DELE 2\r\n", logged_in + [invalid]),
            ("TOP with a negative count", login + b"TOP 1 -5\r\n", logged_in + [b"+OK", b"Subject: pop", b"."]),
        ]
        self.check_rows(110, rows, None)
        self.assertEqual(len(self.stored()), 1)  # nothing deleted by any row
        self.clear_inbound()

    def test_slow_clients_fill_the_connection_limit_and_the_server_recovers(self):
        for port, refusal, noop in ((25, b"421 Too many connections", b"250 Ok"),
                                    (110, b"-ERR Too many connections", b"+OK NOOP")):
            with self.subTest(port=port):
                type(self).inputs_tried += 257
                held = [Session(port) for _ in range(256)]
                try:
                    for session in held:  # each stuck in the middle of a command line
                        self.assertNotEqual(session.greeting, b"")
                        session.send(b"NO")
                    extra = Session(port)
                    self.assertEqual(extra.greeting, refusal + b"\r\n")
                    self.assertEqual(extra.line(), CLOSED)
                    extra.close()
                    for session in held:  # still served
                        session.send(b"OP\r\n")
                        self.assertEqual(session.line(), noop)
                finally:
                    for session in held:
                        session.close()

                def all_slots_free():
                    again = [Session(port) for _ in range(256)]
                    for session in again:
                        session.close()
                    return all(session.greeting not in (b"", refusal + b"\r\n") for session in again)
                mailwick_e2e.wait_for(all_slots_free, timeout=10, what="256 free slots again")

    # --- admin site and public web server -----------------------------------

    def request(self, method, target, body=None, headers=None, port=ADMIN_PORT):
        type(self).inputs_tried += 1
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        try:
            headers = dict(headers or {})
            if body is not None:
                headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
            connection.request(method, target, body=body, headers=headers)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def test_admin_site_escapes_every_shown_value(self):
        subject = "=?utf-8?B?" + base64.b64encode(MARKUP.encode()).decode() + "?="
        with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
            client.sendmail("bob@remote.net", [ALICE],
                            (f"From: \"{MARKUP}\" <bob@remote.net>\r\nTo: {ALICE}\r\nSubject: {subject}\r\n"
                             f"X-Evil: {MARKUP}\r\n\r\n{MARKUP}\r\n").encode())
            client.ehlo_or_helo_if_needed()
            # Markup in a refused recipient reaches the smtp log.
            client.mail("bob@remote.net")
            self.assertEqual(client.rcpt(f"<{MARKUP}@remote.test>")[0], 550)
        name = os.listdir(self.inbound)[0]
        pages = ["/mailin?account=" + urllib.parse.quote(ALICE),
                 "/mail?file=" + urllib.parse.quote(f"{ALICE}/inbound/{name}"),
                 "/log?log=smtp", "/accounts", "/editaccount?account=" + urllib.parse.quote(MARKUP),
                 "/mailin?account=" + urllib.parse.quote(MARKUP), "/mail?file=" + urllib.parse.quote(MARKUP)]
        for page in pages:
            with self.subTest(page=page):
                status, body = self.request("GET", page)
                self.assertEqual(status, 200)
                for markup in (b"<script", b"<b>x", b"<img"):
                    self.assertNotIn(markup, body)
        # The list shows the decoded subject, escaped after the decoding.
        status, body = self.request("GET", pages[0])
        self.assertEqual(body.count(ESCAPED.encode()), 2)
        self.clear_inbound()

    def settings_text(self):
        with open(self.mw.ini_path, "rb") as file:
            return file.read()

    def test_admin_site_refuses_cross_origin_changes(self):
        before = self.settings_text()
        change = urllib.parse.urlencode({"domain": "evil.test", "dnshost": "6.6.6.6"})
        delete = "/deleteaccount?account=alice"
        rows = [
            ("foreign Host", "GET", "/", None, {"Host": "evil.test:5689"}),
            ("rebound name", "GET", "/accounts", None, {"Host": "evil.test"}),
            ("foreign Origin", "POST", "/options", change, {"Origin": "http://evil.test"}),
            ("null Origin", "POST", "/options", change, {"Origin": "null"}),
            ("other port as Origin", "POST", "/options", change, {"Origin": "http://127.0.0.1:8080"}),
            ("foreign Referer", "POST", "/options", change, {"Referer": "http://evil.test/page"}),
            ("look-alike Referer", "POST", "/options", change, {"Referer": "http://127.0.0.1:5689.evil.test/"}),
            ("cross-site fetch", "POST", "/options", change, {"Sec-Fetch-Site": "cross-site"}),
            ("same-site fetch", "POST", "/newaccount", "username=eve&address=eve@example.org&password=x",
             {"Sec-Fetch-Site": "same-site"}),
            ("account deletion from elsewhere", "GET", delete, None, {"Referer": "http://evil.test/"}),
            ("message deletion from elsewhere", "POST", "/mail", "delete_email=on&filename=x",
             {"Origin": "https://evil.test"}),
        ]
        for name, method, target, body, headers in rows:
            with self.subTest(row=name):
                status, _ = self.request(method, target, body, headers)
                self.assertEqual(status, 403)
        self.assertEqual(self.settings_text(), before, "a refused request changed the settings")
        # The administrator's own page still may.
        status, _ = self.request("GET", "/", headers={"Host": "localhost:5689"})
        self.assertEqual(status, 200)
        status, _ = self.request("POST", "/", "deliver=now", {"Origin": "http://127.0.0.1:5689",
                                                              "Sec-Fetch-Site": "same-origin"})
        self.assertEqual(status, 200)

    def test_admin_site_paths_stay_inside_their_folders(self):
        with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.test", timeout=10) as client:
            client.sendmail("bob@remote.net", [ALICE], b"Subject: inside\r\n\r\nthe real message\r\n")
        victim = self.mw.write_file("victim.msg", "Subject: victim\r\n\r\nmust stay\r\n.\r\n")
        outside = os.path.join(self.mw.root, "outside.msg")
        with open(outside, "w") as file:
            file.write("Subject: outside\r\n\r\nmust stay\r\n.\r\n")
        # The site's own link works, so the refusals below mean something.
        status, body = self.request("GET", "/mail?file=" + urllib.parse.quote(f"{ALICE}/inbound/00001.msg"))
        self.assertIn(b"the real message", body)
        traversals = [
            f"{ALICE}/inbound/../../victim.msg", f"{ALICE}/inbound/../../mailwick.ini", "/relay/../victim.msg",
            "/spam/../../outside.msg", "../outside.msg", "victim.msg", outside, "/" + victim,
            f"{ALICE}/inbound/..%2f..%2fvictim.msg", f"{ALICE}/inbound/00001.msg/../../../victim.msg",
            f"{ALICE}/inbound/../../{ALICE}/inbound/00001.msg/..", f"{ALICE}/inbound/\0../../victim.msg",
            f"../{os.path.basename(self.mw.folder.rstrip('/'))}/victim.msg", "/etc/passwd", f"{ALICE}/../victim.msg",
            f"{ALICE.upper()}/inbound/../../victim.msg", "//relay/../../outside.msg",
        ]
        for value in traversals:
            with self.subTest(file=value):
                status, body = self.request("GET", "/mail?file=" + urllib.parse.quote(value))
                self.assertNotIn(b"must stay", body)
                self.assertNotIn(b"secret", body)
                self.assertNotIn(b"root:", body)
                form = urllib.parse.urlencode({"delete_email": "on", "filename": value, "page": f"{ALICE}/inbound/"})
                self.request("POST", "/mail", form, {"Origin": "http://127.0.0.1:5689"})
                self.assertTrue(os.path.exists(victim) and os.path.exists(outside))
        # The listing after a message action names its folder in "page".
        evil_inbound = os.path.join(self.mw.root, "evil", "inbound")
        os.makedirs(evil_inbound)
        with open(os.path.join(evil_inbound, "00001.msg"), "w") as file:
            file.write("Subject: must stay hidden\r\n\r\nbody\r\n.\r\n")
        for page in ("../evil/inbound/", self.mw.root + "/evil/inbound/", "/../../evil/outbound/",
                     f"{ALICE}/../../evil/inbound/"):
            with self.subTest(page=page):
                form = urllib.parse.urlencode({"delete_email": "off", "filename": "", "page": page})
                status, body = self.request("POST", "/mail", form, {"Origin": "http://127.0.0.1:5689"})
                self.assertNotIn(b"must stay", body)
        for target in ("/log?log=../mailwick.ini", "/log?log=" + urllib.parse.quote(victim),
                       "/mailin?account=..", "/mailin?account=" + urllib.parse.quote("../" + ALICE),
                       "/mailout?account=" + urllib.parse.quote(".."), "/mailin?account=%2e%2e%2f%2e%2e"):
            with self.subTest(page=target):
                status, body = self.request("GET", target)
                self.assertNotIn(b"must stay", body)
                self.assertNotIn(b"secret", body)
        self.assertEqual(len(self.stored()), 1)
        self.clear_inbound()
        os.remove(outside)

    def test_public_web_server_keeps_to_its_root(self):
        status, body = self.request("GET", "/index.html", port=WEB_PORT)
        self.assertEqual((status, body), (200, b"<p>public</p>"))
        for target in ("/../secret.txt", "/%2e%2e/secret.txt", "/sub/../../secret.txt", "/..%2fsecret.txt",
                       "/../mailwick.ini", "/./../secret.txt", "/..\\secret.txt", "//../secret.txt"):
            with self.subTest(target=target):
                status, body = self.request("GET", target, port=WEB_PORT)
                self.assertEqual((status, body), (200, b"Requested file not found."))


if __name__ == "__main__":
    mailwick_e2e.main()

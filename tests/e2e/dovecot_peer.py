"""A real Dovecot POP3 server (Debian's dovecot-pop3d) in a temporary folder,
for the uplink tests and the POP3 benchmark.

Each user has a passwd-file entry and a maildir. Dovecot serves no mail as
root, so the maildirs belong to "nobody" and Dovecot runs only where uid 0 is
the machine's real root (not a user namespace's).
"""

import os
import shutil
import subprocess
import tempfile

from mailwick_e2e import wait_for_port

MAIL_UID = 65534


def real_root():
    """True when uid 0 here is the machine's root, not a mapped user namespace root."""
    try:
        with open("/proc/self/uid_map") as uid_map:
            return uid_map.read().split()[:3] == ["0", "0", "4294967295"]
    except OSError:
        return False


class DovecotPop3:
    def __init__(self, users, host, port, prefix="mailwick-dovecot-"):
        """`users`: user name -> password."""
        self.host, self.port = host, port
        self.root = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.root, 0o755)  # the auth process runs as the dovecot user
        with open(os.path.join(self.root, "passwd"), "w") as passwd:
            for user, password in users.items():
                passwd.write(f"{user}:{{PLAIN}}{password}::::::\n")
        for user in users:
            self.empty_maildir(user)
        self.config = os.path.join(self.root, "dovecot.conf")
        with open(self.config, "w") as config:
            config.write(f"""base_dir = {self.root}/run
state_dir = {self.root}/state
log_path = {self.root}/dovecot.log
protocols = pop3
listen = {host}
service pop3-login {{
  inet_listener pop3 {{
    port = {port}
  }}
}}
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:{self.root}/mail/%u
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {self.root}/passwd
}}
userdb {{
  driver = static
  args = uid={MAIL_UID} gid={MAIL_UID} home={self.root}/mail/%u
}}
""")
        self.process = None
        self.serial = 0

    def maildir(self, user):
        return os.path.join(self.root, "mail", user)

    def empty_maildir(self, user):
        """A new, empty maildir: no index left over, so the next login reads every file."""
        if os.path.isdir(self.maildir(user)):
            shutil.rmtree(self.maildir(user))
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.maildir(user), sub))

    def deliver(self, user, text):
        """Puts a message (LF line ends, as maildir keeps them) into the user's new/ folder."""
        self.serial += 1
        path = os.path.join(self.maildir(user), "new", f"{1700000000 + self.serial}.M{self.serial}P1.test")
        with open(path, "w", newline="") as message:
            message.write(text)

    def mailbox(self, user):
        folder = self.maildir(user)
        return sorted(os.listdir(os.path.join(folder, "new")) + os.listdir(os.path.join(folder, "cur")))

    def hand_mail_to_owner(self):
        """Gives every maildir and message to the user Dovecot serves them as."""
        for folder, _, files in os.walk(os.path.join(self.root, "mail")):
            os.chown(folder, MAIL_UID, MAIL_UID)
            for name in files:
                os.chown(os.path.join(folder, name), MAIL_UID, MAIL_UID)

    def start(self):
        self.hand_mail_to_owner()
        self.process = subprocess.Popen(["dovecot", "-F", "-c", self.config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.host)

    def log(self):
        try:
            with open(os.path.join(self.root, "dovecot.log")) as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def close(self):
        if self.process:
            self.process.terminate()
            self.process.wait(30)
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

"""Runs the real Mailwick executable for end-to-end tests.

Every test script starts with `mailwick_e2e.main()` (or calls
`enter_network_namespace()` itself before its tests): the script then runs in a
network namespace of its own, where only loopback exists, the privileged ports
are free and nothing leaves the machine. It has a mount namespace of its own
too, so a test may lay its own files over system ones (`private_hosts`).

    import mailwick_e2e
    from mailwick_e2e import Mailwick

    class SomeTest(unittest.TestCase):
        def test_something(self):
            with Mailwick(ini={"general": {"domain": "example.org"}}) as mw:
                mw.start(ports=(25,))          # returns once port 25 accepts
                ...talk to 127.0.0.1:25...
                status, stderr = mw.stop()     # SIGTERM, then wait for the exit
                self.assertEqual(status, 0)
                lines = mw.read_log("smtp")

    if __name__ == "__main__":
        mailwick_e2e.main()

The executable is $MAILWICK_EXE (CTest sets it), copied into a fresh program
folder in a temporary directory together with the settings file; its
XDG_CONFIG_HOME and HOME point into the same directory. Set
MAILWICK_E2E_KEEP=1 to keep the directory for a look after a failure.
"""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

_NAMESPACE_MARK = "MAILWICK_E2E_NETNS"
DEFAULT_TIMEOUT = float(os.environ.get("MAILWICK_E2E_TIMEOUT", "30"))
LOG_NAMES = ("local", "delivery", "retrieval", "pop", "smtp", "web")
ADMIN_PORT = 5689


def enter_network_namespace(mount_namespace=True):
    """Re-runs this script inside `unshare --net --mount` (once) with loopback up.

    The mount namespace is always private, so what a test mounts there (a
    hosts file, a small tmpfs for a full disk) stays inside and vanishes with
    it; `mount_namespace` is kept for callers that name it."""
    del mount_namespace
    if os.environ.get(_NAMESPACE_MARK) != "1":
        command = ["unshare", "--net", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            command.append("--map-root-user")
        command += ["--", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
        env = dict(os.environ)
        env[_NAMESPACE_MARK] = "1"
        sys.stdout.flush()
        sys.stderr.flush()
        os.execvpe("unshare", command, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


@contextlib.contextmanager
def private_hosts(entries):
    """Lays a hosts file with `entries` ({name: address}) over /etc/hosts for
    this namespace alone while the block runs, so the platform resolver finds
    the tests' host names."""
    with tempfile.NamedTemporaryFile("w", prefix="mailwick-e2e-hosts-") as file:
        file.write("127.0.0.1 localhost\n")
        for name, address in entries.items():
            file.write(f"{address} {name}\n")
        file.flush()
        subprocess.run(["mount", "--bind", file.name, "/etc/hosts"], check=True)
        try:
            yield
        finally:
            subprocess.run(["umount", "/etc/hosts"], check=True)


def main(mount_namespace=True):
    """Enters the namespace, then runs the script's unittest cases."""
    enter_network_namespace(mount_namespace)
    unittest.main(verbosity=2)


def wait_for(condition, timeout=DEFAULT_TIMEOUT, what="condition", interval=0.01):
    """Polls `condition()` until it returns a true value (which is returned) or the deadline passes."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


def port_accepts(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


def wait_for_port(port, host="127.0.0.1", timeout=DEFAULT_TIMEOUT):
    wait_for(lambda: port_accepts(port, host), timeout, f"{host}:{port} to accept")


def format_ini(sections):
    """{"general": {"debug": True}, "clients": {"client0": "a@b;;0;a;pw"}} -> INI text with CR LF.

    Booleans are written as 1 and 0, as Mailwick itself writes them."""
    lines = []
    for section, values in sections.items():
        lines.append(f"[{section}]")
        for key, value in values.items():
            if isinstance(value, bool):
                value = int(value)
            lines.append(f"{key}={value}")
    return "".join(line + "\r\n" for line in lines)


class Mailwick:
    """One Mailwick process in a temporary program folder of its own.

    folder_name: name of the program folder (spaces allowed, to test quoting).
    exe_name:    name of the copied executable; the settings file is named after it.
    ini:         settings as a dict for format_ini() or as the file's text.
    fake_opener: put an `xdg-open` in PATH that records what it is asked to open
                 (read it with opened()).
    env:         more environment variables for the process.
    """

    def __init__(self, ini=None, folder_name="program", exe_name="mailwick", fake_opener=False, env=None):
        self.exe = os.environ.get("MAILWICK_EXE")
        if not self.exe:
            raise RuntimeError("MAILWICK_EXE is not set")
        self.root = tempfile.mkdtemp(prefix="mailwick-e2e-")
        self.folder = os.path.join(self.root, folder_name) + "/"
        os.makedirs(self.folder)
        self.exe_path = os.path.join(self.folder, exe_name)
        shutil.copy2(self.exe, self.exe_path)
        base = exe_name.rsplit(".", 1)[0] if "." in exe_name[1:] else exe_name
        self.ini_path = os.path.join(self.folder, base + ".ini")
        self.config_home = os.path.join(self.root, "config")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.opened_path = os.path.join(self.root, "opened.txt")
        self.env = dict(os.environ)
        self.env.update({"XDG_CONFIG_HOME": self.config_home, "HOME": self.home})
        if fake_opener:
            bin_folder = os.path.join(self.root, "bin")
            os.makedirs(bin_folder)
            opener = os.path.join(bin_folder, "xdg-open")
            with open(opener, "w") as script:
                script.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_path}"\n')
            os.chmod(opener, 0o755)
            self.env["PATH"] = bin_folder + ":" + self.env.get("PATH", "/usr/bin:/bin")
        if env:
            self.env.update(env)
        self.process = None
        self._stderr_file = None
        if ini is not None:
            self.write_ini(ini)

    # --- set-up -------------------------------------------------------------

    def write_ini(self, ini):
        text = ini if isinstance(ini, str) else format_ini(ini)
        with open(self.ini_path, "w", newline="") as file:
            file.write(text)

    def write_file(self, relative_path, content, mode="w"):
        path = os.path.join(self.folder, relative_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, mode, **({"newline": ""} if "b" not in mode else {})) as file:
            file.write(content)
        return path

    # --- running ------------------------------------------------------------

    def start(self, ports=(), timeout=DEFAULT_TIMEOUT):
        """Starts the process and returns once it handles signals (so a stop is
        orderly) and every port in `ports` accepts connections."""
        self._open_stderr()
        self.process = subprocess.Popen([self.exe_path], cwd=self.root, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self._stderr_file)
        self.wait_ready(ports, timeout)
        return self

    def _open_stderr(self):
        # Appended to across restarts, so nothing an earlier run wrote is lost.
        if self._stderr_file:
            self._stderr_file.close()
        self._stderr_file = open(self.stderr_path, "ab")

    def wait_ready(self, ports=(), timeout=DEFAULT_TIMEOUT):
        def ready():
            if self.process.poll() is not None:
                raise RuntimeError(f"Mailwick ended with status {self.process.returncode}: {self.stderr()!r}")
            # Every signal the program handles, not only the first one set up: a
            # SIGUSR1 that comes before its handler would end the process.
            handled = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2)
            return all(self._catches(number) for number in handled) and all(port_accepts(port) for port in ports)
        wait_for(ready, timeout, "Mailwick to be ready")

    def _catches(self, signal_number):
        try:
            with open(f"/proc/{self.process.pid}/status") as status:
                for line in status:
                    if line.startswith("SigCgt:"):
                        return bool(int(line.split()[1], 16) & (1 << (signal_number - 1)))
        except OSError:
            pass
        return False

    @property
    def pid(self):
        return self.process.pid

    def send_signal(self, signal_number):
        self.process.send_signal(signal_number)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the process to end; returns (exit status, stderr text).
        The status is negative when a signal ended it."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        return self.process.returncode, self.stderr()

    def stop(self, signal_number=signal.SIGTERM, timeout=DEFAULT_TIMEOUT):
        """Asks for an orderly quit; returns (exit status, stderr text)."""
        self.send_signal(signal_number)
        return self.wait_exit(timeout)

    def run_to_exit(self, timeout=DEFAULT_TIMEOUT):
        """Starts the process and waits for it to end by itself (a failed start)."""
        self._open_stderr()
        self.process = subprocess.Popen([self.exe_path], cwd=self.root, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self._stderr_file)
        return self.wait_exit(timeout)

    def stderr(self):
        if self._stderr_file:
            self._stderr_file.flush()
        try:
            with open(self.stderr_path, "rb") as file:
                return file.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def children(self):
        """(pid, state letter) of every process whose parent is Mailwick."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.process.pid:
                found.append((int(entry), fields[0]))
        return found

    # --- results ------------------------------------------------------------

    def log_path(self, name):
        return os.path.join(self.folder, "logs", name + ".log")

    def read_log(self, name):
        """The lines of a log file (CR LF removed); [] when it does not exist."""
        try:
            with open(self.log_path(name), "rb") as file:
                data = file.read().decode("latin-1")
        except FileNotFoundError:
            return []
        lines = data.split("\r\n")
        if lines and lines[-1] == "":
            lines.pop()
        return lines

    @staticmethod
    def log_text(line):
        """The event text of a log line: what follows the first " : "."""
        return line.split(" : ", 1)[1] if " : " in line else line

    def autostart_path(self):
        return os.path.join(self.config_home, "autostart", "Mailwick.desktop")

    def read_autostart(self):
        """The autostart entry's keys and values (values as written, escapes kept)."""
        entry = {}
        with open(self.autostart_path()) as file:
            for line in file.read().splitlines():
                if "=" in line and not line.startswith("["):
                    key, value = line.split("=", 1)
                    entry[key] = value
        return entry

    def opened(self):
        """What the fake xdg-open was asked to open, in order."""
        try:
            with open(self.opened_path) as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []

    def sanitizer_reports(self):
        """The sanitizer reports (ThreadSanitizer, AddressSanitizer, ...) on stderr."""
        return [line for line in self.stderr().splitlines()
                if line.startswith("WARNING: ThreadSanitizer") or "ERROR: AddressSanitizer" in line
                or "ERROR: LeakSanitizer" in line or "runtime error:" in line]

    # --- clean-up -----------------------------------------------------------

    def close(self, raise_on_reports=True):
        """Ends the process and removes the folder; sanitizer reports on its
        stderr fail the test (the folder then stays for a look)."""
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        reports = self.sanitizer_reports() if self.process else []
        if self._stderr_file:
            self._stderr_file.close()
            self._stderr_file = None
        # A run with reports keeps its folder, stderr included, for a look.
        if os.environ.get("MAILWICK_E2E_KEEP") != "1" and not reports:
            shutil.rmtree(self.root, ignore_errors=True)
        if reports and raise_on_reports:
            raise AssertionError(f"sanitizer reports in {self.stderr_path}: {reports[:5]}")

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *exc):
        self.close(raise_on_reports=exc_type is None)  # never hide the test's own failure
        return False

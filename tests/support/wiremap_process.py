"""The wiremap binary started as a user would, for black-box tests.

Each Wiremap runs in a fresh working directory that holds a small page (templates/index.html)
and static/ files, over a clean environment (no proxy or trust variables unless given). Its
standard output and error go to files, not pipes, so a chatty run never blocks on a full pipe
and a test can read the log while the process runs:

    w = Wiremap({"NETBOX_URL": standin.url, "NETBOX_TOKEN": standin.token,
                 "SSL_CERT_FILE": standin.ca_path}).start()  # once it holds port 5000
    status, body = w.get("/api/data")
    w.wait_for_output(b"Failed to get devices: ")
    out, err = w.stop()

WIREMAP_BINARY names the binary (ctest sets it).
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

BINARY = os.environ.get("WIREMAP_BINARY", "")
ADDRESS = ("127.0.0.1", 5000)
BASE = "http://127.0.0.1:5000"

# Variables a test environment may carry that would change where the binary connects or whom
# it trusts; a test sets the ones it wants.
CLEARED_VARIABLES = ("HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "HTTP_PROXY",
                     "http_proxy", "ALL_PROXY", "all_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR",
                     "NETBOX_URL", "NETBOX_TOKEN")

PAGE = b"<!DOCTYPE html>\n<html><head><title>wiremap</title></head><body>graph</body></html>\n"
STATIC_FILES = {"app.css": b"body { margin: 0; }\n", "js/app.js": b"console.log('up');\n"}


def port_is_free():
    # As the binary binds: with SO_REUSEADDR, so that connections of an earlier run lingering
    # in TIME_WAIT do not count as a holder.
    probe = socket.socket()
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind(ADDRESS)
        return True
    except OSError:
        return False
    finally:
        probe.close()


def wait_for_free_port(seconds=60):
    """Another test may still be letting go of port 5000."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if port_is_free():
            return True
        time.sleep(0.2)
    return False


def http_get(path, timeout=30, method="GET"):
    """(status, body, seconds taken) of one request on a fresh connection."""
    started = time.monotonic()
    request = urllib.request.Request(BASE + path, method=method)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.status, reply.read(), time.monotonic() - started
    except urllib.error.HTTPError as e:
        return e.code, e.read(), time.monotonic() - started


def exchange(data, timeout=10):
    """Sends raw bytes on a fresh connection and reads until the server closes it (or `timeout`
    passes without a byte); returns what arrived."""
    with socket.create_connection(ADDRESS, timeout=timeout) as s:
        s.sendall(data)
        reply = b""
        try:
            while chunk := s.recv(65536):
                reply += chunk
        except (TimeoutError, ConnectionResetError):
            pass
        return reply


class Wiremap:
    def __init__(self, env, static_files=None):
        if not BINARY:
            raise RuntimeError("WIREMAP_BINARY is not set")
        self.cwd = tempfile.mkdtemp(prefix="wiremap-")
        os.makedirs(os.path.join(self.cwd, "templates"))
        with open(os.path.join(self.cwd, "templates", "index.html"), "wb") as f:
            f.write(PAGE)
        for name, content in {**STATIC_FILES, **(static_files or {})}.items():
            path = os.path.join(self.cwd, "static", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        base = {k: v for k, v in os.environ.items() if k not in CLEARED_VARIABLES}
        self.env = dict(base, **{k: v for k, v in env.items() if v is not None})
        self.process = None
        self._out_path = os.path.join(self.cwd, "stdout")
        self._err_path = os.path.join(self.cwd, "stderr")

    def get(self, path="/api/data", timeout=60):
        """(status, body) of one request on a fresh connection."""
        status, body, _ = http_get(path, timeout=timeout)
        return status, body

    def static_path(self, name):
        return os.path.join(self.cwd, "static", name)

    def start(self, seconds=120):
        """Starts the binary and waits until it is the one listening on port 5000. Other runs
        on this machine may hold the port for a while: a start that loses the port (exit
        status 2) is retried until `seconds` have passed."""
        deadline = time.monotonic() + seconds
        while True:
            wait_for_free_port(max(1, deadline - time.monotonic()))
            with open(self._out_path, "wb") as out, open(self._err_path, "wb") as err:
                self.process = subprocess.Popen([BINARY], cwd=self.cwd, env=self.env,
                                                stdin=subprocess.DEVNULL, stdout=out,
                                                stderr=err)
            if self._wait_until_listening(min(20, max(1, deadline - time.monotonic()))):
                return self
            if self.process.returncode != 2 or time.monotonic() > deadline:
                raise AssertionError(f"wiremap did not start (exit {self.process.returncode}): "
                                     + self.stderr().decode(errors="replace"))

    def run(self, seconds=20):
        """For settings refused at start: runs the binary to its end; (exit status, stdout,
        stderr). The working directory is removed."""
        with open(self._out_path, "wb") as out, open(self._err_path, "wb") as err:
            self.process = subprocess.Popen([BINARY], cwd=self.cwd, env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            pass  # still running: stop() ends it, and the status shows it was not refused
        status = self.process.poll()
        out, err = self.stop()
        return status, out, err

    def _wait_until_listening(self, seconds):
        """True once this process holds the listener; False if it exited."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if self._holds_listener():
                return True
            time.sleep(0.02)
        self.process.kill()
        self.process.wait()
        return False

    def _holds_listener(self):
        return self._holds_socket(lambda remote, state: state == "0A")  # LISTEN

    def holds_connection_from(self, client_port):
        """True while the process still has its end of the connection from `client_port` open
        (a socket it has closed may linger in the kernel, but no longer in its descriptors)."""
        remote = f"0100007F:{client_port:04X}"
        return self._holds_socket(lambda r, state: r == remote)

    def _holds_socket(self, wanted):
        # /proc/net/tcp names the inode of each socket on 127.0.0.1:5000; /proc/<pid>/fd says
        # whether it is ours.
        inodes = set()
        with open("/proc/net/tcp") as table:
            for row in table.readlines()[1:]:
                fields = row.split()
                if fields[1] == "0100007F:1388" and wanted(fields[2], fields[3]):
                    inodes.add(f"socket:[{fields[9]}]")
        if not inodes:
            return False
        fd_dir = f"/proc/{self.process.pid}/fd"
        try:
            descriptors = os.listdir(fd_dir)
        except OSError:
            return False  # the process is gone
        for fd in descriptors:
            try:
                if os.readlink(os.path.join(fd_dir, fd)) in inodes:
                    return True
            except OSError:
                pass  # closed since the listing: another connection ended meanwhile
        return False

    def open_descriptors(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def stdout(self):
        with open(self._out_path, "rb") as f:
            return f.read()

    def stderr(self):
        with open(self._err_path, "rb") as f:
            return f.read()

    def wait_for_output(self, text, seconds=10, after=0):
        """Waits until stdout holds `text` past byte `after`; returns stdout (or raises)."""
        deadline = time.monotonic() + seconds
        while True:
            out = self.stdout()
            if text in out[after:]:
                return out
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} not in stdout: {out[after:]!r}")
            time.sleep(0.05)

    def pid(self):
        return self.process.pid

    def stop(self):
        """Ends the process; returns (stdout, stderr) and removes the working directory."""
        out = err = b""
        if self.process is not None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            out, err = self.stdout(), self.stderr()
        shutil.rmtree(self.cwd, ignore_errors=True)
        return out, err


class AgainstStandIn:
    """A TestCase mixin for a class that holds a stand-in NetBox as `standin`: each test starts
    with the stand-in reset, start() runs the binary against it, and every run still going is
    stopped when the test ends."""

    def setUp(self):
        super().setUp()
        self.standin.reset()
        self.running = []

    def tearDown(self):
        for w in self.running:
            w.stop()
        super().tearDown()

    def start(self, **env):
        settings = {"NETBOX_URL": self.standin.url, "NETBOX_TOKEN": self.standin.token,
                    "SSL_CERT_FILE": self.standin.ca_path}
        settings.update(env)
        w = Wiremap(settings).start()
        self.running.append(w)
        return w

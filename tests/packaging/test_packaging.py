"""The deployment as a user gets it: the systemd unit as systemd reads it, and the tree that
`cmake --install` (and so the Debian package) lays down, served by the installed binary."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from wiremap_process import ADDRESS, port_is_free

BINARY = os.environ["WIREMAP_BINARY"]
SOURCE = os.environ["WIREMAP_SOURCE_DIR"]
BUILD = os.environ["WIREMAP_BUILD_DIR"]
UNIT = os.path.join(SOURCE, "deploy", "wiremap.service")
# Settings that let the binary start; nothing here reaches NetBox.
SETTINGS = {"NETBOX_URL": "https://127.0.0.1:1",
            "NETBOX_TOKEN": "0123456789abcdef0123456789abcdef01234567"}


def unit_directives(text):
    """The unit's KEY=value lines as a dict of lists (a key may repeat)."""
    found = {}
    for line in text.splitlines():
        match = re.match(r"^([A-Za-z]+)=(.*)$", line)
        if match:
            found.setdefault(match[1], []).append(match[2])
    return found


def verify_unit(text, directory):
    """systemd-analyze verify on `text` as wiremap.service; returns (status, complaints)."""
    path = os.path.join(directory, "wiremap.service")
    with open(path, "w") as unit:
        unit.write(text)
    run = subprocess.run(["systemd-analyze", "verify", path], capture_output=True, text=True,
                         timeout=60)
    # Unknown or misspelt directives are only warnings (status 0): any line about the unit counts.
    complaints = [line for line in (run.stdout + run.stderr).splitlines()
                  if "wiremap.service" in line]
    return run.returncode, complaints


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def accepts():
    try:
        socket.create_connection(ADDRESS, timeout=1).close()
        return True
    except OSError:
        return False


def get(path):
    with urllib.request.urlopen(f"http://127.0.0.1:5000{path}", timeout=20) as reply:
        return reply.status, reply.headers.get("Content-Type", ""), reply.read()


class Unit(unittest.TestCase):
    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_unit_verify(self):
        with open(UNIT) as unit:
            text = unit.read()
        # verify insists that ExecStart names an executable: point it at the built binary.
        self.assertIn("\nExecStart=/usr/bin/wiremap\n", text)
        text = text.replace("\nExecStart=/usr/bin/wiremap\n", f"\nExecStart={BINARY}\n")
        with tempfile.TemporaryDirectory() as directory:
            status, complaints = verify_unit(text, directory)
            self.assertEqual((status, complaints), (0, []))

            # The check itself must be able to fail here: a misspelt directive is reported.
            status, complaints = verify_unit(
                text.replace("ProtectSystem=", "ProtectSistem="), directory)
            self.assertTrue(any("ProtectSistem" in line for line in complaints), complaints)


class InstalledTree(unittest.TestCase):
    def install(self, prefix):
        return subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                              capture_output=True, text=True, timeout=120)

    def test_install_layout(self):
        with tempfile.TemporaryDirectory() as prefix:
            run = self.install(prefix)
            vendor = os.path.join(SOURCE, "static", "vendor", "cytoscape", "cytoscape.min.js")
            if not os.path.exists(vendor):
                # A tree without the page's libraries must not install as if it were whole.
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("run scripts/build-page", run.stdout + run.stderr)
                return
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

            data = os.path.join(prefix, "share", "wiremap")
            for path in ["bin/wiremap", "share/wiremap/templates/index.html",
                         "share/wiremap/static/vendor/cytoscape/cytoscape.min.js",
                         "share/wiremap/static/vendor/cytoscape/LICENSE",
                         "share/wiremap/wiremap.env.sample", "share/doc/wiremap/README.md",
                         "share/doc/wiremap/wiremap.env.sample",
                         "share/doc/wiremap/nginx-wiremap.conf",
                         "lib/systemd/system/wiremap.service"]:
                self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
            leftovers = [os.path.join(d, n) for d, dirs, files in os.walk(data)
                         for n in dirs + files if n.startswith(".") or n == "vendor.old"]
            self.assertEqual(leftovers, [])

            # The installed unit names the installed paths, whatever the prefix.
            with open(os.path.join(prefix, "lib/systemd/system/wiremap.service")) as unit:
                directives = unit_directives(unit.read())
            self.assertEqual(directives["ExecStart"], [os.path.join(prefix, "bin/wiremap")])
            self.assertEqual(directives["WorkingDirectory"], [data])
            self.assertEqual(directives["Documentation"],
                             [f"file://{prefix}/share/doc/wiremap/README.md"])
            self.assertEqual(directives["EnvironmentFile"], ["/etc/wiremap/wiremap.env"])

            self.serve_from(os.path.join(prefix, "bin", "wiremap"), data)

    def serve_from(self, binary, directory):
        """The installed binary, started where the unit starts it, serves the page and assets."""
        self.assertTrue(wait_until(port_is_free, 120), "port 5000 stays busy")
        process = subprocess.Popen([binary], cwd=directory, env=dict(os.environ, **SETTINGS),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            self.assertTrue(wait_until(accepts, 20), "the installed binary does not listen")
            status, content_type, body = get("/")
            self.assertEqual(status, 200)
            self.assertTrue(content_type.startswith("text/html"), content_type)
            self.assertIn(b"/static/", body)
            status, _, body = get("/static/vendor/cytoscape/cytoscape.min.js")
            self.assertEqual(status, 200)
            with open(os.path.join(SOURCE, "static/vendor/cytoscape/cytoscape.min.js"), "rb") as f:
                self.assertEqual(body, f.read())
        finally:
            process.terminate()
            process.wait(timeout=20)


if __name__ == "__main__":
    unittest.main()

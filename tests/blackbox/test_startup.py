"""Start-up of the real binary: the listener on 127.0.0.1:5000, and the failed start."""
import os
import signal
import socket
import subprocess
import time
import unittest

from wiremap_process import ADDRESS, wait_for_free_port

BINARY = os.environ["WIREMAP_BINARY"]
# Settings that let the binary start; nothing here reaches NetBox.
ENV = dict(os.environ,
           NETBOX_URL="https://127.0.0.1:1",
           NETBOX_TOKEN="0123456789abcdef0123456789abcdef01234567")


def bound_socket():
    """A socket bound to the address as a server binds it: connections of earlier tests that
    linger in TIME_WAIT do not make the port busy."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind(ADDRESS)
    except OSError:
        sock.close()
        raise
    return sock


def start(cwd):
    return subprocess.Popen([BINARY], cwd=cwd, env=ENV, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


class Startup(unittest.TestCase):
    def setUp(self):
        self.cwd = os.environ.get("WIREMAP_SOURCE_DIR", os.getcwd())

    def test_busy_port_panics_with_exit_status_2(self):
        holder = None
        try:
            try:
                holder = bound_socket()
                holder.listen()
            except OSError:
                pass  # someone else holds it: just as busy for the binary
            process = start(self.cwd)
            try:
                out, err = process.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()  # it must not outlive the test and hold the port
                process.communicate()
                raise
        finally:
            if holder:
                holder.close()
        self.assertEqual(process.returncode, 2)
        self.assertEqual(out, b"")
        self.assertTrue(
            err.startswith(b"panic: listen tcp 127.0.0.1:5000: bind: address already in use\n"),
            err)
        self.assertNotIn(ENV["NETBOX_TOKEN"].encode(), err)

    def test_serves_on_loopback_and_writes_nothing_at_start(self):
        if not wait_for_free_port():
            self.skipTest("port 5000 stayed busy")
        process = start(self.cwd)
        try:
            reply = self.request_when_up(process, b"OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply)
            self.assertIn(b"\r\nConnection: close\r\n", reply)
            self.assertIsNone(process.poll())
        finally:
            process.send_signal(signal.SIGTERM)
            out, err = process.communicate(timeout=20)
        self.assertEqual(out, b"")  # the first line comes with the first routed request
        self.assertEqual(err, b"")
        self.assertEqual(process.returncode, -signal.SIGTERM)  # no handling of its own

    def request_when_up(self, process, request):
        deadline = time.monotonic() + 20
        while True:
            if process.poll() is not None:
                _, err = process.communicate()
                if process.returncode == 2 and b"address already in use" in err:
                    self.skipTest("another run took port 5000 first")
                self.fail(f"exited with {process.returncode}: {err!r}")
            try:
                with socket.create_connection(ADDRESS, timeout=5) as connection:
                    connection.sendall(request)
                    reply = b""
                    while chunk := connection.recv(65536):
                        reply += chunk
                    return reply
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()

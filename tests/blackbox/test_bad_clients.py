"""The real binary facing clients that misbehave: broken requests are refused and their
connection closed; slow, silent and stalled clients are cut off within the server's time-outs
and cost nobody else anything; pipelined requests are answered in order.

The server's limits are its defaults (src/http/http.hpp, Limits): 64 KiB of request head, 10 s
to read a head, 30 s for a stalled write, 8192 connections."""
import os
import resource
import select
import socket
import threading
import time
import unittest

from wiremap_process import ADDRESS, Wiremap, exchange, http_get

READ_HEADER_TIMEOUT = 10
WRITE_STALL_TIMEOUT = 30
SLACK = 4
FAST = 0.1  # seconds an ordinary request may take while bad clients keep the server busy
BIG = 64 << 20
ENV = {"NETBOX_URL": "https://127.0.0.1:1",  # nothing listens: /api/data fails fast
       "NETBOX_TOKEN": "0123456789abcdef0123456789abcdef01234567"}


def status_line(reply):
    return reply.split(b"\r\n", 1)[0]


def read_reply(s, buffered=b"", head_only=False):
    """One reply with a Content-Length from `s`: (head, body, rest of the buffer). The reply to
    a HEAD request carries the Content-Length a GET would get, and no body."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed inside a head: {data!r}")
        data += chunk
    head, data = data.split(b"\r\n\r\n", 1)
    fields = {k.strip().lower(): v.strip() for k, _, v in
              (line.partition(b":") for line in head.split(b"\r\n")[1:])}
    length = 0 if head_only else int(fields[b"content-length"])
    while len(data) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise AssertionError("connection closed inside a body")
        data += chunk
    return head, data[:length], data[length:]


class BadClients(unittest.TestCase):
    def setUp(self):
        self.w = Wiremap(ENV)
        with open(self.w.static_path("big.bin"), "wb") as f:
            f.truncate(BIG)  # sparse: 64 MiB of zeros without writing them
        self.w.start()

    def tearDown(self):
        out, err = self.w.stop()
        self.assertNotIn(ENV["NETBOX_TOKEN"].encode(), out + err)

    def assert_served_promptly(self):
        for path in ("/", "/static/app.css"):
            status, _, took = http_get(path, timeout=5)
            self.assertEqual(status, 200, path)
            self.assertLess(took, FAST, path)

    def test_broken_requests_are_refused_and_closed(self):
        huge = b"X-Filler: " + b"a" * (70 * 1024) + b"\r\n"
        cases = [
            ("head over 64 KiB", b"GET / HTTP/1.1\r\nHost: t\r\n" + huge + b"\r\n", b"431"),
            ("one header line over 64 KiB, never finished", b"GET / HTTP/1.1\r\n" + huge[:-2],
             b"431"),
            ("request line without target and version", b"GET\r\n\r\n", b"400"),
            ("request line of garbage", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",
             b"400"),
            ("space inside the target", b"GET /a b HTTP/1.1\r\nHost: t\r\n\r\n", b"400"),
            ("percent-escape with non-hex digits", b"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n",
             b"400"),
            ("percent-escape cut short at the end", b"GET /static/a% HTTP/1.1\r\nHost: t\r\n\r\n",
             b"400"),
            ("percent-escape with one digit", b"GET /static/%4 HTTP/1.1\r\nHost: t\r\n\r\n",
             b"400"),
            ("HTTP/1.1 without Host", b"GET / HTTP/1.1\r\n\r\n", b"400"),
        ]
        for why, request, status in cases:
            with self.subTest(why):
                started = time.monotonic()
                # A request, then one that would be served on a kept-alive connection: the
                # server must close instead of reading on.
                reply = exchange(request + b"GET /static/app.css HTTP/1.1\r\nHost: t\r\n\r\n",
                                 timeout=READ_HEADER_TIMEOUT + SLACK)
                self.assertLess(time.monotonic() - started, 2, "connection not closed")
                self.assertTrue(status_line(reply).startswith(b"HTTP/1.1 " + status), reply[:200])
                self.assertIn(b"\r\nConnection: close\r\n", reply)
                self.assertEqual(reply.count(b"HTTP/1.1 "), 1, reply[:400])
                self.assertTrue(self.w.alive())
        self.assertEqual(self.w.stdout(), b"")  # no handler ran for any of them
        self.assert_served_promptly()

    def test_pipelined_requests_are_answered_in_order(self):
        with open(self.w.static_path("app.css"), "rb") as f:
            css = f.read()
        requests = [
            (b"GET /static/app.css HTTP/1.1\r\nHost: t\r\n\r\n", b"200", css),
            (b"GET /api/data HTTP/1.1\r\nHost: t\r\n\r\n", b"500", b""),
            (b"HEAD / HTTP/1.1\r\nHost: t\r\n\r\n", b"200", b""),
            (b"POST /static/js/app.js HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello",
             b"200", b"console.log('up');\n"),
            (b"GET /static/nothing-here HTTP/1.1\r\nHost: t\r\n\r\n", b"404", None),
            (b"GET / HTTP/1.1\r\nHost: t\r\n\r\n", b"200", None),
        ]
        with socket.create_connection(ADDRESS, timeout=10) as s:
            s.sendall(b"".join(r for r, _, _ in requests))
            rest = b""
            for request, status, body in requests:
                with self.subTest(request.split(b"\r\n")[0]):
                    head, got, rest = read_reply(s, rest, request.startswith(b"HEAD "))
                    self.assertTrue(status_line(head).startswith(b"HTTP/1.1 " + status), head)
                    if body is not None:
                        self.assertEqual(got, body)
        self.assertEqual(rest, b"")
        self.assertEqual(self.w.stdout(),
                         b"Serving static file\nServing API route\nFailed to get devices: GET "
                         b"https://127.0.0.1:1/api/dcim/devices: connect: connection refused\n"
                         b"Serving main root\nServing static file\nServing static file\n"
                         b"Serving main root\n")

    def test_slow_clients_are_cut_off_and_cost_others_nothing(self):
        """Both at once: a head sent a byte a second, and a reader that stops taking a 64 MiB
        file. Each is dropped near its time-out; ordinary requests stay fast throughout."""
        results = {}

        def slow_head():
            with socket.create_connection(ADDRESS, timeout=60) as s:
                started = time.monotonic()
                request = b"GET / HTTP/1.1\r\nHost: t\r\nX-Slow: " + b"a" * 60
                try:
                    for byte in request:
                        s.sendall(bytes([byte]))
                        ready, _, _ = select.select([s], [], [], 1)
                        if ready:
                            break
                    reply = s.recv(65536)
                except OSError:
                    reply = b""
                results["slow head"] = (time.monotonic() - started, reply)

        def stalled_reader():
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(ADDRESS)
                s.sendall(b"GET /static/big.bin HTTP/1.1\r\nHost: t\r\n\r\n")
                first = s.recv(4096)
                started = time.monotonic()
                port = s.getsockname()[1]
                # /proc/net/tcp is read in pieces while other connections come and go, so one
                # reading can miss a row: the connection counts as dropped when two agree.
                dropped_after, misses = None, 0
                while time.monotonic() - started <= WRITE_STALL_TIMEOUT + 3 * SLACK:
                    if self.w.holds_connection_from(port):
                        dropped_after, misses = None, 0
                    else:
                        dropped_after = dropped_after or time.monotonic() - started
                        misses += 1
                        if misses == 2:
                            break
                    time.sleep(0.1)
                dropped_after = dropped_after or time.monotonic() - started
                s.settimeout(10)
                received = len(first)
                try:
                    while chunk := s.recv(1 << 20):
                        received += len(chunk)
                except OSError:
                    pass
                results["stalled reader"] = (dropped_after, first, received)

        threads = [threading.Thread(target=f) for f in (slow_head, stalled_reader)]
        for t in threads:
            t.start()
        time.sleep(0.5)
        slowest = 0.0
        while any(t.is_alive() for t in threads):
            for path in ("/", "/static/app.css", "/static/js/app.js"):
                status, _, took = http_get(path, timeout=5)
                self.assertEqual(status, 200)
                slowest = max(slowest, took)
            time.sleep(0.25)
        for t in threads:
            t.join()
        self.assertLess(slowest, FAST)

        took, reply = results["slow head"]
        self.assertGreater(took, READ_HEADER_TIMEOUT - 1)
        self.assertLess(took, READ_HEADER_TIMEOUT + SLACK)
        self.assertNotIn(b" 200 ", status_line(reply))

        dropped_after, first, received = results["stalled reader"]
        self.assertTrue(first.startswith(b"HTTP/1.1 200 OK\r\n"), first[:100])
        self.assertGreater(dropped_after, WRITE_STALL_TIMEOUT - 1)
        self.assertLess(dropped_after, WRITE_STALL_TIMEOUT + SLACK)
        self.assertLess(received, BIG)  # cut off, not finished late
        self.assertTrue(self.w.alive())


class IdleConnections(unittest.TestCase):
    """10,000 connections that send nothing: more than the server's 8192 connection cap."""

    COUNT = 10_000

    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        cls.saved_limit = (soft, hard)
        if hard != resource.RLIM_INFINITY and hard < cls.COUNT + 256:
            raise unittest.SkipTest(f"descriptor limit {hard} is below {cls.COUNT + 256}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    @classmethod
    def tearDownClass(cls):
        resource.setrlimit(resource.RLIMIT_NOFILE, cls.saved_limit)

    def setUp(self):
        self.w = Wiremap(ENV).start()
        self.idle = []

    def tearDown(self):
        for s in self.idle:
            s.close()
        self.w.stop()

    def open_idle(self):
        for _ in range(self.COUNT):
            s = socket.create_connection(ADDRESS, timeout=10)
            self.idle.append(s)
        time.sleep(0.5)  # the accept loop takes them all in

    def closed_by_server(self, wait=0.0):
        poller = select.poll()
        for s in self.idle:
            poller.register(s, select.POLLIN | select.POLLHUP)
        return {fd for fd, _ in poller.poll(int(wait * 1000))}

    def test_excess_is_shed_and_idle_ones_time_out(self):
        self.open_idle()
        self.assertTrue(self.w.alive())
        # Beyond the cap: each newcomer takes the place of the one idle longest, so the excess
        # is closed at once (well before the read time-out), while the cap's worth are kept.
        deadline = time.monotonic() + READ_HEADER_TIMEOUT / 2
        while (shed := len(self.closed_by_server(0.2))) < self.COUNT - 8192:
            self.assertLess(time.monotonic(), deadline, f"only {shed} closed")
        self.assertLess(shed, self.COUNT)
        deadline = time.monotonic() + READ_HEADER_TIMEOUT + SLACK
        while len(self.closed_by_server(0.2)) < self.COUNT:
            self.assertLess(time.monotonic(), deadline, "idle connections kept past the time-out")
        # The cap's threads have just ended all at once; the server must answer as soon as they
        # are gone, though not within FAST while they are still being torn down.
        status, _, took = http_get("/static/app.css", timeout=5)
        self.assertEqual(status, 200)
        self.assertLess(took, 1)

    # Connections that never send a request once filled the 8192 slots, and every new client
    # was reset until they timed out.
    def test_fresh_client_is_served_among_idle_connections(self):
        self.open_idle()
        status, _, took = http_get("/static/app.css", timeout=5)
        self.assertEqual(status, 200)
        self.assertLess(took, 1)


if __name__ == "__main__":
    unittest.main()

"""The real binary against a NetBox that fails: every fault gives one "Failed to get ..." line
and a 500 with an empty body within its bound, and the service keeps serving afterwards. A slow
or stalled NetBox holds up only the data request that waits for it.

The client's own 60 s stall bound is covered by the inventory unit tests with a shortened limit
(tests/inventory/client_test.cpp, "stall mid-body"); here a stall ends when the stand-in gives
up, which is enough to show that nothing else waits for it."""
import json
import threading
import time
import unittest

from netbox_standin import ConnectProxy, NetBoxStandIn
from wiremap_process import AgainstStandIn, http_get

DEVICES, CABLES, VMS = 30, 40, 12
ELEMENTS = DEVICES + CABLES + 2 * VMS
FAST = 0.1  # seconds the page and a static file may take while NetBox keeps the data route busy
CAP = (256 << 20) + 4096  # a body just over the client's 256 MiB reply cap


class FaultTest(AgainstStandIn, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = NetBoxStandIn(devices=DEVICES, cables=CABLES, vms=VMS).start()
        # The proxy alone knows other.test, a name the stand-in's certificate does not carry.
        cls.proxy = ConnectProxy(resolve={"other.test": "127.0.0.1"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.stop()
        cls.standin.stop()

    def assert_failed_within(self, w, bound, line, after):
        """One data request: 500, empty body, within `bound` s, and `line` logged for it."""
        status, body, took = http_get("/api/data", timeout=bound + 30)
        self.assertEqual((status, body), (500, b""))
        self.assertLess(took, bound)
        out = w.wait_for_output(b"Failed to ", after=after)[after:]
        self.assertTrue(out.startswith(b"Serving API route\n" + line.encode()), out)
        self.assertTrue(out.endswith(b"\n"), out)
        self.assertEqual(out.count(b"\n"), 2, out)  # one failure line, nothing after it

    def assert_still_serving(self, w, data_ok=True):
        self.assertTrue(w.alive())
        self.assertEqual(http_get("/")[0], 200)
        self.assertEqual(http_get("/static/app.css")[0], 200)
        if data_ok:
            status, body, _ = http_get("/api/data")
            self.assertEqual(status, 200)
            self.assertEqual(len(json.loads(body)), ELEMENTS)


class SettingsThatCannotWork(FaultTest):
    """Settings the binary accepts at start but that fail on the first data request."""

    def test_each_fault_fails_the_request_not_the_service(self):
        port = self.standin.port
        cases = [
            ("connection refused", {"NETBOX_URL": "https://127.0.0.1:1"},
             "Failed to get devices: GET https://127.0.0.1:1/api/dcim/devices: "
             "connect: connection refused\n"),
            ("no such host", {"NETBOX_URL": "https://wiremap-fault.invalid"},
             "Failed to get devices: GET https://wiremap-fault.invalid/api/dcim/devices: "
             "resolve host: "),
            ("certificate from an untrusted CA (system roots only)", {"SSL_CERT_FILE": None},
             f"Failed to get devices: GET https://127.0.0.1:{port}/api/dcim/devices: "
             "TLS handshake: server certificate not trusted: "),
            ("certificate for another name", {"NETBOX_URL": f"https://other.test:{port}",
                                              "HTTPS_PROXY": self.proxy.url},
             f"Failed to get devices: GET https://other.test:{port}/api/dcim/devices: "
             "TLS handshake: server certificate not trusted: "),
            ("base URL with a path NetBox does not serve (HTML 404 page)",
             {"NETBOX_URL": f"https://127.0.0.1:{port}/netbox"},
             f"Failed to get devices: GET https://127.0.0.1:{port}/netbox/api/dcim/devices: "
             "unexpected status 404 Not Found\n"),
        ]
        for why, env, line in cases:
            with self.subTest(why):
                w = self.start(**env)
                self.assert_failed_within(w, 5, line, after=0)
                self.assert_still_serving(w, data_ok=False)
                w.stop()
                self.running.remove(w)


class RepliesThatFail(FaultTest):
    """One running binary; each fault is set on the stand-in, then lifted."""

    def test_each_fault_fails_the_request_not_the_service(self):
        url = self.standin.url
        devices, cables = "/api/dcim/devices/", "/api/dcim/cables/"
        vms = "/api/virtualization/virtual-machines/"
        cases = [
            ("reset mid-body", {devices: {"reset_after": 100}}, 5,
             f"Failed to get devices: GET {url}{devices}: read reply: "),
            ("corrupt gzip", {cables: {"corrupt_gzip": True}}, 5,
             f"Failed to get cables: GET {url}{cables}: read reply: bad gzip data: "),
            ("body over the 256 MiB cap", {vms: {"oversize": CAP}}, 30,
             f"Failed to get VMs: GET {url}{vms}: read reply: larger than 256 MiB\n"),
            ("redirect loop", {"/api/dcim/devices": {"redirect": "/api/dcim/devices"}}, 5,
             f"Failed to get devices: GET {url}/api/dcim/devices: stopped after 10 redirects\n"),
            ("\"next\" link back to the first page", {cables: {"next": f"{url}{cables}"}}, 5,
             f"Failed to get cables: GET {url}{cables}: \"next\" link repeats an earlier page"),
            ("\"next\" link to itself", {vms: {"next": f"{url}{vms}?limit=1000&offset=0"}}, 5,
             f"Failed to get VMs: GET {url}{vms}?limit=1000&offset=0: "
             "\"next\" link repeats an earlier page"),
            ("HTML error page", {cables: {"status": 404, "content_type": "text/html",
                                          "body": "<html><body><h1>Not Found</h1></body></html>"}},
             5, f"Failed to get cables: GET {url}{cables}: unexpected status 404 Not Found\n"),
            ("HTML 502 from a front proxy", {devices: {"status": 502, "content_type": "text/html",
                                                       "body": "<html>Bad Gateway</html>"}},
             5, f"Failed to get devices: GET {url}{devices}: unexpected status 502 Bad Gateway\n"),
            ("200 with an HTML body", {vms: {"status": 200, "content_type": "text/html",
                                             "body": "<!DOCTYPE html><p>maintenance</p>"}},
             5, f"Failed to get VMs: GET {url}{vms}: decode reply: "),
        ]
        w = self.start()
        for why, faults, bound, line in cases:
            with self.subTest(why):
                self.standin.set_faults(faults)
                self.assert_failed_within(w, bound, line, after=len(w.stdout()))
                self.standin.reset()
                self.assert_still_serving(w)


class SlowNetBox(FaultTest):
    """While NetBox keeps a data request waiting, the page and static files answer at once."""

    def test_others_answer_while_a_data_request_waits(self):
        url = self.standin.url
        cases = [
            # (why, faults, expected status, least and most seconds, log line)
            ("10 s before the reply", {"/api/dcim/cables/": {"delay": 10, "times": 1}},
             200, 10, 15, None),
            ("stall mid-body, then the connection closes",
             {"/api/dcim/devices/": {"stall_after": 100, "stall_seconds": 4, "times": 1}},
             500, 4, 9, f"Failed to get devices: GET {url}/api/dcim/devices/: read reply: "),
        ]
        w = self.start()
        for why, faults, status, least, most, line in cases:
            with self.subTest(why):
                self.standin.set_faults(faults)
                after = len(w.stdout())
                result = {}
                data = threading.Thread(
                    target=lambda: result.update(reply=http_get("/api/data", timeout=most + 30)))
                data.start()
                w.wait_for_output(b"Serving API route\n", after=after)
                slowest = 0.0
                while data.is_alive():
                    for path in ("/", "/static/app.css", "/static/js/app.js"):
                        code, _, took = http_get(path, timeout=5)
                        self.assertEqual(code, 200, path)
                        slowest = max(slowest, took)
                    time.sleep(0.2)
                data.join()
                self.assertLess(slowest, FAST)
                got, body, took = result["reply"]
                self.assertEqual(got, status)
                self.assertGreaterEqual(took, least)
                self.assertLess(took, most)
                out = w.stdout()[after:]
                if line:
                    self.assertEqual(body, b"")
                    self.assertIn(b"\n" + line.encode(), out)
                else:
                    self.assertEqual(len(json.loads(body)), ELEMENTS)
                    self.assertNotIn(b"Failed to ", out)
                self.standin.reset()
                self.assert_still_serving(w)


if __name__ == "__main__":
    unittest.main()

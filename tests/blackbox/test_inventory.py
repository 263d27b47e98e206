"""The real binary reading a stand-in NetBox over HTTPS: paging, failures in the log, proxies
from the environment, and settings refused at start. The token never shows on stdout/stderr."""
import json
import unittest

from netbox_standin import ConnectProxy, NetBoxStandIn
from wiremap_process import AgainstStandIn, Wiremap, wait_for_free_port


class WithStandIn(AgainstStandIn, unittest.TestCase):
    devices, cables, vms = 120, 130, 60

    @classmethod
    def setUpClass(cls):
        cls.standin = NetBoxStandIn(devices=cls.devices, cables=cls.cables, vms=cls.vms).start()

    @classmethod
    def tearDownClass(cls):
        cls.standin.stop()

    def setUp(self):
        if not wait_for_free_port():
            self.skipTest("port 5000 stayed busy")
        super().setUp()

    def finish(self, w):
        """Stops `w`; its stdout and stderr, checked free of the token."""
        self.running.remove(w)
        out, err = w.stop()
        for token in (w.env.get("NETBOX_TOKEN", ""), self.standin.token):
            if token:
                self.assertNotIn(token.encode(), out)
                self.assertNotIn(token.encode(), err)
        return out, err


class DataRoute(WithStandIn):
    def test_every_page_of_every_list(self):
        w = self.start()
        status, body = w.get()
        self.assertEqual(status, 200)
        elements = json.loads(body)
        self.assertEqual(len(elements), self.devices + self.cables + 2 * self.vms)
        # Per list: the fixed path, its redirect to the slashed one, the first page of 50, then
        # the rest at 1000 a page.
        for path in ("/api/dcim/devices", "/api/dcim/cables",
                     "/api/virtualization/virtual-machines"):
            self.assertEqual(self.standin.count(path), 1, path)
            self.assertEqual(self.standin.count(path + "/"), 2, path)
        queries = [r["query"] for r in self.standin.requests if r["path"] == "/api/dcim/cables/"]
        self.assertEqual(queries, ["", "limit=1000&offset=50"])
        for r in self.standin.requests:
            self.assertEqual(r["headers"].get("accept-encoding"), "gzip")
            self.assertTrue(r["headers"].get("user-agent", "").startswith("wiremap/"))
        out, err = self.finish(w)
        self.assertEqual(out, b"Serving API route\n")
        self.assertEqual(err, b"")

    def test_failures_go_to_the_log_and_answer_500(self):
        origin = self.standin.url
        cases = [
            ({"/api/dcim/devices/": {"status": 403, "body": {"detail": "Invalid v1 token"}}},
             f"Failed to get devices: GET {origin}/api/dcim/devices/: "
             "unexpected status 403 Forbidden: Invalid v1 token\n"),
            ({"/api/dcim/cables/": {"status": 404, "body": "<html><h1>Page Not Found</h1></html>",
                                    "content_type": "text/html"}},
             f"Failed to get cables: GET {origin}/api/dcim/cables/: "
             "unexpected status 404 Not Found\n"),
            ({"/api/virtualization/virtual-machines": {"redirect": "/redirect/20/x"}},
             f"Failed to get VMs: GET {origin}/api/virtualization/virtual-machines: "
             "stopped after 10 redirects\n"),
            ({"/api/dcim/devices/": {"corrupt_gzip": True}},
             f"Failed to get devices: GET {origin}/api/dcim/devices/: read reply: bad gzip data"),
        ]
        w = self.start()
        expected_out = b""
        for faults, line in cases:
            with self.subTest(line=line):
                self.standin.set_faults(faults)
                status, body = w.get()
                self.assertEqual((status, body), (500, b""))
                expected_out += b"Serving API route\n"
        out, _ = self.finish(w)
        lines = out.decode().splitlines(keepends=True)
        failures = [line for line in lines if line.startswith("Failed to ")]
        self.assertEqual(len(failures), len(cases))
        for (_, line), got in zip(cases, failures):
            self.assertTrue(got.startswith(line), got)

    def test_wrong_token_is_not_echoed(self):
        token = "f" * 40
        w = self.start(NETBOX_TOKEN=token)
        self.assertEqual(w.get(), (500, b""))
        out, err = self.finish(w)
        self.assertIn(b"unexpected status 403 Forbidden: Invalid v1 token\n", out)
        self.assertEqual(self.standin.requests[-1]["headers"]["authorization"], "Token " + token)

    def test_untrusted_certificate(self):
        w = self.start(SSL_CERT_FILE=None)
        self.assertEqual(w.get(), (500, b""))
        out, _ = self.finish(w)
        self.assertIn(f"Failed to get devices: GET {self.standin.url}/api/dcim/devices: "
                      "TLS handshake: server certificate not trusted".encode(), out)


class Proxies(WithStandIn):
    devices, cables, vms = 10, 10, 10

    def setUp(self):
        super().setUp()
        # The proxy alone knows netbox.test (which the certificate names): a reply proves it.
        self.proxy = ConnectProxy(resolve={"netbox.test": "127.0.0.1"}).start()
        self.via_proxy = f"https://netbox.test:{self.standin.port}"

    def tearDown(self):
        super().tearDown()
        self.proxy.stop()

    def test_proxy_variables(self):
        cases = [
            ("HTTPS_PROXY", {"HTTPS_PROXY": self.proxy.url}),
            ("https_proxy when HTTPS_PROXY is empty", {"HTTPS_PROXY": "", "https_proxy": self.proxy.url}),
            ("HTTPS_PROXY before https_proxy",
             {"HTTPS_PROXY": self.proxy.url, "https_proxy": "http://127.0.0.1:1"}),
        ]
        for why, env in cases:
            with self.subTest(why):
                before = len(self.proxy.tunnels)
                w = self.start(NETBOX_URL=self.via_proxy, **env)
                self.assertEqual(w.get()[0], 200)
                self.finish(w)
                tunnels = self.proxy.tunnels[before:]
                self.assertTrue(tunnels)
                self.assertEqual({t["target"] for t in tunnels},
                                 {f"netbox.test:{self.standin.port}"})
                self.assertTrue(all("authorization" not in t["headers"] for t in tunnels))

    def test_no_proxy_bypasses_it(self):
        w = self.start(HTTPS_PROXY=self.proxy.url, NO_PROXY="127.0.0.1")
        self.assertEqual(w.get()[0], 200)
        self.finish(w)
        self.assertEqual(self.proxy.tunnels, [])


class Settings(unittest.TestCase):
    def test_bad_settings_stop_the_start(self):
        token = "0123456789abcdef0123456789abcdef01234567"
        cases = [
            ({"NETBOX_TOKEN": token}, "NETBOX_URL is not set"),
            ({"NETBOX_URL": "", "NETBOX_TOKEN": token}, "NETBOX_URL is empty"),
            ({"NETBOX_URL": "http://netbox.example.com", "NETBOX_TOKEN": token},
             'NETBOX_URL "http://netbox.example.com" uses http://'),
            ({"NETBOX_URL": "https://netbox.example.com"}, "NETBOX_TOKEN is not set"),
            ({"NETBOX_URL": "https://netbox.example.com", "NETBOX_TOKEN": "secret value"},
             "NETBOX_TOKEN contains"),
        ]
        for env, message in cases:
            with self.subTest(message):
                status, out, err = Wiremap(env).run()
                self.assertEqual(status, 1)
                self.assertEqual(out, b"")
                self.assertIn(message.encode(), err)
                self.assertEqual(err.count(b"\n"), 1)
                for value in (token, "secret value"):
                    self.assertNotIn(value.encode(), err)


if __name__ == "__main__":
    unittest.main()

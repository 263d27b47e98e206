"""Secrets never reach the binary's output: the NetBox token (both NetBox formats), a password
in NETBOX_URL's user information and one in the proxy URL stay out of stdout and stderr on
every path we can drive, from settings refused at start to each failure of a data request.

The values are made unique per run so that no other text can contain them by chance."""
import secrets
import unittest

from netbox_standin import ConnectProxy, NetBoxStandIn
from wiremap_process import Wiremap, http_get

RUN = secrets.token_hex(12)  # 24 hex digits
TOKEN_V1 = "0123456789abcdef" + RUN
TOKEN_V2 = f"nbt_wm{RUN[:10]}.{RUN}Secret0{RUN[::-1]}"
PASSWORD = f"s3cr3tpass{RUN[:8]}"
PROXY_PASSWORD = f"pr0xypass{RUN[8:16]}"
TOKENS = {"v1": TOKEN_V1, "v2": TOKEN_V2}


def pieces(value):
    """The value and the parts of it that would still give it away if printed alone."""
    found = [value]
    if value.startswith("nbt_"):
        found += value[4:].split(".")
    elif len(value) == 40:
        found.append(value[16:])
    return found


class SecretsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = NetBoxStandIn(devices=8, cables=8, vms=4,
                                    tokens=(TOKEN_V1, TOKEN_V2)).start()
        cls.proxy = ConnectProxy(resolve={"other.test": "127.0.0.1"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.stop()
        cls.standin.stop()

    def setUp(self):
        self.standin.reset()

    def assert_no_secret(self, out, err):
        for value in (TOKEN_V1, TOKEN_V2, PASSWORD, PROXY_PASSWORD):
            for piece in pieces(value):
                self.assertNotIn(piece.encode(), out, f"{piece!r} on stdout")
                self.assertNotIn(piece.encode(), err, f"{piece!r} on stderr")

    def userinfo_url(self, host=None):
        return f"https://admin:{PASSWORD}@{host or f'127.0.0.1:{self.standin.port}'}"


class RefusedAtStart(SecretsTest):
    def test_bad_settings_are_named_without_their_secrets(self):
        p = PASSWORD
        bad_urls = [
            ("http:// to a remote host", f"http://admin:{p}@netbox.example.com"),
            ("no host", f"https://admin:{p}@"),
            ("no host, with a port", f"https://admin:{p}@:8443"),
            ("scheme not http(s)", f"ftp://admin:{p}@netbox.example.com"),
            ("query", f"https://admin:{p}@netbox.example.com/?limit=5"),
            ("fragment", f"https://admin:{p}@netbox.example.com#top"),
            ("two trailing slashes", f"https://admin:{p}@netbox.example.com//"),
            ("space in the host", f"https://admin:{p}@net box.example.com"),
            ("bad port", f"https://admin:{p}@netbox.example.com:99999"),
            ("'@' in the password", f"https://admin:{p}@x@netbox.example.com:99999"),
            ("password, no user", f"https://:{p}@netbox.example.com:99999"),
            ("http:// and an encoded password", f"http://admin:{p}%40@netbox.example.com"),
        ]
        bad_tokens = [
            ("trailing space", "{token} "),
            ("trailing newline", "{token}\n"),
            ("scheme pasted in front", "Token {token}"),
            ("tab inside", "{token}\t{token}"),
            ("non-ASCII byte", "{token}\u00e9"),
            ("control character", "{token}\x7f"),
        ]
        cases = [(f"URL {why}", {"NETBOX_URL": url, "NETBOX_TOKEN": token})
                 for why, url in bad_urls for token in TOKENS.values()]
        cases += [(f"token {why} ({form})",
                   {"NETBOX_URL": self.userinfo_url(), "NETBOX_TOKEN": t.format(token=token)})
                  for why, t in bad_tokens for form, token in TOKENS.items()]
        self.assert_refused_quietly(cases)

    def test_unencoded_password_characters_are_masked(self):
        # Left unencoded, these characters end the authority early: the URL is refused, and
        # what looked like a password to its owner must still be masked.
        p = PASSWORD
        self.assert_refused_quietly([
            (f"'{c}' in the password",
             {"NETBOX_URL": f"https://admin:{p}{c}x@netbox.example.com", "NETBOX_TOKEN": TOKEN_V1})
            for c in "/#?"])

    def assert_refused_quietly(self, cases):
        for why, env in cases:
            with self.subTest(why, env=env):
                status, out, err = Wiremap(env).run()
                self.assertEqual(status, 1, err)
                self.assertEqual(out, b"")
                self.assertTrue(err.startswith(b"wiremap: NETBOX_"), err)  # it says why
                self.assert_no_secret(out, err)


class FailedRequests(SecretsTest):
    """Every failure of a data request, with a password in the URL and each token form."""

    def run_case(self, env, faults=None, expect=b"Failed to get "):
        w = Wiremap(env).start()
        try:
            self.standin.set_faults(faults or {})
            status, body, _ = http_get("/api/data", timeout=60)
            self.assertEqual(status, 500 if expect else 200)
        finally:
            out, err = w.stop()
            self.standin.reset()
        if expect:
            self.assertIn(expect, out)  # the failure path ran
        self.assert_no_secret(out, err)
        return out

    def test_settings_that_fail_on_use(self):
        port = self.standin.port
        trust = {"SSL_CERT_FILE": self.standin.ca_path}
        cases = [
            ("connection refused", {"NETBOX_URL": self.userinfo_url("127.0.0.1:1"), **trust}),
            ("no such host",
             {"NETBOX_URL": self.userinfo_url("wiremap-secrets.invalid"), **trust}),
            ("untrusted certificate", {"NETBOX_URL": self.userinfo_url()}),
            ("missing CA file", {"NETBOX_URL": self.userinfo_url(),
                                 "SSL_CERT_FILE": "/nonexistent/wiremap-ca.pem"}),
            ("certificate for another name",
             {"NETBOX_URL": self.userinfo_url(f"other.test:{port}"),
              "HTTPS_PROXY": self.proxy.url, **trust}),
            ("proxy with a password that refuses",
             {"NETBOX_URL": self.userinfo_url(),
              "HTTPS_PROXY": f"http://proxyuser:{PROXY_PASSWORD}@127.0.0.1:1", **trust}),
            ("proxy with a password that cannot reach NetBox",
             {"NETBOX_URL": self.userinfo_url("nowhere.test:1"),
              "HTTPS_PROXY": f"http://proxyuser:{PROXY_PASSWORD}@127.0.0.1:{self.proxy.port}",
              **trust}),
            ("base path NetBox does not serve",
             {"NETBOX_URL": self.userinfo_url() + "/netbox", **trust}),
        ]
        for why, env in cases:
            for form, token in TOKENS.items():
                with self.subTest(why, token=form):
                    self.run_case(dict(env, NETBOX_TOKEN=token))

    def test_failing_replies(self):
        url = self.standin.url
        devices, cables = "/api/dcim/devices/", "/api/dcim/cables/"
        vms = "/api/virtualization/virtual-machines/"
        cases = [
            ("token refused", {devices: {"status": 403, "body": {"detail": "Invalid v1 token"}}}),
            ("HTML error page", {cables: {"status": 404, "content_type": "text/html",
                                          "body": "<html><h1>Not Found</h1></html>"}}),
            ("reset mid-body", {devices: {"reset_after": 50}}),
            ("corrupt gzip", {vms: {"corrupt_gzip": True}}),
            ("redirect loop", {"/api/dcim/devices": {"redirect": "/api/dcim/devices"}}),
            ("redirect to a URL with user information",
             {"/api/dcim/devices": {"redirect": f"https://admin:{PASSWORD}@127.0.0.1:1/x"}}),
            ("\"next\" loop", {cables: {"next": f"{url}{cables}"}}),
            ("\"next\" link with user information",
             {vms: {"next": f"https://admin:{PASSWORD}@127.0.0.1:{self.standin.port}{vms}"}}),
            ("not JSON", {devices: {"status": 200, "body": "{\"results\": [", }}),
        ]
        for form, token in TOKENS.items():
            env = {"NETBOX_URL": self.userinfo_url(), "NETBOX_TOKEN": token,
                   "SSL_CERT_FILE": self.standin.ca_path}
            with self.subTest("no fault", token=form):
                out = self.run_case(env, expect=None)
                self.assertEqual(out, b"Serving API route\n")
            for why, faults in cases:
                with self.subTest(why, token=form):
                    self.run_case(env, faults)

    def test_token_echoed_by_the_server(self):
        # A proxy or a NetBox plug-in may quote the credentials it refused; the error text
        # carries the server's "detail", and must not carry our token with it.
        for form, token in TOKENS.items():
            env = {"NETBOX_URL": self.userinfo_url(), "NETBOX_TOKEN": token,
                   "SSL_CERT_FILE": self.standin.ca_path}
            detail = {"detail": f"Invalid token: Token {token}"}
            with self.subTest(token=form):
                out = self.run_case(env, {"/api/dcim/devices/": {"status": 403, "body": detail}})
                self.assertIn(b"unexpected status 403 Forbidden", out)


if __name__ == "__main__":
    unittest.main()

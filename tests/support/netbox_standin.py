#!/usr/bin/env python3
"""A stand-in NetBox for tests and demos: HTTPS on loopback, NetBox 4.x list replies.

It serves /api/dcim/devices/, /api/dcim/cables/ and /api/virtualization/virtual-machines/
the way NetBox does: the paths without their trailing slash answer 301 to the slashed path,
lists are paged by `limit` and `offset` (default 50, at most 1000) with absolute "next" and
"previous" links, replies are gzip-compressed when the client asks, and a wrong token gets
403 {"detail": "Invalid v1 token"}. The certificate comes from a throwaway CA made on the spot
with the openssl command; clients trust it through SSL_CERT_FILE=<ca_path>.

Tests change its behaviour per path with fault knobs (see Faults below) and read the log of
the requests it received.

In process (unittest):

    standin = NetBoxStandIn(devices=20)
    standin.start()
    ...  # NETBOX_URL=standin.url, NETBOX_TOKEN=standin.token, SSL_CERT_FILE=standin.ca_path
    standin.set_faults({"/api/dcim/cables/": {"status": 500, "body": "<h1>oops</h1>"}})
    assert standin.count("/api/dcim/devices/") == 1
    standin.stop()

As a script (a demo, or tests in another language):

    python3 netbox_standin.py --port 0 --devices 200 [--faults JSON] [--proxy]

prints NETBOX_URL=..., NETBOX_TOKEN=..., SSL_CERT_FILE=... (and HTTPS_PROXY=... with --proxy),
one per line, then serves until interrupted. The control paths /_standin/faults (POST a JSON
object), /_standin/log (GET) and /_standin/reset (POST) do over HTTPS what the methods do;
/_standin/tunnels (GET) lists the proxy's tunnels. The proxy resolves the name netbox.test
(which the certificate also carries) to the stand-in.

Faults: a JSON object keyed by request path (exact, as sent; "*" matches every path), each
value an object of knobs, applied before anything else:
    status, body, content_type, headers   answer this instead of the real reply
    redirect, redirect_status             answer a redirect to this Location (default 302)
    delay                                 seconds to wait before answering
    stall_after                           send the headers and this many body bytes, then hang
    reset_after                           send the headers and this many body bytes, then RST
    corrupt_gzip                          claim gzip, send bytes that are not
    oversize                              send a JSON body of this many bytes (gzip if asked)
    next                                  write this "next" link instead of the real one
    link_base                             build "next"/"previous" from this origin
    times                                 apply the knobs to this many requests only
Besides, /redirect/<n>/<path> answers a redirect to /redirect/<n-1>/<path>, and /redirect/0/<path>
one to /<path>: a chain of n+1 redirects.
"""

import argparse
import copy
import gzip
import json
import os
import select
import shutil
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlencode, urlsplit

# Test tokens of both NetBox formats: v1 (40 hex digits, "Token" scheme) and v2
# ("nbt_<key>.<secret>", "Bearer" scheme). Neither is a secret.
TOKEN_V1 = "0123456789abcdef0123456789abcdef01234567"
TOKEN_V2 = "nbt_wm7Test0Key1.Zq9sTestSecretForTheStandInOnly000000000x"

LIST_PATHS = {
    "/api/dcim/devices/": "devices",
    "/api/dcim/cables/": "cables",
    "/api/virtualization/virtual-machines/": "vms",
}
DEFAULT_PAGE_SIZE = 50  # NetBox's PAGINATE_COUNT
MAX_PAGE_SIZE = 1000  # NetBox's MAX_PAGE_SIZE

NOT_FOUND_PAGE = b"""<!DOCTYPE html>
<html lang="en">
<head><title>Page Not Found | NetBox</title></head>
<body><div class="page-body"><h1>Page Not Found</h1>
<p>The requested page does not exist.</p></div></body>
</html>
"""


# --- certificates ---------------------------------------------------------------------------


def make_certificates(directory, names=("localhost", "netbox.test"), ips=("127.0.0.1", "::1")):
    """Makes a CA and a server certificate signed by it; returns (ca_path, cert_path, key_path)."""

    def run(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=wiremap stand-in test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    alt = ",".join([f"DNS:{n}" for n in names] + [f"IP:{i}" for i in ips])
    with open(os.path.join(directory, "server.ext"), "w") as ext:
        ext.write(f"subjectAltName={alt}\nextendedKeyUsage=serverAuth\n"
                  "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return tuple(os.path.join(directory, f) for f in ("ca.pem", "server.pem", "server.key"))


# --- sample inventory -----------------------------------------------------------------------


def _brief(base, kind, oid, display, **extra):
    return {"id": oid, "url": f"{base}/api/{kind}/{oid}/", "display": display, **extra}


class Inventory:
    """Sample data in NetBox 4.7's reply shapes: sites with routers, switches, PDUs, patch panels
    and hypervisors; cables between interfaces, front and rear ports, power ports and outlets, a
    circuit termination and a power feed (the last two have no device); VMs with and without a
    host. Each object is kept serialized, so pages are joined, not encoded, per request."""

    ROLES = ["rtr", "sw", "sw", "pdu", "pp", "hv", "hv", "srv"]

    def __init__(self, devices=200, cables=None, vms=None, base="https://netbox.test"):
        self.base = base
        cables = devices if cables is None else cables
        vms = devices // 4 if vms is None else vms
        self.objects = {
            "devices": [self._device(i) for i in range(devices)],
            "cables": [self._cable(i, devices) for i in range(cables)],
            "vms": [self._vm(i, devices) for i in range(vms)],
        }
        self.encoded = {k: [json.dumps(o, separators=(",", ":"), ensure_ascii=False).encode()
                            for o in v] for k, v in self.objects.items()}

    # Device i lives at site i // 40; its role follows ROLES. Every patch panel is unnamed, as
    # NetBox allows (name null, display "<type> (<id>)").
    def device_name(self, i):
        role = self.ROLES[i % len(self.ROLES)]
        if role == "pp":
            return None
        return f"site{i // 40:03d}-{role}{i:05d}"

    def _device(self, i):
        b = self.base
        did = i + 1
        role = self.ROLES[i % len(self.ROLES)]
        site = i // 40 + 1
        name = self.device_name(i)
        model = {"rtr": "ISR4331", "sw": "EX4300-48T", "pdu": "AP7901", "pp": "48-Port Patch Panel",
                 "hv": "PowerEdge R650", "srv": "PowerEdge R450"}[role]
        display = name if name else f"{model} ({did})"
        ip = f"10.{site % 250}.{(i // 250) % 250}.{i % 250 + 1}"
        return {
            "id": did, "url": f"{b}/api/dcim/devices/{did}/",
            "display_url": f"{b}/dcim/devices/{did}/", "display": display, "name": name,
            "device_type": _brief(b, "dcim/device-types", 1 + i % 8, model,
                                  manufacturer=_brief(b, "dcim/manufacturers", 1 + i % 5, "Acme",
                                                      name="Acme", slug="acme", description=""),
                                  model=model, slug=model.lower().replace(" ", "-"),
                                  description="", device_count=40),
            "role": _brief(b, "dcim/device-roles", 1 + i % 8, role.upper(), name=role.upper(),
                           slug=role, description="", device_count=0, virtualmachine_count=0,
                           _depth=0),
            "tenant": _brief(b, "tenancy/tenants", 5, "Dunder-Mifflin, Inc.",
                             name="Dunder-Mifflin, Inc.", slug="dunder-mifflin", description=""),
            "platform": None, "serial": f"SN{did:08d}", "asset_tag": None,
            "site": _brief(b, "dcim/sites", site, f"Site {site}", name=f"Site {site}",
                           slug=f"site-{site}", description=""),
            "location": None,
            "rack": _brief(b, "dcim/racks", site, "Comms closet", name="Comms closet",
                           description=""),
            "position": float(1 + i % 40), "face": {"value": "front", "label": "Front"},
            "latitude": None, "longitude": None, "parent_device": None,
            "status": {"value": "active", "label": "Active"}, "airflow": None,
            "cooling_method": None,
            "primary_ip": _brief(b, "ipam/ip-addresses", did, f"{ip}/24", family={
                "value": 4, "label": "IPv4"}, address=f"{ip}/24", description=""),
            "primary_ip4": _brief(b, "ipam/ip-addresses", did, f"{ip}/24", family={
                "value": 4, "label": "IPv4"}, address=f"{ip}/24", description=""),
            "primary_ip6": None, "oob_ip": None,
            "cluster": _brief(b, "virtualization/clusters", site, f"cluster-{site}",
                              name=f"cluster-{site}", description="") if role == "hv" else None,
            "virtual_chassis": None, "vc_position": None, "vc_priority": None,
            "description": "", "owner": None, "comments": "", "config_template": None,
            # A realistic config context makes a device weigh about 4 KiB, as in real sites.
            "config_context": {
                "ntp-servers": ["10.0.0.1", "10.0.0.2", "time.example.net"],
                "syslog": {"servers": ["10.0.1.10", "10.0.1.11"], "facility": "local7",
                           "severity": "informational"},
                "snmp": {"community": "monitoring", "location": f"Site {site}",
                         "contact": "noc@example.net", "traps": ["linkDown", "linkUp",
                                                                 "coldStart", "warmStart"]},
                "dns": {"servers": ["10.0.0.53", "10.0.1.53"], "search": ["example.net",
                                                                          "corp.example.net"]},
                "vlans": [{"id": v, "name": f"vlan-{v}", "description": f"segment {v}"}
                          for v in range(100, 112)],
                "aaa": {"tacacs": ["10.0.2.1", "10.0.2.2"], "timeout": 5, "retries": 3},
                "banner": "Authorized access only. Activity on this device is monitored.",
            },
            "local_context_data": None,
            "tags": [{"id": 1, "url": f"{b}/api/extras/tags/1/", "display": "production",
                      "name": "production", "slug": "production", "color": "4caf50"}],
            "custom_fields": {"warranty_end": "2028-12-31", "support_contract": f"SC-{site:04d}"},
            "created": "2020-12-22T00:00:00Z", "last_updated": "2020-12-30T19:02:56.155000Z",
            "console_port_count": 1, "console_server_port_count": 0,
            "power_port_count": 0 if role in ("pdu", "pp") else 2,
            "power_outlet_count": 8 if role == "pdu" else 0, "cooling_intake_count": 0,
            "cooling_outflow_count": 0, "interface_count": 0 if role in ("pdu", "pp") else 48,
            "front_port_count": 48 if role == "pp" else 0,
            "rear_port_count": 1 if role == "pp" else 0, "device_bay_count": 0,
            "module_bay_count": 0, "inventory_item_count": 0,
        }

    def _device_brief(self, i):
        name = self.device_name(i)
        display = name if name else f"48-Port Patch Panel ({i + 1})"
        return _brief(self.base, "dcim/devices", i + 1, display, name=name, description="")

    def _termination(self, kind, oid, cable_id, device_index=None, name=""):
        b = self.base
        kinds = {"dcim.interface": "dcim/interfaces", "dcim.frontport": "dcim/front-ports",
                 "dcim.rearport": "dcim/rear-ports", "dcim.powerport": "dcim/power-ports",
                 "dcim.poweroutlet": "dcim/power-outlets", "dcim.powerfeed": "dcim/power-feeds",
                 "circuits.circuittermination": "circuits/circuit-terminations"}
        cable = _brief(b, "dcim/cables", cable_id, f"#{cable_id}", label="", description="")
        if kind == "circuits.circuittermination":
            obj = _brief(b, kinds[kind], oid, f"CID{oid:05d}: Termination Z",
                         circuit=_brief(b, "circuits/circuits", oid, f"CID{oid:05d}",
                                        cid=f"CID{oid:05d}",
                                        provider=_brief(b, "circuits/providers", 5, "Level 3",
                                                        name="Level 3", slug="level-3",
                                                        description=""),
                                        description=""),
                         term_side="Z", description="", cable=cable, _occupied=True)
        elif kind == "dcim.powerfeed":
            obj = _brief(b, kinds[kind], oid, f"Feed {oid}",
                         power_panel=_brief(b, "dcim/power-panels", 1, "Panel 1", name="Panel 1",
                                            description=""),
                         name=f"Feed {oid}", cable=cable, _occupied=True)
        else:
            obj = _brief(b, kinds[kind], oid, name, device=self._device_brief(device_index),
                         name=name, description="", cable=cable, _occupied=True)
        return {"object_type": kind, "object_id": oid, "object": obj}

    # Cable kinds in turn: interface to interface, interface to a patch panel's front port,
    # rear port to rear port, power port to outlet, circuit termination to interface, power
    # feed to a PDU's power port.
    def _cable(self, i, devices):
        cid = i + 1
        n = max(devices, 1)
        a, z = i % n, (i * 7 + 1) % n
        kind = i % 6
        if kind == 0:
            ends = (self._termination("dcim.interface", 2 * cid, cid, a, f"xe-0/0/{i % 48}"),
                    self._termination("dcim.interface", 2 * cid + 1, cid, z, f"et-0/0/{i % 48}"))
        elif kind == 1:
            ends = (self._termination("dcim.interface", 2 * cid, cid, a, f"ge-0/0/{i % 48}"),
                    self._termination("dcim.frontport", cid, cid, z, f"Port {1 + i % 48}"))
        elif kind == 2:
            ends = (self._termination("dcim.rearport", 2 * cid, cid, a, "Rear Splice"),
                    self._termination("dcim.rearport", 2 * cid + 1, cid, z, "Rear Splice"))
        elif kind == 3:
            ends = (self._termination("dcim.powerport", cid, cid, a, "PSU0"),
                    self._termination("dcim.poweroutlet", cid, cid, z, f"Outlet {1 + i % 8}"))
        elif kind == 4:
            ends = (self._termination("circuits.circuittermination", cid, cid),
                    self._termination("dcim.interface", 2 * cid, cid, z, "GigabitEthernet0/0/0"))
        else:
            ends = (self._termination("dcim.powerfeed", cid, cid),
                    self._termination("dcim.powerport", cid, cid, z, "PSU1"))
        b = self.base
        return {
            "id": cid, "url": f"{b}/api/dcim/cables/{cid}/",
            "display_url": f"{b}/dcim/cables/{cid}/", "display": f"#{cid}",
            "type": "cat6" if kind < 2 else None, "a_terminations": [ends[0]],
            "b_terminations": [ends[1]], "status": {"value": "connected", "label": "Connected"},
            "profile": None, "tenant": None, "bundle": None, "label": "", "color": "",
            "length": None, "length_unit": None, "description": "", "owner": None,
            "comments": "", "tags": [], "custom_fields": {},
            "created": "2021-04-02T00:00:00Z", "last_updated": "2021-04-02T17:20:59.588000Z",
        }

    # Every fifth VM has no host; every tenth has no cluster either.
    def _vm(self, i, devices):
        b = self.base
        vid = i + 1
        hypervisors = [d for d in range(devices) if self.ROLES[d % len(self.ROLES)] == "hv"]
        host = hypervisors[i % len(hypervisors)] if hypervisors and i % 5 else None
        site = (host // 40 + 1) if host is not None else 1
        return {
            "id": vid, "url": f"{b}/api/virtualization/virtual-machines/{vid}/",
            "display_url": f"{b}/virtualization/virtual-machines/{vid}/",
            "display": f"vm{vid:05d}", "name": f"vm{vid:05d}",
            "status": {"value": "active", "label": "Active"},
            "site": _brief(b, "dcim/sites", site, f"Site {site}", name=f"Site {site}",
                           slug=f"site-{site}", description=""),
            "cluster": None if i % 10 == 0 else _brief(b, "virtualization/clusters", site,
                                                      f"cluster-{site}", name=f"cluster-{site}",
                                                      description=""),
            "device": self._device_brief(host) if host is not None else None,
            "serial": "", "role": None, "tenant": None, "platform": None,
            "primary_ip": None, "primary_ip4": None, "primary_ip6": None,
            "vcpus": float(2 + i % 6), "memory": 4096, "disk": 40000, "description": "",
            "owner": None, "comments": "", "config_template": None, "local_context_data": None,
            "tags": [], "custom_fields": {}, "config_context": {},
            "created": "2021-04-02T00:00:00Z", "last_updated": "2021-04-02T17:20:59.588000Z",
            "interface_count": 1, "virtual_disk_count": 0,
        }


# --- the server -----------------------------------------------------------------------------


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "nginx"
    sys_version = ""

    def log_message(self, format, *args):  # the request log replaces the console one
        pass

    def do_GET(self):
        self.server.standin._handle(self)

    def do_POST(self):
        self.server.standin._handle(self)

    do_HEAD = do_GET


class _TLSServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, context, standin):
        self.context = context
        self.standin = standin
        super().__init__(address, _Handler)

    # The handshake runs on the connection's own thread, so a slow client never blocks accept.
    def finish_request(self, request, client_address):
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.standin._track(tls)
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ConnectionError, ssl.SSLError, OSError, TimeoutError):
            pass
        finally:
            self.standin._untrack(tls)
            tls.close()


class NetBoxStandIn:
    def __init__(self, devices=200, cables=None, vms=None, host="127.0.0.1", port=0,
                 tokens=(TOKEN_V1, TOKEN_V2), faults=None, link_base=None):
        self.host, self.port = host, port
        self.tokens = tokens
        self.token = tokens[0]
        self.counts = (devices, cables, vms)
        self.link_base = link_base
        self._faults = copy.deepcopy(faults or {})
        self._log = []
        self._lock = threading.Lock()
        self._open = set()
        self._cache = {}
        self._stop = threading.Event()
        self.proxy = None  # a ConnectProxy whose tunnels /_standin/tunnels shows
        self._dir = None
        self._server = None

    # --- life ---

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="netbox-standin-")
        self.ca_path, cert, key = make_certificates(self._dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.set_alpn_protocols(["http/1.1"])
        self._server = _TLSServer((self.host, self.port), context, self)
        self.port = self._server.server_address[1]
        self.url = f"https://{self.host}:{self.port}"
        self.inventory = Inventory(*self.counts, base=f"https://netbox.test:{self.port}")
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self._stop.set()
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            with self._lock:
                for s in list(self._open):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _track(self, s):
        with self._lock:
            self._open.add(s)

    def _untrack(self, s):
        with self._lock:
            self._open.discard(s)

    # --- what tests use ---

    def set_faults(self, faults):
        """Replaces the fault knobs (see the module's text)."""
        with self._lock:
            self._faults = copy.deepcopy(faults)

    def reset(self):
        with self._lock:
            self._faults = {}
            self._log = []

    @property
    def requests(self):
        """Requests received so far: dicts of method, path, query, headers (lower-case keys)."""
        with self._lock:
            return list(self._log)

    def count(self, path):
        return sum(1 for r in self.requests if r["path"] == path)

    # --- serving ---

    def _take_fault(self, path):
        with self._lock:
            for key in (path, "*"):
                knobs = self._faults.get(key)
                if not knobs:
                    continue
                if "times" in knobs:
                    if knobs["times"] <= 0:
                        continue
                    knobs["times"] -= 1
                return dict(knobs)
        return {}

    def _handle(self, h):
        url = urlsplit(h.path)
        path, query = url.path, url.query
        if path.startswith("/_standin/"):
            return self._control(h, path)
        headers = {k.lower(): v for k, v in h.headers.items()}
        with self._lock:
            self._log.append({"method": h.command, "path": path, "query": query,
                              "headers": headers, "time": time.time()})
        fault = self._take_fault(path)
        if "delay" in fault:
            self._stop.wait(float(fault["delay"]))
        if "redirect" in fault:
            return self._send(h, int(fault.get("redirect_status", 302)), b"",
                              headers={"Location": fault["redirect"]})
        if "status" in fault or "body" in fault:
            body = fault.get("body", "")
            body = body.encode() if isinstance(body, str) else json.dumps(body).encode()
            return self._send(h, int(fault.get("status", 200)), body,
                              fault.get("content_type", "application/json"),
                              headers=fault.get("headers"), fault=fault)
        if "oversize" in fault:
            return self._send_oversize(h, int(fault["oversize"]))

        if path.startswith("/redirect/"):
            return self._chain(h, path, query)
        if path + "/" in LIST_PATHS:
            # NetBox (Django's APPEND_SLASH) answers the path without slash with a relative 301.
            location = path + "/" + ("?" + query if query else "")
            return self._send(h, 301, b"", "text/html; charset=utf-8",
                              headers={"Location": location})
        if path not in LIST_PATHS:
            return self._send(h, 404, NOT_FOUND_PAGE, "text/html; charset=utf-8")
        denied = self._check_token(headers.get("authorization"))
        if denied:
            return self._send(h, 403, json.dumps({"detail": denied}).encode(), fault=fault)
        body = self._page(LIST_PATHS[path], path, query, headers.get("host", ""), fault)
        return self._send(h, 200, body, fault=fault)

    def _check_token(self, value):
        if value is None:
            return "Authentication credentials were not provided."
        scheme, _, token = value.partition(" ")
        if scheme == "Token":
            return None if token in self.tokens and not token.startswith("nbt_") \
                else "Invalid v1 token"
        if scheme == "Bearer":
            return None if token in self.tokens and token.startswith("nbt_") \
                else "Invalid v2 token"
        return "Invalid token header."

    def _chain(self, h, path, query):
        parts = path.split("/", 3)  # "", "redirect", n, rest
        try:
            n, rest = int(parts[2]), parts[3] if len(parts) > 3 else ""
        except (IndexError, ValueError):
            return self._send(h, 404, NOT_FOUND_PAGE, "text/html; charset=utf-8")
        target = f"/redirect/{n - 1}/{rest}" if n > 0 else f"/{rest}"
        return self._send(h, 302, b"", headers={
            "Location": target + ("?" + query if query else "")})

    # NetBox's paginator: limit defaults to 50 and is capped at 1000 (0 means the cap); the
    # links are the request's own absolute URL with limit and offset replaced (sorted, as
    # Django REST framework writes them), "previous" dropping offset when it reaches 0.
    def _page(self, kind, path, query, host, fault):
        params = dict(parse_qsl(query))
        try:
            limit = int(params.get("limit", DEFAULT_PAGE_SIZE))
            limit = MAX_PAGE_SIZE if limit <= 0 or limit > MAX_PAGE_SIZE else limit
        except ValueError:
            limit = DEFAULT_PAGE_SIZE
        try:
            offset = max(0, int(params.get("offset", 0)))
        except ValueError:
            offset = 0
        base = fault.get("link_base") or self.link_base or f"https://{host}"
        key = (kind, limit, offset, base, fault.get("next"))
        cached = self._cache.get(key)
        if cached:
            return cached
        items = self.inventory.encoded[kind]
        count = len(items)

        def link(new_offset):
            p = dict(params, limit=str(limit))
            if new_offset:
                p["offset"] = str(new_offset)
            else:
                p.pop("offset", None)
            return f"{base}{path}?{urlencode(sorted(p.items()))}"

        nxt = link(offset + limit) if offset + limit < count else None
        prev = link(max(offset - limit, 0)) if offset > 0 else None
        if "next" in fault:
            nxt = fault["next"]
        body = b"".join([
            b'{"count":', str(count).encode(), b',"next":', json.dumps(nxt).encode(),
            b',"previous":', json.dumps(prev).encode(), b',"results":[',
            b",".join(items[offset:offset + limit]), b"]}"])
        if len(self._cache) > 4096:
            self._cache.clear()
        self._cache[key] = body
        return body

    def _send(self, h, status, body, content_type="application/json", headers=None, fault=None):
        fault = fault or {}
        gzip_ok = "gzip" in h.headers.get("Accept-Encoding", "")
        extra = dict(headers or {})
        if fault.get("corrupt_gzip"):
            body = b"\x1f\x8b\x08\x00" + b"this is not deflate data" * 8
            extra["Content-Encoding"] = "gzip"
        elif gzip_ok and len(body) > 0:
            body = self._gzip(body)
            extra["Content-Encoding"] = "gzip"
        h.send_response(status)
        h.send_header("Content-Type", content_type)
        h.send_header("Content-Length", str(len(body)))
        h.send_header("Vary", "Accept, Cookie, Origin")
        h.send_header("API-Version", "4.7")
        for k, v in extra.items():
            h.send_header(k, v)
        h.end_headers()
        if h.command == "HEAD":
            return
        if "stall_after" in fault:
            h.wfile.write(body[:int(fault["stall_after"])])
            h.wfile.flush()
            self._stop.wait(float(fault.get("stall_seconds", 3600)))
            h.close_connection = True
            return
        if "reset_after" in fault:
            h.wfile.write(body[:int(fault["reset_after"])])
            h.wfile.flush()
            h.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                    struct.pack("ii", 1, 0))
            h.close_connection = True
            raise ConnectionResetError("reset by fault knob")
        h.wfile.write(body)

    def _gzip(self, body):
        key = ("gzip", hash(body), len(body))
        cached = self._cache.get(key)
        if cached is None:
            cached = gzip.compress(body, compresslevel=1, mtime=0)
            self._cache[key] = cached
        return cached

    # A body of `size` bytes that is valid JSON ('{"results":[],"pad":"   ...   "}'), gzip-
    # compressed when asked, so that a few hundred kilobytes on the wire unpack past any cap.
    def _send_oversize(self, h, size):
        head, tail = b'{"results":[],"pad":"', b'"}'
        fill = max(0, size - len(head) - len(tail))
        gzip_ok = "gzip" in h.headers.get("Accept-Encoding", "")
        chunk = b" " * (1 << 20)
        if gzip_ok:
            key = ("oversize", size)
            data = self._cache.get(key)
            if data is None:
                z = zlib.compressobj(9, zlib.DEFLATED, 31)
                parts = [z.compress(head)]
                left = fill
                while left:
                    n = min(left, len(chunk))
                    parts.append(z.compress(chunk[:n]))
                    left -= n
                parts += [z.compress(tail), z.flush()]
                data = b"".join(parts)
                self._cache[key] = data
            h.send_response(200)
            h.send_header("Content-Type", "application/json")
            h.send_header("Content-Encoding", "gzip")
            h.send_header("Content-Length", str(len(data)))
            h.end_headers()
            h.wfile.write(data)
            return
        h.send_response(200)
        h.send_header("Content-Type", "application/json")
        h.send_header("Content-Length", str(len(head) + fill + len(tail)))
        h.end_headers()
        h.wfile.write(head)
        left = fill
        while left:
            n = min(left, len(chunk))
            h.wfile.write(chunk[:n])
            left -= n
        h.wfile.write(tail)

    def _control(self, h, path):
        length = int(h.headers.get("Content-Length", 0) or 0)
        data = h.rfile.read(length) if length else b""
        if path == "/_standin/faults" and h.command == "POST":
            self.set_faults(json.loads(data or b"{}"))
            return self._send(h, 204, b"")
        if path == "/_standin/reset" and h.command == "POST":
            self.reset()
            return self._send(h, 204, b"")
        if path == "/_standin/log":
            return self._send(h, 200, json.dumps(self.requests).encode())
        if path == "/_standin/tunnels":
            tunnels = list(self.proxy.tunnels) if self.proxy else []
            return self._send(h, 200, json.dumps(tunnels).encode())
        return self._send(h, 404, NOT_FOUND_PAGE, "text/html; charset=utf-8")


# --- a CONNECT proxy ------------------------------------------------------------------------


class ConnectProxy:
    """A forward proxy that only tunnels (CONNECT), as HTTPS clients use one. It records each
    tunnel's target and request headers in `tunnels`; `resolve` maps host names to addresses
    (so a test can name a host only the proxy knows)."""

    def __init__(self, host="127.0.0.1", port=0, resolve=None):
        self.resolve = resolve or {}
        self.tunnels = []
        self._lock = threading.Lock()
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                proxy._tunnel(self.request)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self._server = Server((host, port), Handler)
        self.port = self._server.server_address[1]
        self.url = f"http://{host}:{self.port}"

    def start(self):
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def _tunnel(self, client):
        client.settimeout(30)
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 65536:
            data = client.recv(4096)
            if not data:
                return
            head += data
        lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        method, target, _ = (lines[0].split(" ") + ["", ""])[:3]
        headers = {k.strip().lower(): v.strip() for k, _, v in
                   (line.partition(":") for line in lines[1:])}
        with self._lock:
            self.tunnels.append({"method": method, "target": target, "headers": headers})
        if method != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((self.resolve.get(host, host), int(port)), 10)
        except (OSError, ValueError):
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        client.settimeout(None)
        pair = {client: upstream, upstream: client}
        try:
            while True:
                ready, _, _ = select.select(list(pair), [], [], 60)
                if not ready:
                    return
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    pair[s].sendall(data)
        except OSError:
            return
        finally:
            upstream.close()


# --- script ---------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description="A stand-in NetBox over HTTPS on loopback.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--devices", type=int, default=200)
    parser.add_argument("--cables", type=int, default=None)
    parser.add_argument("--vms", type=int, default=None)
    parser.add_argument("--faults", default="{}", help="fault knobs as a JSON object")
    parser.add_argument("--link-base", default=None, help="origin of next/previous links")
    parser.add_argument("--proxy", action="store_true", help="also start a CONNECT proxy")
    args = parser.parse_args()

    standin = NetBoxStandIn(devices=args.devices, cables=args.cables, vms=args.vms,
                            host=args.host, port=args.port, faults=json.loads(args.faults),
                            link_base=args.link_base).start()
    lines = [f"NETBOX_URL={standin.url}", f"NETBOX_TOKEN={standin.token}",
             f"SSL_CERT_FILE={standin.ca_path}"]
    proxy = None
    if args.proxy:
        # The proxy alone knows netbox.test: a request for it only arrives through the proxy.
        proxy = ConnectProxy(host=args.host, resolve={"netbox.test": args.host}).start()
        standin.proxy = proxy
        lines.append(f"HTTPS_PROXY={proxy.url}")
    print("\n".join(lines), flush=True)

    done = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: done.set())
    done.wait()
    if proxy:
        proxy.stop()
    standin.stop()


if __name__ == "__main__":
    main()

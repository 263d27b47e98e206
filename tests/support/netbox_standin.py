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
import itertools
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


SITE_SIZE = 40  # devices in a full site; an inventory is cut into as few sites as hold it

# A full site in the order it is built up: a smaller site takes the first devices of it, so a
# handful already make a router, a switch, a PDU, a pair of patch panels and hosts.
SITE_PLAN = (["rtr", "core", "acc", "pdu", "pp", "pp", "hv", "srv"]
             + ["acc", "hv", "srv", "rtr", "core", "pdu", "pp", "pp", "hv", "srv"]
             + ["acc", "hv", "srv", "acc", "hv", "srv", "pp", "acc", "hv", "srv", "acc"]
             + ["hv", "srv", "hv", "srv", "hv", "srv", "hv", "srv", "hv", "srv", "hv"])


class _Role:
    """What a device of one role is: its NetBox role and type, and how its ports are named
    (`up` towards the WAN or core, `down` towards the hosts; both count from 0)."""

    def __init__(self, rid, name, slug, maker, model, interfaces=0, power_ports=(),
                 outlets=0, front_ports=0, rear_ports=0, up=None, down=None):
        self.id, self.name, self.slug = rid, name, slug
        self.maker, self.model = maker, model
        self.interfaces, self.power_ports, self.outlets = interfaces, power_ports, outlets
        self.front_ports, self.rear_ports = front_ports, rear_ports
        self.up, self.down = up, down


ROLES = {
    # WAN circuits on the onboard ports, the core switches on an 8-port module.
    "rtr": _Role(1, "Router", "router", "Cisco", "ISR4331", 11, ("PSU0", "PSU1"),
                 up=lambda k: f"GigabitEthernet0/0/{k}", down=lambda k: f"GigabitEthernet0/1/{k}"),
    "core": _Role(2, "Core Switch", "core-switch", "Juniper", "QFX5120-48Y", 56,
                  ("PSU 0", "PSU 1"), up=lambda k: f"et-0/0/{48 + k}",
                  down=lambda k: f"xe-0/0/{k}"),
    "acc": _Role(3, "Access Switch", "access-switch", "Cisco", "C9200-48T", 52, ("PS1", "PS2"),
                 up=lambda k: f"TenGigabitEthernet1/1/{k + 1}",
                 down=lambda k: f"GigabitEthernet1/0/{k + 1}"),
    "pdu": _Role(4, "PDU", "pdu", "APC", "AP8959", 0, ("Input",), outlets=42),
    # 48 front ports mapped to the 48 positions of one rear port, as NetBox models a spliced
    # or MPO panel: two panels joined rear to rear make a trunk.
    "pp": _Role(5, "Patch Panel", "patch-panel", "Panduit", "48-Port Patch Panel",
                front_ports=48, rear_ports=1),
    "hv": _Role(6, "Hypervisor", "hypervisor", "Dell", "PowerEdge R650", 4, ("PSU1", "PSU2"),
                up=lambda k: f"eno{k + 1}"),
    "srv": _Role(7, "Server", "server", "Dell", "PowerEdge R450", 2, ("PSU1", "PSU2"),
                 up=lambda k: f"eno{k + 1}"),
}
MANUFACTURERS = {"Cisco": 1, "Juniper": 2, "APC": 3, "Panduit": 4, "Dell": 5}

TERMINATION_PATHS = {
    "dcim.interface": "dcim/interfaces", "dcim.frontport": "dcim/front-ports",
    "dcim.rearport": "dcim/rear-ports", "dcim.powerport": "dcim/power-ports",
    "dcim.poweroutlet": "dcim/power-outlets", "dcim.powerfeed": "dcim/power-feeds",
    "circuits.circuittermination": "circuits/circuit-terminations"}


def _interleave(streams):
    """One item of each stream in turn until all are spent, so any prefix has every kind."""
    streams = [iter(s) for s in streams]
    while streams:
        alive = []
        for s in streams:
            item = next(s, None)
            if item is not None:
                alive.append(s)
                yield item
        streams = alive


class Inventory:
    """Sample data in NetBox 4.7's reply shapes: a small multi-site network. Each site (up to
    SITE_SIZE devices, SITE_PLAN's roles) has routers, core and access switches, PDUs, unnamed
    patch panels (name null, as NetBox allows), hypervisors and servers. Cables stay within a
    site: a router to its WAN circuit termination and to the core switches, core to access
    switches, hosts to access switches (directly, or interface to front port, rear port to rear
    port, front port to interface through two panels), device power ports to PDU outlets and
    each PDU to a power feed. VMs sit on hypervisors, some with no host (every fifth) or no
    cluster either (every tenth). The counts asked for are met exactly: cables beyond what the
    sites' plans hold are further host links. Each object is kept serialized, so pages are
    joined, not encoded, per request."""

    def __init__(self, devices=200, cables=None, vms=None, base="https://netbox.test"):
        self.base = base
        cables = devices if cables is None else cables
        vms = devices // 4 if vms is None else vms
        self._lay_out(devices)
        self._ids = dict.fromkeys(TERMINATION_PATHS, 0)
        self._contexts, self._device_briefs = {}, {}  # shared by the records that hold them
        cabling = self._cables(cables)  # first: the devices' port counts follow from it
        self.objects = {"devices": [self._device(i) for i in range(devices)], "cables": cabling,
                        "vms": [self._vm(i) for i in range(vms)]}
        encode = json.JSONEncoder(separators=(",", ":"), ensure_ascii=False,
                                  check_circular=False).encode
        self.encoded = {k: [encode(o).encode() for o in v] for k, v in self.objects.items()}

    # Sites as even as the count allows; device i's role is its place in its site's plan.
    def _lay_out(self, devices):
        n_sites = max(1, -(-devices // SITE_SIZE))
        self.sites = []  # per site, the device indices of each role
        self.role, self.site, self.slot = [], [], []
        for s in range(n_sites):
            size = devices // n_sites + (s < devices % n_sites)
            members = {r: [] for r in ROLES}
            for slot, role in enumerate(SITE_PLAN[:size]):
                members[role].append(len(self.role))
                self.role.append(role)
                self.site.append(s)
                self.slot.append(slot)
            self.sites.append(members)
        # Ports handed out so far per device: interfaces up and down, power outlets.
        self.up = [0] * devices
        self.down = [0] * devices
        self.outlets = [0] * devices
        self.type_count = {r: self.role.count(r) for r in ROLES}
        self.hypervisors = [i for i, role in enumerate(self.role) if role == "hv"]

    def device_name(self, i):
        if self.role[i] == "pp":
            return None
        return f"site{self.site[i]:03d}-{self.role[i]}{i:05d}"

    def device_display(self, i):
        role = ROLES[self.role[i]]
        return self.device_name(i) or f"{role.maker} {role.model} ({i + 1})"

    def _device(self, i):
        b = self.base
        did = i + 1
        role = ROLES[self.role[i]]
        site = self.site[i] + 1
        name = self.device_name(i)
        maker = _brief(b, "dcim/manufacturers", MANUFACTURERS[role.maker], role.maker,
                       name=role.maker, slug=role.maker.lower(), description="")
        ip = f"10.{site % 250}.{(i // 250) % 250}.{i % 250 + 1}"
        ip_brief = _brief(b, "ipam/ip-addresses", did, f"{ip}/24",
                          family={"value": 4, "label": "IPv4"}, address=f"{ip}/24",
                          description="")
        addressed = role.interfaces > 0
        return {
            "id": did, "url": f"{b}/api/dcim/devices/{did}/",
            "display_url": f"{b}/dcim/devices/{did}/", "display": self.device_display(i),
            "name": name,
            "device_type": _brief(b, "dcim/device-types", role.id, role.model,
                                  manufacturer=maker, model=role.model,
                                  slug=role.model.lower().replace(" ", "-"), description="",
                                  device_count=self.type_count[self.role[i]]),
            "role": _brief(b, "dcim/device-roles", role.id, role.name, name=role.name,
                           slug=role.slug, description="", device_count=0,
                           virtualmachine_count=0, _depth=0),
            "tenant": _brief(b, "tenancy/tenants", 5, "Dunder-Mifflin, Inc.",
                             name="Dunder-Mifflin, Inc.", slug="dunder-mifflin", description=""),
            "platform": None, "serial": f"SN{did:08d}", "asset_tag": None,
            "site": self._site_brief(site),
            "location": None,
            "rack": _brief(b, "dcim/racks", site, "Comms closet", name="Comms closet",
                           description=""),
            "position": float(1 + self.slot[i]), "face": {"value": "front", "label": "Front"},
            "latitude": None, "longitude": None, "parent_device": None,
            "status": {"value": "active", "label": "Active"}, "airflow": None,
            "cooling_method": None,
            "primary_ip": ip_brief if addressed else None,
            "primary_ip4": ip_brief if addressed else None,
            "primary_ip6": None, "oob_ip": None,
            "cluster": self._cluster_brief(site) if self.role[i] == "hv" else None,
            "virtual_chassis": None, "vc_position": None, "vc_priority": None,
            "description": "", "owner": None, "comments": "", "config_template": None,
            "config_context": self._config_context(site),
            "local_context_data": None,
            "tags": [{"id": 1, "url": f"{b}/api/extras/tags/1/", "display": "production",
                      "name": "production", "slug": "production", "color": "4caf50"}],
            "custom_fields": {"warranty_end": "2028-12-31", "support_contract": f"SC-{site:04d}"},
            "created": "2020-12-22T00:00:00Z", "last_updated": "2020-12-30T19:02:56.155000Z",
            "console_port_count": 1 if addressed else 0, "console_server_port_count": 0,
            "power_port_count": len(role.power_ports),
            "power_outlet_count": max(role.outlets, self.outlets[i]),
            "cooling_intake_count": 0, "cooling_outflow_count": 0,
            "interface_count": max(role.interfaces, self.up[i] + self.down[i]),
            "front_port_count": role.front_ports, "rear_port_count": role.rear_ports,
            "device_bay_count": 0, "module_bay_count": 0, "inventory_item_count": 0,
        }

    # A realistic config context makes a device weigh about 4 KiB, as in real sites. One per
    # site, shared by its devices' records.
    def _config_context(self, site):
        context = self._contexts.get(site)
        if context is None:
            context = self._contexts[site] = self._make_config_context(site)
        return context

    @staticmethod
    def _make_config_context(site):
        return {
            "ntp-servers": ["10.0.0.1", "10.0.0.2", "time.example.net"],
            "syslog": {"servers": ["10.0.1.10", "10.0.1.11"], "facility": "local7",
                       "severity": "informational"},
            "snmp": {"community": "monitoring", "location": f"Site {site}",
                     "contact": "noc@example.net",
                     "traps": ["linkDown", "linkUp", "coldStart", "warmStart"]},
            "dns": {"servers": ["10.0.0.53", "10.0.1.53"],
                    "search": ["example.net", "corp.example.net"]},
            "vlans": [{"id": v, "name": f"vlan-{v}", "description": f"segment {v}"}
                      for v in range(100, 112)],
            "aaa": {"tacacs": ["10.0.2.1", "10.0.2.2"], "timeout": 5, "retries": 3},
            "banner": "Authorized access only. Activity on this device is monitored.",
        }

    def _site_brief(self, site):
        return _brief(self.base, "dcim/sites", site, f"Site {site}", name=f"Site {site}",
                      slug=f"site-{site}", description="")

    def _cluster_brief(self, site):
        return _brief(self.base, "virtualization/clusters", site, f"cluster-{site}",
                      name=f"cluster-{site}", description="")

    def _device_brief(self, i):
        brief = self._device_briefs.get(i)
        if brief is None:
            brief = self._device_briefs[i] = _brief(
                self.base, "dcim/devices", i + 1, self.device_display(i),
                name=self.device_name(i), description="")
        return brief

    # --- cabling ---
    # A cable is planned as (a end, b end, type), an end as (object type, device index or None,
    # port name); ports are handed out as the plans are drawn, so only cables made take ports.

    def _interface(self, i, side):
        role = ROLES[self.role[i]]
        counter = self.up if side == "up" else self.down
        k = counter[i]
        counter[i] += 1
        return ("dcim.interface", i, (role.up if side == "up" else role.down)(k))

    def _link(self, a, b, kind):
        return [(self._interface(a, "down"), self._interface(b, "up"), kind)]

    def _host_link(self, host, switch, pair, port):
        """A host's next NIC to a switch: a patch cord, or with a pair of panels and a free
        front port, host to front port, rear to rear (the pair's trunk, once), front port to
        switch."""
        nic = self._interface(host, "up")
        if pair is None:
            return [(nic, self._interface(switch, "down"), "cat6")]
        near, far = pair
        front = f"Port {port + 1}"
        plan = [(nic, ("dcim.frontport", near, front), "cat6")]
        if port == 0:
            plan.append((("dcim.rearport", near, "Rear Splice"),
                         ("dcim.rearport", far, "Rear Splice"), "cat6"))
        plan.append((("dcim.frontport", far, front), self._interface(switch, "down"), "cat6"))
        return plan

    def _wan(self, routers):
        for r in routers:
            yield [(("circuits.circuittermination", None, ""), self._interface(r, "up"), "smf")]

    # A feed's end names the PDU it feeds in the device place: the feed object has no device
    # but hangs off that site's power panel.
    def _feeds(self, pdus):
        for n, p in enumerate(pdus):
            yield [(("dcim.powerport", p, "Input"), ("dcim.powerfeed", p, f"Feed {'AB'[n % 2]}"),
                    None)]

    def _backbone(self, m):
        for c in m["core"]:
            for r in m["rtr"]:
                yield self._link(r, c, "cat6")
        for s in m["acc"]:
            for c in m["core"] or m["rtr"][:1]:
                yield self._link(c, s, "mmf-om4")

    # NIC n of each host in turn, to access switches side by side; every other one through the
    # site's panel pairs while they have front ports.
    def _hosts(self, m):
        hosts = sorted(m["hv"] + m["srv"])
        switches = m["acc"] or m["core"] or m["rtr"]
        if not switches:
            return
        panels = m["pp"]
        pairs = [(panels[j], panels[j + 1]) for j in range(0, len(panels) - 1, 2)]
        used = [0] * len(pairs)
        for nic in range(2):
            for h, host in enumerate(hosts):
                switch = switches[(h + nic) % len(switches)]
                p = next((p for p in range(len(pairs)) if used[p] < 48), None)
                if (h + nic) % 2 or p is None:
                    yield self._host_link(host, switch, None, 0)
                else:
                    used[p] += 1
                    yield self._host_link(host, switch, pairs[p], used[p] - 1)

    # Each powered device's first supply to the first PDU, its second to the second.
    def _power(self, m):
        powered = sorted(m["rtr"] + m["core"] + m["acc"] + m["hv"] + m["srv"])
        for feed, pdu in enumerate(m["pdu"][:2]):
            for d in powered:
                if self.outlets[pdu] >= ROLES["pdu"].outlets:
                    break
                role = ROLES[self.role[d]]
                if feed >= len(role.power_ports):
                    continue
                self.outlets[pdu] += 1
                yield [(("dcim.powerport", d, role.power_ports[feed]),
                        ("dcim.poweroutlet", pdu, f"Outlet {self.outlets[pdu]}"), None)]

    # Cables past the plan: more host links (as bonded NICs are), else more uplinks, else more
    # circuits; a site without devices only has circuits cross-connected.
    def _more(self, m):
        hosts = sorted(m["hv"] + m["srv"])
        switches = m["acc"] or m["core"]
        for round_ in itertools.count():
            if hosts and switches:
                for h, host in enumerate(hosts):
                    yield self._host_link(host, switches[(h + round_) % len(switches)], None, 0)
            elif switches and m["rtr"]:
                for s in switches:
                    yield self._link(m["rtr"][round_ % len(m["rtr"])], s, "cat6")
            elif m["rtr"]:
                yield from self._wan(m["rtr"])
            else:
                end = ("circuits.circuittermination", None, "")
                yield [(end, end, "smf")]

    def _cables(self, count):
        cables = []
        n_sites = len(self.sites)
        for s, m in enumerate(self.sites):
            quota = count // n_sites + (s < count % n_sites)
            planned = itertools.chain(
                _interleave([self._wan(m["rtr"]), self._feeds(m["pdu"]), self._backbone(m),
                             self._hosts(m), self._power(m)]),
                self._more(m))
            while quota:
                plan = next(planned)[:quota]
                cables += [self._cable(len(cables) + 1 + n, a, b, kind)
                           for n, (a, b, kind) in enumerate(plan)]
                quota -= len(plan)
        return cables

    def _end(self, end, cid):
        kind, i, name = end
        b = self.base
        self._ids[kind] += 1
        oid = self._ids[kind]
        cable = _brief(b, "dcim/cables", cid, f"#{cid}", label="", description="")
        path = TERMINATION_PATHS[kind]
        if kind == "circuits.circuittermination":
            circuit = f"CID{oid:05d}"
            obj = _brief(b, path, oid, f"{circuit}: Termination Z",
                         circuit=_brief(b, "circuits/circuits", oid, circuit, cid=circuit,
                                        provider=_brief(b, "circuits/providers", 5, "Level 3",
                                                        name="Level 3", slug="level-3",
                                                        description=""),
                                        description=""),
                         term_side="Z", description="", cable=cable, _occupied=True)
        elif kind == "dcim.powerfeed":
            panel = self.site[i] + 1
            obj = _brief(b, path, oid, name,
                         power_panel=_brief(b, "dcim/power-panels", panel, "Main Panel",
                                            name="Main Panel", description=""),
                         name=name, cable=cable, _occupied=True)
        else:
            obj = _brief(b, path, oid, name, device=self._device_brief(i), name=name,
                         description="", cable=cable, _occupied=True)
        return {"object_type": kind, "object_id": oid, "object": obj}

    def _cable(self, cid, a, z, kind):
        b = self.base
        return {
            "id": cid, "url": f"{b}/api/dcim/cables/{cid}/",
            "display_url": f"{b}/dcim/cables/{cid}/", "display": f"#{cid}",
            "type": kind, "a_terminations": [self._end(a, cid)],
            "b_terminations": [self._end(z, cid)],
            "status": {"value": "connected", "label": "Connected"},
            "profile": None, "tenant": None, "bundle": None, "label": "", "color": "",
            "length": None, "length_unit": None, "description": "", "owner": None,
            "comments": "", "tags": [], "custom_fields": {},
            "created": "2021-04-02T00:00:00Z", "last_updated": "2021-04-02T17:20:59.588000Z",
        }

    # VMs spread over every site's hypervisors, in their clusters. Every fifth VM has no host
    # (it stays in the cluster); every tenth has no cluster either.
    def _vm(self, i):
        b = self.base
        vid = i + 1
        hypervisors = self.hypervisors
        place = hypervisors[i % len(hypervisors)] if hypervisors else None
        host = place if i % 5 else None
        site = self.site[place] + 1 if place is not None else 1
        return {
            "id": vid, "url": f"{b}/api/virtualization/virtual-machines/{vid}/",
            "display_url": f"{b}/virtualization/virtual-machines/{vid}/",
            "display": f"vm{vid:05d}", "name": f"vm{vid:05d}",
            "status": {"value": "active", "label": "Active"},
            "site": self._site_brief(site),
            "cluster": None if i % 10 == 0 else self._cluster_brief(site),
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
    # NetBox's front ends (nginx, gunicorn, Apache) all set TCP_NODELAY. Without it a reply
    # written in several TLS records waits for the client's delayed ACK (40 ms on Linux) before
    # its last segment leaves, which is the kernel's timer showing, not the client's speed.
    disable_nagle_algorithm = True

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

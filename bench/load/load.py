#!/usr/bin/env python3
"""Load, soak and slow-header driver for the service, on 127.0.0.1 only.

Starts the fake peers (peers.py) and the service binary with a configuration of its own, issues a
real gate token from a sealed box, then runs one of three bounded modes:

  load   CONNS keep-alive connections for DURATION seconds, mixing the intake refusals
         (709, 800, 505) with "/solution-type-get", "/item-url-scrap" and "/gate-token-get";
  soak   the same mix, WARMUP seconds first, then DURATION seconds with the service's VmRSS
         compared at start and end (flat within 10 %);
  loris  LORIS connections sending their request head a byte at a time while a few probe
         connections send normal requests, with HeaderReadTimeoutSeconds and MaxOpenConnections on.

Every answer's status is checked against the one its request kind must get; the run fails (exit
1) on any unexpected status, on a transport error in load/soak, or on RSS growth past 10 % in soak.
"""
import argparse
import asyncio
import base64
import ctypes
import ctypes.util
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE_APP = "c2VydmljZS1hcHA="
DB_USER = "velmor"
DB_PASSWORD = "Velm0r-Test-Pw"
DB_NAME = "velmor_test"


class Sodium:
    """The caller's side of the token route: key pairs and sealed boxes through libsodium."""

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
        if self.lib.sodium_init() < 0:
            raise RuntimeError("sodium_init failed")
        pk = ctypes.create_string_buffer(32)
        sk = ctypes.create_string_buffer(32)
        self.lib.crypto_box_keypair(pk, sk)
        self.public, self.secret = pk.raw, sk.raw

    def key_pair_base64(self):
        return base64.b64encode(self.secret + self.public).decode()

    def seal_base64(self, message):
        data = message.encode()
        out = ctypes.create_string_buffer(len(data) + 48)
        if self.lib.crypto_box_seal(out, data, ctypes.c_ulonglong(len(data)), self.public) != 0:
            raise RuntimeError("crypto_box_seal failed")
        return base64.b64encode(out.raw).decode()


def credentials(db_port):
    return json.dumps({"Driver": "mysql", "Host": "127.0.0.1", "Port": db_port,
                       "Username": DB_USER, "Database": DB_NAME, "Password": DB_PASSWORD},
                      separators=(",", ":"))


def token_body(sodium, db_port):
    return json.dumps({"ClientId": "client", "BeforeBase64": sodium.seal_base64(credentials(db_port)),
                       "AppBase64": ""})


def write_config(workdir, settings):
    os.makedirs(os.path.join(workdir, "conf"), exist_ok=True)
    with open(os.path.join(workdir, "conf", "config_select.json"), "w") as f:
        f.write('{"ConfSelect": "load", "ConfPostFix": ".json"}')
    with open(os.path.join(workdir, "conf", "load.json"), "w") as f:
        json.dump([{"Key": k, "Value": v} for k, v in settings], f, indent=1)


def wait_for_file_line(path, needle, proc, bound):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if proc.poll() is not None:
            return None
        try:
            with open(path, errors="replace") as f:
                for line in f:
                    if needle in line and line.endswith("\n"):
                        return line.strip()
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return None


def vm_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


# ---- one HTTP/1.1 exchange on an asyncio stream -------------------------------------------------

async def read_answer(reader):
    """Status and body of one answer; raises on a malformed or cut answer."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ", 2)[1])
    length, chunked, close = None, False, False
    for line in lines[1:]:
        name, _, value = line.partition(":")
        name, value = name.strip().lower(), value.strip()
        if name == "content-length":
            length = int(value)
        elif name == "transfer-encoding" and "chunked" in value.lower():
            chunked = True
        elif name == "connection" and value.lower() == "close":
            close = True
    if chunked:
        body = b""
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
            body += await reader.readexactly(size + 2)
            if size == 0:
                break
    elif length is not None:
        body = await reader.readexactly(length)
    else:
        body, close = await reader.read(), True
    return status, body, close


def request_bytes(method, target, body, headers=()):
    data = body.encode() if isinstance(body, str) else body
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, target)
    for h in headers:
        head += h + "\r\n"
    head += "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(data)
    return head.encode() + data


class Stats:
    def __init__(self):
        self.by_kind = {}   # kind -> {status: count}
        self.latency = {}   # kind -> [seconds]
        self.unexpected = []
        self.errors = {}
        self.requests = 0

    def record(self, kind, status, expected, seconds, body):
        self.requests += 1
        counts = self.by_kind.setdefault(kind, {})
        counts[status] = counts.get(status, 0) + 1
        self.latency.setdefault(kind, []).append(seconds)
        if status != expected and len(self.unexpected) < 20:
            self.unexpected.append((kind, status, body[:200].decode("utf-8", "replace")))

    def error(self, kind, exc):
        key = "%s: %s" % (kind, type(exc).__name__)
        self.errors[key] = self.errors.get(key, 0) + 1

    def unexpected_count(self, expected):
        return sum(n for kind, counts in self.by_kind.items()
                   for status, n in counts.items() if status != expected[kind])


def percentiles(values):
    if not values:
        return {}
    v = sorted(values)
    pick = lambda q: v[min(len(v) - 1, int(q * len(v)))] * 1000.0
    return {"p50": round(pick(0.50), 2), "p90": round(pick(0.90), 2), "p99": round(pick(0.99), 2),
            "max": round(v[-1] * 1000.0, 2)}


class Run:
    def __init__(self, args):
        self.args = args
        self.sodium = Sodium()
        self.procs = []
        self.workdir = tempfile.mkdtemp(prefix="velmor-load-")

    # -- set-up ---------------------------------------------------------------------------------
    def start_peers(self):
        portfile = os.path.join(self.workdir, "peers.port")
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "peers.py"),
                                 self.sodium.key_pair_base64(), portfile])
        self.procs.append(proc)
        end = time.monotonic() + 10
        while time.monotonic() < end and not os.path.exists(portfile):
            time.sleep(0.05)
        with open(portfile) as f:
            self.peers = "http://127.0.0.1:%d" % int(f.read())

    def start_service(self, extra):
        settings = [("ApiType", "Rest"), ("RestOn", "Yes"), ("RestConnect", "127.0.0.1:0"),
                    ("SslMode", "No"), ("XDBOn", "No"), ("DbType", "mysql"),
                    ("DBOptionString", "?timeout=5s"), ("IsYDBFixed", "No"),
                    ("IsLocalKeyPair", "No"), ("FetchTimeoutSeconds", "10"),
                    ("SsoConnString", self.peers), ("SsoAppBase64", SERVICE_APP),
                    ("EmailExclusions", "a@shop.invalid,b@shop.invalid")] + extra
        write_config(self.workdir, settings)
        out_path = os.path.join(self.workdir, "service.stdout")
        out = open(out_path, "wb")
        # The process log grows by hundreds of bytes per request: keep only its tail.
        tail_file = open(os.path.join(self.workdir, "service.stderr.tail"), "wb")
        tail = subprocess.Popen(["tail", "-c", "65536"], stdin=subprocess.PIPE, stdout=tail_file)
        self.procs.append(tail)
        proc = subprocess.Popen([self.args.binary], cwd=self.workdir, stdout=out,
                                stderr=tail.stdin, stdin=subprocess.DEVNULL)
        tail.stdin.close()
        self.procs.insert(0, proc)
        self.service = proc
        line = wait_for_file_line(out_path, "server started on", proc, 60)
        if line is None:
            raise RuntimeError("service did not start; see " + self.workdir)
        self.port = int(line.rsplit(":", 1)[1])

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()

    async def exchange(self, payload, timeout=30):
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", self.port), timeout)
        try:
            writer.write(payload)
            await writer.drain()
            return await asyncio.wait_for(read_answer(reader), timeout)
        finally:
            writer.close()

    async def issue_token(self):
        status, body, _ = await self.exchange(
            request_bytes("POST", "/gate-token-get", token_body(self.sodium, self.args.db_port)))
        if status != 200:
            raise RuntimeError("token refused: %d %r" % (status, body))
        return json.loads(body)["GateToken"]

    # -- the request mix -------------------------------------------------------------------------
    def mix(self, token):
        gt = "GateToken: " + token
        shop = self.peers
        item = json.dumps({"ItemUrl": shop + "/p/1", "ConfigData": json.dumps({"name": "h1"})})
        return {
            "709": (lambda: request_bytes("POST", "/nowhere", "{}", [gt]), 709),
            "800": (lambda: request_bytes("POST", "/item-url-scrap", "{\"ItemUrl\":", [gt]), 800),
            "505": (lambda: request_bytes("POST", "/solution-type-get", "{}"), 505),
            "solution": (lambda: request_bytes("POST", "/solution-type-get",
                                               json.dumps({"Url": shop + "/shop"}), [gt]), 200),
            "item": (lambda: request_bytes("POST", "/item-url-scrap", item, [gt]), 200),
            "token": (lambda: request_bytes("POST", "/gate-token-get",
                                            token_body(self.sodium, self.args.db_port)), 200),
        }

    async def worker(self, index, kinds, stats, stop_at, counting):
        order = list(kinds.keys())
        rng = random.Random(index)
        reader = writer = None
        while time.monotonic() < stop_at:
            kind = rng.choice(order)
            build, expected = kinds[kind]
            payload = build()
            start = time.monotonic()
            try:
                if writer is None:
                    reader, writer = await asyncio.wait_for(
                        asyncio.open_connection("127.0.0.1", self.port), 30)
                writer.write(payload)
                await writer.drain()
                status, body, close = await asyncio.wait_for(read_answer(reader), 60)
                if counting():
                    stats.record(kind, status, expected, time.monotonic() - start, body)
                if close:
                    writer.close()
                    writer = None
            except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError,
                    asyncio.LimitOverrunError, ValueError) as exc:
                if counting():
                    stats.error(kind, exc)
                if writer is not None:
                    writer.close()
                writer = None
        if writer is not None:
            writer.close()

    async def sample_rss(self, series, stop_at):
        t0 = time.monotonic()
        while time.monotonic() < stop_at and self.service.poll() is None:
            series.append((round(time.monotonic() - t0, 1), vm_rss_kib(self.service.pid)))
            await asyncio.sleep(self.args.rss_every)

    async def mixed(self, warmup, duration):
        token = await self.issue_token()
        kinds = {k: v for k, v in self.mix(token).items() if k not in self.args.skip}
        stats = Stats()
        begin = time.monotonic()
        measure_from = begin + warmup
        stop_at = measure_from + duration
        counting = lambda: time.monotonic() >= measure_from
        series = []
        workers = [self.worker(i, kinds, stats, stop_at, counting) for i in range(self.args.conns)]
        await asyncio.gather(self.sample_rss(series, stop_at), *workers)
        elapsed = time.monotonic() - measure_from
        expected = {k: v[1] for k, v in kinds.items()}
        return self.report(stats, expected, elapsed, series, warmup)

    def report(self, stats, expected, elapsed, series, warmup):
        all_lat = [x for v in stats.latency.values() for x in v]
        out = {
            "mode": self.args.mode,
            "connections": self.args.conns,
            "measured_seconds": round(elapsed, 1),
            "requests": stats.requests,
            "requests_per_second": round(stats.requests / elapsed, 1) if elapsed > 0 else 0,
            "latency_ms": percentiles(all_lat),
            "latency_ms_by_kind": {k: percentiles(v) for k, v in sorted(stats.latency.items())},
            "statuses_by_kind": {k: {str(s): n for s, n in sorted(c.items())}
                                 for k, c in sorted(stats.by_kind.items())},
            "unexpected_statuses": stats.unexpected_count(expected),
            "unexpected_samples": stats.unexpected,
            "transport_errors": stats.errors,
            "service_alive": self.service.poll() is None,
        }
        measured = [(t, kib) for t, kib in series if t >= warmup]
        out["rss_kib_series"] = series
        if measured:
            first, last = measured[0][1], measured[-1][1]
            out["rss_kib_start"], out["rss_kib_end"] = first, last
            out["rss_growth_percent"] = round((last - first) * 100.0 / first, 1) if first else 0
        ok = out["unexpected_statuses"] == 0 and not stats.errors and out["service_alive"]
        if self.args.mode == "soak" and measured:
            ok = ok and abs(out["rss_growth_percent"]) <= 10.0
        out["ok"] = ok
        return out

    # -- slow request heads ----------------------------------------------------------------------
    async def loris_conn(self, stop_at, counters):
        head = b"POST /solution-type-get HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 4000
        while time.monotonic() < stop_at:
            try:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", self.port), 30)
            except (OSError, asyncio.TimeoutError):
                counters["connect_failed"] += 1
                await asyncio.sleep(0.5)
                continue
            counters["opened"] += 1
            try:
                for i in range(len(head)):
                    if time.monotonic() >= stop_at:
                        break
                    writer.write(head[i:i + 1])
                    await writer.drain()
                    if reader.at_eof():
                        break
                    await asyncio.sleep(self.args.loris_gap)
                    if reader._buffer or reader.at_eof():  # the server answered or closed
                        break
                counters["closed_by_server"] += 1 if time.monotonic() < stop_at else 0
            except (OSError, asyncio.IncompleteReadError):
                counters["closed_by_server"] += 1
            finally:
                writer.close()

    async def loris(self):
        token = await self.issue_token()
        kinds = self.mix(token)
        probe_kinds = {k: kinds[k] for k in ("505", "709", "solution")}
        stats = Stats()
        counters = {"opened": 0, "closed_by_server": 0, "connect_failed": 0}
        begin = time.monotonic()
        stop_at = begin + self.args.duration
        series = []
        slow = []
        for i in range(self.args.loris):
            slow.append(asyncio.ensure_future(self.loris_conn(stop_at, counters)))
            if i % 200 == 199:
                await asyncio.sleep(0.05)
        probes = [self.worker(i, probe_kinds, stats, stop_at, lambda: True)
                  for i in range(self.args.conns)]
        await asyncio.gather(self.sample_rss(series, stop_at), *probes, *slow)
        expected = {k: v[1] for k, v in probe_kinds.items()}
        out = self.report(stats, expected, time.monotonic() - begin, series, 0)
        out["slow_connections"] = self.args.loris
        out["slow_counters"] = counters
        out["ok"] = out["ok"] and stats.requests > 0
        return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--binary", required=True)
    p.add_argument("--db-port", type=int, required=True)
    p.add_argument("--mode", choices=("load", "soak", "loris"), default="load")
    p.add_argument("--conns", type=int, default=200)
    p.add_argument("--duration", type=float, default=30)
    p.add_argument("--warmup", type=float, default=0)
    p.add_argument("--rss-every", type=float, default=5)
    p.add_argument("--loris", type=int, default=5000)
    p.add_argument("--loris-gap", type=float, default=0.5)
    p.add_argument("--header-timeout", default="5")
    p.add_argument("--max-open", default="1024")
    p.add_argument("--out", help="also write the JSON report here")
    p.add_argument("--skip", action="append", default=[],
                   help="leave a request kind out of the mix (repeatable), e.g. token: every "
                        "issued token stays in memory for the life of the process")
    args = p.parse_args()
    args.binary = os.path.abspath(args.binary)
    # Hard bounds: nothing runs longer than 15 minutes or with more than 6,000 slow connections.
    args.duration = min(args.duration, 900)
    args.warmup = min(args.warmup, 120)
    args.loris = min(args.loris, 6000)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    run = Run(args)
    try:
        run.start_peers()
        extra = []
        if args.mode == "loris":
            extra = [("HeaderReadTimeoutSeconds", args.header_timeout),
                     ("MaxOpenConnections", args.max_open)]
        run.start_service(extra)
        if args.mode == "loris":
            result = asyncio.run(run.loris())
        else:
            result = asyncio.run(run.mixed(args.warmup, args.duration))
    finally:
        run.stop()
    result["workdir"] = run.workdir
    text = json.dumps(result, indent=1)
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text + "\n")
    return 0 if result["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())

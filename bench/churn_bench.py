#!/usr/bin/env python3
"""The memory of a long show: the history filled to its bound, then churn.

    bench/churn_bench.py [--changes 2200] [--seconds 120] [--sample 3] BINARY [BINARY ...]

For each binary (a copy runs from a temporary folder, with the `public/` folder
that lies beside it), the script first makes `--changes` changes of the state,
each replacing one member with a text of 0 to 4 KB, which fills the history to
its bound. It then churns for `--seconds`: pages that join /ws, read their four
documents and leave (some with a close, some by dropping the connection);
pages that join and never read a byte, holding their socket open for a few
seconds; and a PUT of the state followed by a GET of it, over and over. The
server's VmRSS is sampled from /proc every `--sample` seconds. It prints, per
binary, the RSS after the changes (start), at the end of the churn (end) and the
highest sample (peak), with the counts of what the churn did. Every PUT and GET
must be answered 200 and every reading page must get its four documents: the
script fails otherwise.
"""
import argparse
import base64
import http.client
import json
import os
import pathlib
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def find_server(work):
    """The pid of the process running work/tarv-server (a wrapper may have started it)."""
    exe = str(work / "tarv-server")
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == exe:
                return int(entry)
        except OSError:
            pass
    return None


def rss_mb(server, pid):
    if server.poll() is not None:
        raise RuntimeError(f"the server ended with {server.returncode}")
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def ws_join(port, name, rcvbuf=None):
    """Opens /ws and reads the upgrade's answer; returns the socket. A small
    `rcvbuf` keeps the kernel from taking in what a page that never reads is sent."""
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(30)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /ws?name={name} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        piece = s.recv(1)
        if not piece:
            raise RuntimeError("the upgrade was closed")
        head += piece
    if not head.startswith(b"HTTP/1.1 101"):
        raise RuntimeError(f"the upgrade answered {head[:40]!r}")
    return s


def read_exact(s, n):
    data = bytearray()
    while len(data) < n:
        piece = s.recv(min(n - len(data), 1 << 20))
        if not piece:
            raise RuntimeError("the WebSocket closed early")
        data += piece
    return bytes(data)


def read_message(s):
    """Reads one whole text message (its frames joined); pings are skipped."""
    message = b""
    while True:
        b0, b1 = read_exact(s, 2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack("!H", read_exact(s, 2))[0]
        elif length == 127:
            length = struct.unpack("!Q", read_exact(s, 8))[0]
        payload = read_exact(s, length)
        opcode = b0 & 0x0F
        if opcode == 8:
            raise RuntimeError("the server closed the WebSocket")
        if opcode in (0, 1):
            message += payload
            if b0 & 0x80:
                return message


def ws_close(s):
    mask = os.urandom(4)
    code = struct.pack("!H", 1000)
    s.sendall(bytes([0x88, 0x80 | len(code)]) + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(code)))


class Churn:
    def __init__(self, port, stop_at, joins_per_s, puts_per_s):
        self.port = port
        self.stop_at = stop_at
        self.joins_per_s = joins_per_s
        self.puts_per_s = puts_per_s
        self.counts = {"joins": 0, "stalled": 0, "puts": 0, "gets": 0}
        self.error = None
        self.lock = threading.Lock()

    def count(self, what):
        with self.lock:
            self.counts[what] += 1

    def pace(self, started, done, per_s):
        """Sleeps until `done` actions since `started` keep to `per_s` (0: no pacing)."""
        if per_s:
            time.sleep(max(0.0, started + done / per_s - time.monotonic()))

    def running(self):
        return self.error is None and time.monotonic() < self.stop_at

    def guarded(self, body):
        def run():
            try:
                body()
            except Exception as error:  # noqa: BLE001 - reported once by the main thread
                self.error = error
        return threading.Thread(target=run)

    def joiners(self, per_s):
        i = 0
        started = time.monotonic()
        while self.running():
            self.pace(started, i, per_s)
            s = ws_join(self.port, f"churn{i % 50}")
            for _ in range(4):
                message = json.loads(read_message(s))
                if not message["type"].endswith(":init"):
                    raise RuntimeError(f"a join began with {message['type']}")
            if i % 2:
                ws_close(s)
            s.close()
            i += 1
            self.count("joins")

    def stallers(self):
        held = []
        while self.running():
            s = ws_join(self.port, "stalled", rcvbuf=4096)
            held.append((time.monotonic() + random.uniform(2, 10), s))
            self.count("stalled")
            now = time.monotonic()
            for deadline, old in [h for h in held if h[0] < now]:
                old.close()
            held = [h for h in held if h[0] >= now]
            time.sleep(0.2)
        for _, s in held:
            s.close()

    def putters(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        i = 0
        started = time.monotonic()
        while self.running():
            self.pace(started, i, self.puts_per_s)
            state = {"tarv": [{"pName1": "A", "pName2": "B", "pScore1": i, "pScore2": 0}],
                     "notes": "n" * random.randint(0, 4096)}
            conn.request("PUT", "/api/state", body=json.dumps(state), headers={"Content-Type": "application/json"})
            answer = conn.getresponse()
            answer.read()
            if answer.status != 200:
                raise RuntimeError(f"PUT answered {answer.status}")
            self.count("puts")
            conn.request("GET", "/api/state")
            answer = conn.getresponse()
            answer.read()
            if answer.status != 200:
                raise RuntimeError(f"GET answered {answer.status}")
            self.count("gets")
            i += 1


def fill_history(port, changes):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    for i in range(changes):
        body = json.dumps({"notes": "".join(random.choices("abcdefgh", k=random.randint(0, 4096)))})
        conn.request("PATCH", "/api/state", body=body, headers={"Content-Type": "application/merge-patch+json"})
        answer = conn.getresponse()
        answer.read()
        if answer.status != 200:
            raise RuntimeError(f"PATCH answered {answer.status}")


def anonymous(pid):
    """The resident MB of each anonymous mapping over 1 MB: the allocator's arenas."""
    sizes, name = [], None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                name = fields[5] if len(fields) > 5 else ""
            elif fields[0] == "Rss:" and name in ("", "[heap]") and int(fields[1]) > 1024:
                sizes.append(f"{name or 'anon'} {int(fields[1]) / 1024:.1f}")
    return ", ".join(sizes)


def measure(binary, changes, seconds, sample, joins_per_s, puts_per_s, wrap, trace):
    work = pathlib.Path(tempfile.mkdtemp(prefix="tarv-churn-"))
    server = None
    try:
        shutil.copy(binary, work / "tarv-server")
        shutil.copytree(pathlib.Path(binary).parent / "public", work / "public")
        (work / "data/json").mkdir(parents=True)
        port = free_port()
        (work / "data/json/app-config.json").write_text(json.dumps({"server": {"port": port}}))
        (work / "data/json/controller-config.json").write_text('{"confirmUpdate":"manual"}')
        log = open(work / "server.log", "wb")
        server = subprocess.Popen(wrap.split() + ["./tarv-server"], cwd=work, env={**os.environ, "TARV_NO_BROWSER": "1"},
                                  stdout=log, stderr=subprocess.STDOUT)
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.05)
        pid = find_server(work)
        fill_history(port, changes)
        start = rss_mb(server, pid)
        churn = Churn(port, time.monotonic() + seconds, joins_per_s, puts_per_s)
        threads = [churn.guarded(lambda: churn.joiners(joins_per_s / 2)) for _ in range(2)]
        threads += [churn.guarded(churn.stallers), churn.guarded(churn.putters)]
        for t in threads:
            t.start()
        samples = [start]
        while any(t.is_alive() for t in threads):
            time.sleep(sample)
            samples.append(rss_mb(server, pid))
        for t in threads:
            t.join()
        if churn.error:
            raise churn.error
        time.sleep(1)
        end = rss_mb(server, pid)
        samples.append(end)
        if trace:
            print("  samples MB: " + " ".join(f"{s:.0f}" for s in samples))
            print("  anonymous mappings over 1 MB resident (MB): " + anonymous(pid))
        return start, end, max(samples), churn.counts
    except Exception:
        if server:
            sys.stderr.write((work / "server.log").read_text(errors="replace")[-3000:])
        raise
    finally:
        if server:
            if server.poll() is None:
                os.kill(find_server(work) or server.pid, signal.SIGTERM)
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--changes", type=int, default=2200)
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--sample", type=float, default=3)
    parser.add_argument("--joins-per-s", type=float, default=27, help="0: as fast as they go")
    parser.add_argument("--puts-per-s", type=float, default=35, help="PUT+GET pairs; 0: as fast as they go")
    parser.add_argument("--wrap", default="", help="a command that runs the server, such as heaptrack -o FILE")
    parser.add_argument("--trace", action="store_true", help="print every sample and the arenas at the end")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    print(f"{args.changes} changes of 0-4 KB, then {args.seconds:g} s of churn ({args.joins_per_s:g} joins/s,"
          f" {args.puts_per_s:g} PUT+GET/s, 0 = unpaced, and a page that never reads every 0.2 s); VmRSS in MB")
    print(f"{'binary':40} {'start':>7} {'end':>7} {'peak':>7}  churn")
    for binary in args.binaries:
        start, end, peak, counts = measure(binary, args.changes, args.seconds, args.sample,
                                            args.joins_per_s, args.puts_per_s, args.wrap, args.trace)
        done = ", ".join(f"{n} {what}" for what, n in counts.items())
        print(f"{binary[-40:]:40} {start:7.1f} {end:7.1f} {peak:7.1f}  {done}", flush=True)


if __name__ == "__main__":
    sys.exit(main())

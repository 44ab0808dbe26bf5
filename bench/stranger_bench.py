#!/usr/bin/env python3
"""Another device that holds the server's resources without using them, and
what it costs this machine.

    sudo bench/stranger_bench.py [--uploads 20] [--half-open 300] BINARY [BINARY ...]

Needs root and the ip command: the other device is a network namespace joined
to this machine by a veth pair, as in the integration tests. For each binary
(a copy runs from a temporary folder) it measures:

  uploads    the server's resident memory (VmRSS) before, and 2 and 12 seconds
             after `uploads` connections of the other device each announce a
             16 MiB PUT of the state, send 12 MiB of it and stall; in "paired"
             mode (the device has no key) and in "lan" mode;
  half-open  with the server's descriptor limit at 256, the latency of 40
             GET /api/health from this machine (one connection each, 5 s
             limit; it stops after 3 failures) while the other device holds `half-open` connections that
             have sent half a head; and whether a WebSocket joins.
"""
import argparse
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1024 * 1024
NAMESPACE = "tarv-bench-%d" % (os.getpid() % 100000)
HOST_LINK = "tarvbh%d" % (os.getpid() % 100000)
HOST_ADDRESS = "10.233.0.1"
DEVICE_ADDRESS = "10.233.0.2"


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_device():
    device_link = HOST_LINK.replace("tarvbh", "tarvbd")
    run("ip", "netns", "add", NAMESPACE)
    run("ip", "link", "add", HOST_LINK, "type", "veth", "peer", "name", device_link)
    run("ip", "link", "set", device_link, "netns", NAMESPACE)
    run("ip", "addr", "add", HOST_ADDRESS + "/30", "dev", HOST_LINK)
    run("ip", "link", "set", HOST_LINK, "up")
    inside = ("ip", "netns", "exec", NAMESPACE)
    run(*inside, "ip", "addr", "add", DEVICE_ADDRESS + "/30", "dev", device_link)
    run(*inside, "ip", "link", "set", device_link, "up")
    run(*inside, "ip", "link", "set", "lo", "up")
    time.sleep(2)


def remove_device():
    subprocess.run(("ip", "link", "del", HOST_LINK), stderr=subprocess.DEVNULL)
    subprocess.run(("ip", "netns", "del", NAMESPACE), stderr=subprocess.DEVNULL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, binary, access, open_files=None):
        self.base = pathlib.Path(tempfile.mkdtemp(prefix="tarv-bench-"))
        shutil.copy(binary, self.base / "tarv-server")
        self.port = free_port()
        json_dir = self.base / "data" / "json"
        json_dir.mkdir(parents=True)
        (json_dir / "app-config.json").write_text(
            '{"server":{"port":%d,"access":"%s"}}' % (self.port, access))
        (json_dir / "controller-config.json").write_text('{"confirmUpdate":"manual"}')
        command = [str(self.base / "tarv-server")]
        if open_files:
            command = ["prlimit", "--nofile=%d:%d" % (open_files, open_files), "--"] + command
        self.log = open(self.base / "stderr.txt", "w")
        self.process = subprocess.Popen(command, cwd=self.base, env=dict(os.environ, TARV_NO_BROWSER="1"),
                                        stdout=subprocess.DEVNULL, stderr=self.log)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the server did not start")

    def rss_mib(self):
        for line in open("/proc/%d/status" % self.process.pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
        return 0.0

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()
        shutil.rmtree(self.base, ignore_errors=True)


def on_device(*args):
    """Starts this script in the namespace, as the other device; it prints
    "ready" once its connections are made and holds them until killed."""
    process = subprocess.Popen(("ip", "netns", "exec", NAMESPACE, sys.executable, __file__,
                                "--device") + args, stdout=subprocess.PIPE, text=True)
    if process.stdout.readline().strip() != "ready":
        raise RuntimeError("the other device failed")
    return process


def device_main(kind, port, count):
    held = []
    head = ("PUT /api/state HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\n\r\n" % (HOST_ADDRESS, port, 16 * MiB)).encode()
    part = b" " * (12 * MiB)
    for _ in range(count):
        try:
            s = socket.create_connection((HOST_ADDRESS, port), timeout=5)
        except OSError:
            continue
        held.append(s)
        try:
            if kind == "upload":
                s.sendall(head)
                s.sendall(part)
            else:
                s.sendall(b"GET / HTTP/1.1\r\n")
        except OSError:
            pass  # the server closed it
    print("ready", flush=True)
    time.sleep(3600)


def health_latencies(port, rounds=40):
    times, failed = [], 0
    for _ in range(rounds):
        start = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.settimeout(5)
                s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                answer = b""
                while chunk := s.recv(4096):
                    answer += chunk
            if not answer.startswith(b"HTTP/1.1 200"):
                failed += 1
            times.append((time.monotonic() - start) * 1000)
        except OSError:
            failed += 1
            if failed == 3:
                break  # each failure waits out the limit
    return times, failed


def websocket_joins(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.settimeout(5)
            s.sendall(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                      b"Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                      b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
            answer = b""
            while b"state:init" not in answer:
                chunk = s.recv(65536)
                if not chunk:
                    return False
                answer += chunk
            return answer.startswith(b"HTTP/1.1 101")
    except OSError:
        return False


def measure(binary, uploads, half_open):
    print(binary)
    for access in ("paired", "lan"):
        server = Server(binary, access)
        try:
            before = server.rss_mib()
            device = on_device("upload", str(server.port), str(uploads))
            time.sleep(2)
            during = server.rss_mib()
            time.sleep(10)
            later = server.rss_mib()
            device.kill()
            device.wait()
            print("  %d stalled uploads, %-6s  RSS %.1f MiB before, %.1f MiB 2 s into the stall, "
                  "%.1f MiB 12 s into it" % (uploads, access, before, during, later))
        finally:
            server.stop()
    server = Server(binary, "lan", open_files=256)
    try:
        alone, _ = health_latencies(server.port)
        print("  alone, limit 256: /api/health median %.1f ms, max %.1f ms"
              % (statistics.median(alone), max(alone)))
        device = on_device("half-open", str(server.port), str(half_open))
        time.sleep(1)
        times, failed = health_latencies(server.port)
        joins = websocket_joins(server.port)
        device.kill()
        device.wait()
        if times:
            print("  %d half-open, limit 256: /api/health median %.1f ms, max %.1f ms, "
                  "%d failed; a WebSocket %s"
                  % (half_open, statistics.median(times), max(times), failed,
                     "joins" if joins else "does not join"))
        else:
            print("  %d half-open, limit 256: /api/health: every request failed; a WebSocket %s"
                  % (half_open, "joins" if joins else "does not join"))
    finally:
        server.stop()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--device":
        device_main(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--uploads", type=int, default=20)
    parser.add_argument("--half-open", type=int, default=300)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    make_device()
    try:
        for binary in args.binaries:
            measure(os.path.abspath(binary), args.uploads, args.half_open)
    finally:
        remove_device()


if __name__ == "__main__":
    main()

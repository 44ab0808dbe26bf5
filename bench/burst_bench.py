#!/usr/bin/env python3
"""A button mashed on several panels: bursts of concurrent add actions on one
document, against the server's durable saves.

    bench/burst_bench.py [--bursts N] [--size 50] BINARY [BINARY ...]

For each binary (a copy runs from a temporary folder), each burst opens
`size` connections, then sends one add action on each, all at once from one
thread, and waits for every answer. It prints, as medians over the bursts: the time from
the first send to the last answer; the saves of the state file that the burst
caused (each is a write, a flush of the file, a rename and a flush of the
folder, counted as the renames of the file that inotify reports); and the same
time set against `size` saves one after the other, the cost of one flush per
add, taken from single add actions sent one at a time. Every answer must be
200 and the document must count every add: the script fails otherwise.
"""
import argparse
import ctypes
import http.client
import json
import os
import pathlib
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

IN_CLOSE_WRITE = 0x08
IN_MOVED_TO = 0x80
libc = ctypes.CDLL(None, use_errno=True)


class Renames:
    """Counts the renames onto one file name in a folder (Linux inotify).

    The closes of the written temporary file are watched too: the kernel
    merges identical events that follow each other unread, and a close
    comes between two renames."""

    def __init__(self, folder, name):
        self.fd = libc.inotify_init1(os.O_NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, str(folder).encode(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.name = name.encode()

    def take(self):
        count = 0
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return count
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                count += bool(mask & IN_MOVED_TO) and name == self.name
                offset += 16 + length


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def whole(answer):
    """Whether `answer` holds a whole HTTP answer with a Content-Length."""
    head, found, body = answer.partition(b"\r\n\r\n")
    if not found:
        return False
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            return len(body) >= int(line.split(b":")[1])
    raise RuntimeError(f"an answer without Content-Length: {head!r}")


def add(conn):
    conn.request("POST", "/api/state/add?path=/tarv/0/pScore1")
    response = conn.getresponse()
    body = response.read()
    if response.status != 200:
        raise RuntimeError(f"add answered {response.status}: {body!r}")
    return float(body)


def measure(binary, bursts, size):
    work = pathlib.Path(tempfile.mkdtemp(prefix="tarv-burst-"))
    server = None
    try:
        shutil.copy(binary, work / "tarv-server")
        (work / "data/json").mkdir(parents=True)
        port = free_port()
        (work / "data/json/app-config.json").write_text(json.dumps({"server": {"port": port}}))
        (work / "data/json/controller-config.json").write_text('{"confirmUpdate":"manual"}')
        server = subprocess.Popen(["./tarv-server"], cwd=work, env={**os.environ, "TARV_NO_BROWSER": "1"},
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.05)
        renames = Renames(work / "data/json", "tarv-state.json")

        # One flush per add: single adds, one after the other.
        single = http.client.HTTPConnection("127.0.0.1", port)
        add(single)
        singles = []
        for _ in range(40):
            start = time.perf_counter()
            add(single)
            singles.append(time.perf_counter() - start)
        one = statistics.median(singles)
        counted = 41

        totals, saves = [], []
        request = b"POST /api/state/add?path=/tarv/0/pScore1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        for _ in range(bursts):
            conns = [socket.create_connection(("127.0.0.1", port)) for _ in range(size)]
            renames.take()
            start = time.perf_counter()
            for c in conns:
                c.sendall(request)
            for c in conns:
                answer = b""
                while not whole(answer):
                    piece = c.recv(4096)
                    if not piece:
                        raise RuntimeError("a connection closed before its answer")
                    answer += piece
                if not answer.startswith(b"HTTP/1.1 200 "):
                    raise RuntimeError(f"add answered {answer[:40]!r}")
            totals.append(time.perf_counter() - start)
            time.sleep(0.05)  # a save still under way after the last answer
            saves.append(renames.take())
            counted += size
            for c in conns:
                c.close()
        single.request("GET", "/api/tarv/value?path=/tarv/0/pScore1")
        final = float(single.getresponse().read())
        if final != counted:
            raise RuntimeError(f"the document counts {final} of {counted} adds")
        return one, statistics.median(totals), statistics.median(saves), max(saves)
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bursts", type=int, default=20)
    parser.add_argument("--size", type=int, default=50)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    print(f"{args.bursts} bursts of {args.size} concurrent add actions on /api/state; medians")
    print(f"{'binary':40} {'one add ms':>10} {'burst ms':>9} {'saves/burst':>11} {'max':>4}"
          f" {'burst / (size x one add)':>25}")
    for binary in args.binaries:
        one, total, saves, most = measure(binary, args.bursts, args.size)
        print(f"{binary[-40:]:40} {one * 1e3:10.2f} {total * 1e3:9.2f} {saves:11g} {most:4d}"
              f" {total / (args.size * one):25.2f}")


if __name__ == "__main__":
    sys.exit(main())

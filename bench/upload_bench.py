#!/usr/bin/env python3
"""What an upload costs the server: peak memory and time of one large PUT.

    bench/upload_bench.py [--megabytes 30] [--rounds 3] BINARY [BINARY ...]

For each binary (a copy runs from a temporary folder, with the `public/` folder
that lies beside it), the script uploads a 1 MB image once, so that the buffers
and threads of any upload exist, reads the server's peak resident size (VmHWM),
then uploads `--megabytes` of PNG to /api/assets/imgs/bottom/ `--rounds` times
and reads the peak again. It prints, per binary, the peak before and after and
the time of each upload; every upload must be answered 201 or 200 and the file
on disk must be whole.
"""
import argparse
import http.client
import json
import pathlib
import shutil
import socket
import subprocess
import tempfile
import time
import os


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peak_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmHWM")


def png(size):
    head = b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\0\0\0\x01\0\x08\x06\0\0\0crc!"
    return head + bytes(i % 251 for i in range(size - len(head)))


def upload(port, name, body):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    started = time.monotonic()
    connection.request("PUT", f"/api/assets/imgs/bottom/{name}", body=body)
    answer = connection.getresponse()
    text = answer.read()
    if answer.status not in (200, 201):
        raise RuntimeError(f"upload answered {answer.status}: {text!r}")
    return time.monotonic() - started


def run(binary, megabytes, rounds):
    binary = pathlib.Path(binary).resolve()
    with tempfile.TemporaryDirectory() as folder:
        work = pathlib.Path(folder)
        shutil.copy(binary, work / "tarv-server")
        shutil.copytree(binary.parent / "public", work / "public")
        port = free_port()
        (work / "data" / "json").mkdir(parents=True)
        (work / "data" / "json" / "app-config.json").write_text(json.dumps({"server": {"port": port}}))
        with open(work / "server.log", "w") as log:
            server = subprocess.Popen(["./tarv-server"], cwd=work, env={**os.environ, "TARV_NO_BROWSER": "1"},
                                      stdout=log, stderr=subprocess.STDOUT)
        try:
            for _ in range(300):
                try:
                    socket.create_connection(("127.0.0.1", port)).close()
                    break
                except OSError:
                    time.sleep(0.05)
            upload(port, "warm.png", png(1 << 20))
            before = peak_mb(server.pid)
            body = png(megabytes << 20)
            times = [upload(port, "big.png", body) for _ in range(rounds)]
            after = peak_mb(server.pid)
            if (work / "data" / "imgs" / "bottom" / "big.png").read_bytes() != body:
                raise RuntimeError("the file on disk is not the upload")
        finally:
            server.terminate()
            server.wait(10)
    print(f"{binary}: peak {before:.1f} MB -> {after:.1f} MB (+{after - before:.1f} MB) for "
          f"{megabytes} MB x {rounds}; seconds per upload " + " ".join(f"{t:.2f}" for t in times))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=int, default=30)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    for binary in args.binaries:
        run(binary, args.megabytes, args.rounds)


if __name__ == "__main__":
    main()

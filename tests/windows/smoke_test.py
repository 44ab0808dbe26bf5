#!/usr/bin/env python3
"""Runs the Windows program under Wine the way an operator does, beside the
Linux program doing the same, and checks that the two agree.

    smoke_test.py --exe build/windows/tarv-server.exe --linux build/release/tarv-server \
                  --public public --work "/tmp/tarv wine é"

Each program is copied with public/ into a folder of its own under --work
(whose name holds a blank and a non-ASCII letter) and started from another
folder. The first start makes the data tree and the four document files:
both programs must write the same bytes. The second start, on a free port,
serves the document API, the WebSocket, an image listing, images, a CSV file
and the front-end, and is then stopped with an interrupt (Wine turns SIGINT
into the console's Ctrl+C event), which must end with the shutdown lines and
exit status 0.

With --package the zip of scripts/package is unpacked into a fresh folder
and started there instead: it must serve the controller page.

Standard library only. Exits 1 with a line per failed check.
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.parse
import zipfile

DOCUMENTS = ["tarv-state.json", "app-config.json", "controller-config.json", "overlay-config.json"]
START_LIMIT = 90  # seconds; a fresh Wine prefix alone takes several
STOP_LIMIT = 30

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """One installation: the program and public/ in `root`, started from
    `root`'s parent, its console written to files beside `root`."""

    def __init__(self, name, program, public, root, wine):
        self.name = name
        self.root = root
        self.wine = wine
        self.process = None
        self.port = None
        os.makedirs(root)
        self.program = os.path.join(root, os.path.basename(program))
        shutil.copy2(program, self.program)
        if public:
            shutil.copytree(public, os.path.join(root, "public"))

    def start(self):
        env = dict(os.environ, TARV_NO_BROWSER="1")
        command = [self.wine, self.program] if self.wine else [self.program]
        self.out = open(self.root + ".stdout.txt", "wb")
        self.err = open(self.root + ".stderr.txt", "wb")
        self.process = subprocess.Popen(command, cwd=os.path.dirname(self.root), env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)

    def log(self):
        with open(self.root + ".stderr.txt", "rb") as f:
            return f.read().decode("utf-8", "replace")

    def banner(self):
        with open(self.root + ".stdout.txt", "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_listening(self):
        deadline = time.monotonic() + START_LIMIT
        while time.monotonic() < deadline:
            if "TARV-Server listening on" in self.log():
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.1)
        return False

    def wait_files(self):
        deadline = time.monotonic() + START_LIMIT
        folder = os.path.join(self.root, "data", "json")
        while time.monotonic() < deadline:
            if self.process.poll() is not None or "TARV-Server listening on" in self.log():
                return True
            if all(os.path.exists(os.path.join(folder, name)) for name in DOCUMENTS):
                time.sleep(1)  # the last one may still be being written
                return True
            time.sleep(0.1)
        return False

    def interrupt(self):
        """Ctrl+C: Wine passes SIGINT to the program's console handler."""
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self.out.close()
            self.err.close()

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()


def tree(root):
    """The data tree as relative folder names and file bytes."""
    folders, files = set(), {}
    for folder, subfolders, names in os.walk(os.path.join(root, "data")):
        relative = os.path.relpath(folder, root)
        folders.add(relative)
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                files[os.path.join(relative, name)] = f.read()
    return folders, files


class WebSocket:
    """A minimal client: the upgrade, text frames in, a close frame out."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed during the upgrade")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        accept = base64.b64encode(hashlib.sha1(
            (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        if not head.startswith(b"HTTP/1.1 101") or accept.encode() not in head:
            raise ConnectionError("upgrade refused: " + head.decode("latin-1"))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def receive(self):
        """The next whole text message, as parsed JSON."""
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("closed by the server")
            if opcode in (0x9, 0xA):
                continue
            message += payload
            if first & 0x80:
                return json.loads(message)

    def close(self):
        mask = os.urandom(4)
        code = struct.pack(">H", 1000)
        self.sock.sendall(bytes([0x88, 0x80 | len(code)]) + mask +
                          bytes(b ^ mask[i % 4] for i, b in enumerate(code)))
        self.sock.close()


def first_run(server):
    """Starts the program on a fresh folder; returns the data tree it made."""
    server.start()
    made = server.wait_files()
    # The default port may be taken on a shared machine: the files come first.
    if server.process.poll() is None:
        server.interrupt()
    else:
        server.out.close()
        server.err.close()
    check(made, "%s: first start made the four document files" % server.name)
    return tree(server.root)


def exercise(server, public):
    """The second start, on a free port: what a show needs of the server.
    Returns what was seen, for comparing the two programs."""
    seen = {}
    server.port = free_port()
    json_folder = os.path.join(server.root, "data", "json")
    with open(os.path.join(json_folder, "app-config.json"), "w") as f:
        f.write('{"server":{"port":%d}}' % server.port)
    # An image of every size that matters for the file path: small, one
    # piece, several pieces; a file name with a blank and a non-ASCII letter.
    images = {
        "team/Red Lions é.png": b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4,
        "team/crowd.jpg": os.urandom(100 * 1024),
        "stinger/wipe.webp": os.urandom(3 * 1024 * 1024 + 17),
    }
    for name, data in images.items():
        with open(os.path.join(server.root, "data", "imgs", *name.split("/")), "wb") as f:
            f.write(data)
    csv = "team,score\r\nRed Lions é,3\r\nBlue \"Sharks\",2\r\n".encode()
    with open(os.path.join(server.root, "data", "csv", "teams.csv"), "wb") as f:
        f.write(csv)

    server.start()
    if not check(server.wait_listening(), "%s: listening" % server.name):
        server.kill()
        print(server.log())
        return seen
    try:
        status, headers, body = server.request("GET", "/api/state")
        seen["GET /api/state"] = (status, body)
        check(status == 200 and json.loads(body)["ok"] is True,
              "%s: GET /api/state answers the state" % server.name)

        socket_client = WebSocket(server.port)
        initial = [socket_client.receive() for _ in range(4)]
        seen["initial types"] = [m["type"] for m in initial]
        check(seen["initial types"] == ["state:init", "config:app:init", "config:controller:init",
                                        "config:overlay:init"],
              "%s: the WebSocket receives the four documents first" % server.name)

        document = {"tarv": [{"pName1": "Zoë", "pName2": "Bob", "pScore1": 2, "pScore2": 0}],
                    "note": "<b>&</b>"}
        status, headers, body = server.request(
            "PUT", "/api/state", json.dumps(document).encode(),
            {"Content-Type": "application/json"})
        seen["PUT /api/state"] = (status, body)
        check(status == 200 and json.loads(body)["data"] == document,
              "%s: PUT /api/state stores the document" % server.name)
        # The start-up update check may report in between (it cannot reach
        # its server here), sooner or later.
        broadcast = socket_client.receive()
        while broadcast["type"].startswith("update/"):
            broadcast = socket_client.receive()
        check(broadcast["type"] == "state:update" and broadcast["payload"] == document,
              "%s: the WebSocket receives the change (%s)" % (server.name, broadcast["type"]))
        socket_client.close()
        with open(os.path.join(json_folder, "tarv-state.json"), "rb") as f:
            seen["tarv-state.json after PUT"] = f.read()

        status, headers, body = server.request("GET", "/api/state")
        check(status == 200 and json.loads(body)["data"] == document,
              "%s: GET /api/state answers the stored document" % server.name)

        status, headers, body = server.request("GET", "/api/images/team")
        seen["GET /api/images/team"] = (status, body)
        listed = json.loads(body) if status == 200 else {}
        check(status == 200 and
              sorted(listed.get("files", [])) == ["Red Lions é.png", "crowd.jpg"],
              "%s: /api/images/team lists the two team images" % server.name)
        for name, data in images.items():
            path = "/imgs/" + "/".join(urllib.parse.quote(p) for p in name.split("/"))
            status, headers, body = server.request("GET", path)
            check(status == 200 and body == data,
                  "%s: GET %s sends the image's %d bytes" % (server.name, path, len(data)))
        status, headers, body = server.request("GET", "/imgs/stinger/wipe.webp",
                                               headers={"Range": "bytes=1000-2999"})
        check(status == 206 and body == images["stinger/wipe.webp"][1000:3000],
              "%s: a range of an image" % server.name)

        status, headers, body = server.request("GET", "/api/csv/teams")
        seen["GET /api/csv/teams"] = (status, body)
        check(status == 200 and body == csv, "%s: GET /api/csv/teams sends the file" % server.name)

        # Uploads: a new file, its replacement (a reader of the old one may
        # hold it open meanwhile), a stale condition, a stinger frame whose
        # folder is made and goes with it.
        upload = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 2400
        target = "/api/assets/imgs/logo/" + urllib.parse.quote("Upload é.png")
        status, headers, body = server.request("PUT", target, body=upload[:1000])
        first = headers.get("ETag")
        seen["PUT a new asset"] = status
        check(status == 201, "%s: PUT %s makes the file (%d)" % (server.name, target, status))
        status, headers, body = server.request("PUT", target, body=upload, headers={"If-Match": first})
        seen["PUT over it"] = status
        check(status == 200, "%s: PUT with its ETag replaces it (%d)" % (server.name, status))
        status, headers, body = server.request("PUT", target, body=upload, headers={"If-Match": first})
        seen["PUT with a stale ETag"] = status
        check(status == 412, "%s: PUT with a stale ETag is refused (%d)" % (server.name, status))
        status, headers, body = server.request("GET", "/imgs/logo/" + urllib.parse.quote("Upload é.png"))
        check(status == 200 and body == upload, "%s: the replacement is served whole" % server.name)
        status, headers, body = server.request("PUT", "/api/assets/imgs/stinger/intro/f01.png",
                                               body=upload[:2000])
        check(status == 201, "%s: a stinger frame makes its folder (%d)" % (server.name, status))
        status, headers, body = server.request("DELETE", "/api/assets/imgs/stinger/intro/f01.png")
        check(status == 204 and not os.path.exists(
            os.path.join(server.root, "data", "imgs", "stinger", "intro")),
              "%s: DELETE of the last frame removes its folder (%d)" % (server.name, status))
        status, headers, body = server.request("PUT", "/api/assets/imgs/logo/aux.png", body=upload)
        seen["PUT a reserved name"] = (status, body)
        check(status == 400, "%s: a name Windows keeps is refused (%d)" % (server.name, status))

        status, headers, body = server.request("GET", "/controller/")
        seen["GET /controller/"] = (status, body)
        index = os.path.join(public, "controller", "index.html")
        expected = open(index, "rb").read() if os.path.exists(index) else None
        check(status == 200 and (expected is None or body == expected),
              "%s: GET /controller/ answers 200%s" %
              (server.name, " with public/controller/index.html" if expected else ""))
    except (OSError, ValueError, KeyError) as e:
        check(False, "%s: %r" % (server.name, e))

    status = server.interrupt()
    log = server.log()
    seen["exit status"] = status
    check(status == 0, "%s: stopped by an interrupt with exit status 0 (was %r)" %
          (server.name, status))
    check(re.search(r"TARV-Server shutting down\.\.\.\n(.*\n)*.*TARV-Server stopped\n", log)
          is not None, "%s: the shutdown lines in the log" % server.name)
    if failures:
        print("--- %s standard output\n%s--- %s standard error\n%s" %
              (server.name, server.banner(), server.name, log))
    return seen


def smoke(args):
    wine_server = Server("windows", args.exe, args.public, os.path.join(args.work, "windows"),
                         args.wine)
    linux_server = Server("linux", args.linux, args.public, os.path.join(args.work, "linux"), None)
    try:
        linux_tree = first_run(linux_server)
        wine_tree = first_run(wine_server)
        check(linux_tree[0] == wine_tree[0] and
              os.path.join("data", "imgs", "team") in wine_tree[0],
              "the same data folders (windows: %s)" % sorted(wine_tree[0]))
        for name in DOCUMENTS:
            path = os.path.join("data", "json", name)
            check(path in wine_tree[1] and wine_tree[1][path] == linux_tree[1].get(path),
                  "the same bytes in %s" % path)
        check(sorted(wine_tree[1]) == sorted(linux_tree[1]),
              "no other files (windows: %s)" % sorted(wine_tree[1]))

        linux_seen = exercise(linux_server, args.public)
        wine_seen = exercise(wine_server, args.public)
        for key in linux_seen:
            check(wine_seen.get(key) == linux_seen[key], "the same answer: %s" % key)
    finally:
        wine_server.kill()
        linux_server.kill()


def package(args):
    """Unpacks the release zip into a fresh folder and starts it there."""
    folder = os.path.join(args.work, "unpacked")
    with zipfile.ZipFile(args.package) as z:
        z.extractall(folder)
    tops = os.listdir(folder)
    check(len(tops) == 1, "the zip holds one top folder (%s)" % tops)
    root = os.path.join(folder, tops[0])
    exe = os.path.join(root, "tarv-server.exe")
    check(os.path.exists(exe) and os.path.isdir(os.path.join(root, "public")),
          "the zip holds tarv-server.exe and public/")
    # Started where it was unpacked, not copied elsewhere.
    server = Server.__new__(Server)
    server.name, server.root, server.wine, server.program = "package", root, args.wine, exe
    server.port = free_port()
    os.makedirs(os.path.join(root, "data", "json"))
    with open(os.path.join(root, "data", "json", "app-config.json"), "w") as f:
        f.write('{"server":{"port":%d}}' % server.port)
    image = os.urandom(2 * 1024 * 1024 + 1)
    os.makedirs(os.path.join(root, "data", "imgs", "logo"))
    with open(os.path.join(root, "data", "imgs", "logo", "show.png"), "wb") as f:
        f.write(image)
    server.start()
    try:
        if check(server.wait_listening(), "package: listening"):
            status, headers, body = server.request("GET", "/controller/")
            check(status == 200, "package: GET /controller/ answers 200")
            status, headers, body = server.request("GET", "/imgs/logo/show.png")
            check(status == 200 and body == image, "package: GET /imgs/logo/show.png")
        check(server.interrupt() == 0, "package: stopped with exit status 0")
    finally:
        server.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", help="the Windows program")
    parser.add_argument("--linux", help="the Linux program, whose files and answers must match")
    parser.add_argument("--public", help="the front-end's folder")
    parser.add_argument("--package", help="a release zip to unpack and start instead")
    parser.add_argument("--work", required=True, help="a folder that does not exist yet")
    parser.add_argument("--wine", default=shutil.which("wine64") or "wine")
    args = parser.parse_args()
    os.makedirs(args.work)
    if args.package:
        package(args)
    else:
        smoke(args)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

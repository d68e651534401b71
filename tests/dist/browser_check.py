#!/usr/bin/env python3
"""Opens a page in headless Chromium through the DevTools protocol (Python's
standard library alone), twice: with scripts on, so that anything a script
would say is heard, and with scripts off, as a reader without JavaScript gets
it. Each time it checks:

  - no console message, no error or warning of the browser's log (a failed
    load, a refused fetch, a policy the page breaks), no exception;
  - no request but the page itself;
  - the elements asked for (--expect SELECTOR=MIN) are there.

With scripts off it then saves a screenshot of the whole page.

usage: browser_check.py [--chromium PATH] [--width PX] [--expect SELECTOR=MIN]... PAGE SHOT.png

Exits 0 when all holds, 1 with each problem on standard error otherwise.
"""
import argparse
import base64
import json
import os
import pathlib
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse


class DevTools:
    """A WebSocket client of the DevTools protocol (RFC 6455, text frames)."""

    def __init__(self, port, path, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (path, port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("the browser closed the connection")
            head += chunk
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no WebSocket: %r" % head[:200])
        self.next_id = 0
        self.events = []

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise RuntimeError("the browser closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _frame(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            data = self._read(n)
            if mask:
                data = bytes(c ^ mask[i % 4] for i, c in enumerate(data))
            opcode = b0 & 0x0F
            if opcode == 8:
                raise RuntimeError("the browser closed the connection")
            if opcode in (0, 1):
                message += data
                if b0 & 0x80:
                    return json.loads(message)
            # pings and pongs are left aside

    def _send(self, obj):
        data = json.dumps(obj).encode()
        head = bytes([0x81])
        if len(data) < 126:
            head += bytes([0x80 | len(data)])
        elif len(data) < 1 << 16:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(data)))

    def call(self, method, params=None, tab=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if tab:
            message["sessionId"] = tab
        self._send(message)
        while True:
            reply = self._frame()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait(self, done, timeout):
        """Reads events until done(event) holds for one of them."""
        deadline = time.monotonic() + timeout
        for event in self.events:
            if done(event):
                return True
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                event = self._frame()
            except socket.timeout:
                break
            self.events.append(event)
            if done(event):
                return True
        return False


def load(tools, tab, page_url, scripts, expect):
    """Shows the page; answers what is wrong with it."""
    problems = []
    tools.call("Emulation.setScriptExecutionDisabled", {"value": not scripts}, tab)
    tools.call("Page.navigate", {"url": "about:blank"}, tab)
    tools.wait(lambda e: e.get("method") == "Page.loadEventFired", 10)
    tools.events.clear()
    tools.call("Page.navigate", {"url": page_url}, tab)
    if not tools.wait(lambda e: e.get("method") == "Page.lifecycleEvent" and
                      e["params"].get("name") == "networkIdle", 30):
        problems.append("the page did not finish loading")
    # What the page asked for, and what the browser said of it.
    for e in tools.events:
        method, params = e.get("method"), e.get("params", {})
        if method == "Runtime.consoleAPICalled":
            text = " ".join(str(a.get("value", a.get("description", ""))) for a in params.get("args", []))
            problems.append("console %s: %s" % (params.get("type"), text))
        elif method == "Runtime.exceptionThrown":
            problems.append("exception: %s" % params.get("exceptionDetails", {}).get("text"))
        elif method == "Log.entryAdded":
            entry = params.get("entry", {})
            if entry.get("level") in ("error", "warning"):
                problems.append("console %s (%s): %s %s" % (entry.get("level"), entry.get("source"),
                                                            entry.get("text"), entry.get("url", "")))
        elif method == "Network.requestWillBeSent":
            url = params.get("request", {}).get("url", "")
            if urllib.parse.unquote(url) != urllib.parse.unquote(page_url):
                problems.append("a request for %s" % url)
        elif method == "Network.loadingFailed":
            problems.append("a failed load: %s" % params.get("errorText"))
    document = tools.call("DOM.getDocument", {"depth": 0}, tab)["root"]["nodeId"]
    for want in expect:
        selector, least = want.rsplit("=", 1)
        found = tools.call("DOM.querySelectorAll", {"nodeId": document, "selector": selector}, tab)
        if len(found["nodeIds"]) < int(least):
            problems.append("%d of %s, not %s or more" % (len(found["nodeIds"]), selector, least))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    ap.add_argument("--width", type=int, default=1100)
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("page")
    ap.add_argument("shot")
    args = ap.parse_args()
    page_url = pathlib.Path(args.page).resolve().as_uri()
    profile = tempfile.mkdtemp(prefix="qrlog-chromium-")
    command = [args.chromium, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--remote-debugging-port=0", "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # the sandbox refuses to run as root
    browser = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    problems = []
    try:
        active = pathlib.Path(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while not (active.exists() and len(active.read_text().split("\n")) >= 2):
            if browser.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("Chromium did not start: %s" % browser.stderr.read().decode()[-2000:])
            time.sleep(0.05)
        port, path = active.read_text().split("\n")[:2]
        tools = DevTools(int(port), path, 30)
        target = tools.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        tab = tools.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for method in ("Page.enable", "Runtime.enable", "Log.enable", "Network.enable"):
            tools.call(method, tab=tab)
        tools.call("Page.setLifecycleEventsEnabled", {"enabled": True}, tab)
        tools.call("Emulation.setDeviceMetricsOverride",
                   {"width": args.width, "height": 900, "deviceScaleFactor": 1, "mobile": False}, tab)
        for scripts in (True, False):
            problems += [("scripts %s: " % ("on" if scripts else "off")) + p
                         for p in load(tools, tab, page_url, scripts, args.expect)]
        size = tools.call("Page.getLayoutMetrics", tab=tab)["cssContentSize"]
        height = min(int(size["height"]) + 1, 16384)
        tools.call("Emulation.setDeviceMetricsOverride",
                   {"width": args.width, "height": height, "deviceScaleFactor": 1, "mobile": False}, tab)
        shot = tools.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True}, tab)
        pathlib.Path(args.shot).write_bytes(base64.b64decode(shot["data"]))
        print("browser_check: %s shown %dx%d, screenshot %s" % (args.page, args.width, height, args.shot))
        try:
            tools.call("Browser.close")
        except RuntimeError:
            pass  # it closes before it answers
    except (RuntimeError, OSError) as e:
        problems.append(str(e))
    finally:
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        shutil.rmtree(profile, ignore_errors=True)
    for p in problems:
        print("browser_check: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

"""Debian's headless Chromium driven through its DevTools protocol, and a server for the web
page on 127.0.0.1 that records every request: what the page's tests, its benchmark and its
screenshot script share. Nothing is downloaded; Chromium runs with a fresh profile, no
background networking, and no sandbox only when it must run as root."""
import base64
import contextlib
import ctypes
import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.request

import websocket  # Debian's python3-websocket

CHROMIUM = "/usr/bin/chromium"


class _Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".js": "text/javascript",
        ".wasm": "application/wasm",
        ".html": "text/html",
        ".css": "text/css",
    }

    def log_message(self, *args):  # the server records requests itself
        pass

    def send_head(self):
        self.server.requests.append(self.path)
        return super().send_head()


@contextlib.contextmanager
def serve(folder):
    """Serves folder on 127.0.0.1 at a free port; yields (origin, requests), requests being
    the paths asked for, in order."""
    handler = lambda *a, **k: _Handler(*a, directory=folder, **k)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.requests = []
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d" % server.server_address[1], server.requests
    finally:
        server.shutdown()
        server.server_close()


def _die_with_parent():
    """In the child before exec: Chromium is killed if the script that started it dies
    without closing it (a test killed at its timeout)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class PageError(Exception):
    """An exception the page threw, or a protocol error."""


class Chromium:
    """One headless Chromium with one page; events the page raised are kept in `events`."""

    def __init__(self, width=1280, height=900, extra_flags=()):
        self.profile = tempfile.mkdtemp(prefix="ombrelune-chromium-")
        flags = [
            "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-default-apps",
            "--disable-extensions", "--no-default-browser-check", "--mute-audio",
            "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
            "--window-size=%d,%d" % (width, height), *extra_flags,
        ]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox refuses to start as root
        self.process = subprocess.Popen([CHROMIUM, *flags, "about:blank"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        try:
            self._connect()
        except BaseException:
            self.close()
            raise

    def _connect(self):
        port = self._port()
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port) as reply:
            page = next(t for t in json.load(reply) if t["type"] == "page")
        self.socket = websocket.create_connection(page["webSocketDebuggerUrl"], suppress_origin=True,
                                                  timeout=600)
        self.next_id = 0
        self.events = []
        for domain in ("Runtime", "Log", "Network", "Page"):
            self.send(domain + ".enable")

    def _port(self):
        active = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(active):
                with open(active) as f:
                    first = f.readline().strip()
                if first:
                    return int(first)
            if self.process.poll() is not None:
                raise RuntimeError("chromium exited with status %d" % self.process.returncode)
            time.sleep(0.05)
        raise RuntimeError("chromium opened no DevTools port")

    def send(self, method, **params):
        self.next_id += 1
        asked = self.next_id
        self.socket.send(json.dumps({"id": asked, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == asked:
                if "error" in message:
                    raise PageError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def wait_for(self, method, timeout=60):
        """The next event named method (kept ones first)."""
        for event in self.events:
            if event["method"] == method:
                self.events.remove(event)
                return event
        self.socket.settimeout(timeout)
        try:
            while True:
                message = json.loads(self.socket.recv())
                if message.get("method") == method:
                    return message
                if "method" in message:
                    self.events.append(message)
        finally:
            self.socket.settimeout(600)

    def evaluate(self, expression, timeout=None):
        """The value of a JavaScript expression, awaited if it is a promise; what it throws
        is raised as PageError, and no answer within timeout seconds (if given) too."""
        if timeout is not None:
            self.socket.settimeout(timeout)
        try:
            result = self.send("Runtime.evaluate", expression=expression, awaitPromise=True,
                               returnByValue=True, userGesture=True)
        except websocket.WebSocketTimeoutException:
            raise PageError("no answer within %s s to %s" % (timeout, expression[:200]))
        finally:
            self.socket.settimeout(600)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise PageError(text)
        return result["result"].get("value")

    def open(self, url):
        """Loads url and waits for window.ombrelune.ready."""
        self.send("Page.navigate", url=url)
        self.wait_for("Page.loadEventFired")
        deadline = time.monotonic() + 60
        while not self.evaluate("typeof window.ombrelune === 'object'"):
            if time.monotonic() > deadline:
                raise PageError("the page never set window.ombrelune")
            time.sleep(0.05)
        self.evaluate("window.ombrelune.ready")

    def screenshot(self, path, width, height, scale=1, mobile=False):
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=scale, mobile=mobile)
        shot = self.send("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def problems(self, origin):
        """What the page did wrong so far: console errors, exceptions thrown, and requests
        that left origin (data: and blob: URLs are the page's own)."""
        found = []
        for event in self.events:
            method, params = event["method"], event["params"]
            if method == "Runtime.consoleAPICalled" and params["type"] in ("error", "assert"):
                found.append("console error: %s" % [a.get("value", a.get("description")) for a in params["args"]])
            elif method == "Runtime.exceptionThrown":
                found.append("exception: %s" % params["exceptionDetails"].get("text"))
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                found.append("log error: %s (%s)" % (params["entry"]["text"], params["entry"].get("url", "")))
            elif method == "Network.requestWillBeSent":
                url = params["request"]["url"]
                if not (url.startswith(origin + "/") or url.startswith(("data:", "blob:"))):
                    found.append("request beyond the page's server: %s" % url)
        return found

    def close(self):
        if getattr(self, "socket", None) is not None:
            with contextlib.suppress(Exception):
                self.send("Browser.close")
            with contextlib.suppress(Exception):
                self.socket.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def floats_to_js(samples_bytes):
    """A JavaScript expression for a Float32Array holding these little-endian float32 bytes."""
    encoded = base64.b64encode(samples_bytes).decode()
    return "new Float32Array(Uint8Array.from(atob('%s'), c => c.charCodeAt(0)).buffer)" % encoded


# A page-side function that gives a typed array's bytes back as base64.
JS_BYTES = ("(a => { const b = new Uint8Array(a.buffer, a.byteOffset, a.byteLength); let s = '';"
            " for (let i = 0; i < b.length; i += 32768) s += String.fromCharCode(...b.subarray(i, i + 32768));"
            " return btoa(s); })")

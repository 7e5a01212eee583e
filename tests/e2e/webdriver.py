"""Drives the real program through WebKitWebDriver (Debian's webkit2gtk-driver).

The driver starts the program itself, with the driver's own environment; the program allows
automation only then. A plain HTTP client is all the W3C WebDriver protocol needs.

    with Program(binary) as app:              # fresh XDG_DATA_HOME, driver, session
        main = app.window("index.html")       # switch to a window by its page address
        answer = app.invoke("dispatch", {"command": {"op": "snapshot"}})
        app.screenshot("shot.png")

Runs inside the desktop test session (scripts/with-desktop): DISPLAY and the session bus come
from there.
"""

import base64
import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"

# The program under test, as ctest names it, and its windows: the main window's page and the
# titles of the main window and the widget.
BINARY = os.environ.get("SAYLOOM_BINARY", "")
MAIN_PAGE = "index.html"
MAIN_TITLE = "Sayloom · 개발 음성 입력"
WIDGET_TITLE = "Sayloom 녹음"
# How long the driver may take to start the program and hand over its session. Usually about a
# second; on a loaded two-core machine, after many programs came and went on the same desktop,
# starts of 25 to 61 s were seen with every process idle and nothing on the program's standard
# error, and no start that never came.
SESSION_START = 120

# Resolves with {ok, value} or {ok: false, error} so that a rejected call is a result.
INVOKE_SCRIPT = """
const [name, args, done] = arguments;
const shell = window.__sayloom;
if (shell === undefined) { done({ ok: false, error: 'no bridge' }); return; }
shell.invoke(name, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: String(error), type: typeof error }));
"""


class WebDriverError(Exception):
    pass


def free_port():
    with contextlib.closing(socket.socket(socket.AF_INET, socket.SOCK_STREAM)) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def descendants(pid):
    """Process ids of every descendant of pid (from /proc)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def program_env(data_home):
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = data_home
    return env


class Driver:
    """One WebKitWebDriver process listening on a free local port."""

    def __init__(self, env, log_path=None):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        # The program is the driver's child and writes to the driver's standard error.
        log = open(log_path, "ab") if log_path else subprocess.DEVNULL
        try:
            self.process = subprocess.Popen(
                [DRIVER, f"--port={self.port}"], env=env,
                stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
        finally:
            if log_path:
                log.close()
        wait_until(self._ready, timeout=10, what="WebKitWebDriver")

    def _ready(self):
        try:
            return self.request("GET", "/status", timeout=1)["ready"]
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}")
        return payload.get("value")

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


class Program:
    """The real program started by the driver, with a fresh data folder, and one session."""

    def __init__(self, binary, data_home=None, env=None, log_path=None):
        self.binary = binary
        self.log_path = log_path
        self._own_data_home = data_home is None
        self.data_home = data_home or tempfile.mkdtemp(prefix="sayloom-e2e-")
        self.env = program_env(self.data_home)
        self.env.update(env or {})
        self.driver = None
        self.session = None

    # --- life ---
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.started_at = time.time()
        self.driver = Driver(self.env, self.log_path)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": []}}}}
        try:
            self.session = self.driver.request("POST", "/session", caps,
                                               timeout=SESSION_START)["sessionId"]
            self._post("/timeouts", {"script": 30000, "pageLoad": 30000, "implicit": 0})
        except BaseException:
            # A program whose session never came would otherwise outlive the test, its windows
            # mistaken for the next program's.
            self._end()
            raise

    def restart(self):
        """Ends the program and starts it again on the same data folder."""
        self._end()
        self.start()

    def stop(self):
        self._end()
        if self._own_data_home:
            shutil.rmtree(self.data_home, ignore_errors=True)

    def _end(self):
        """Ends the session, the driver and the program, and keeps the data folder."""
        if self.driver is not None:
            if self.session is not None:
                with contextlib.suppress(OSError, WebDriverError):
                    self.driver.request("DELETE", f"/session/{self.session}", timeout=10)
                self.session = None
            pid = self.pid()
            self.driver.stop()
            if pid:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            self.driver = None

    def pid(self):
        """The program's process id (the driver's child running the binary)."""
        if self.driver is None:
            return None
        real = os.path.realpath(self.binary)
        for child in descendants(self.driver.process.pid):
            with contextlib.suppress(OSError):
                if os.path.realpath(f"/proc/{child}/exe") == real:
                    return child
        return None

    # --- protocol ---
    def _post(self, path, body=None):
        return self.driver.request("POST", f"/session/{self.session}{path}", body or {})

    def _get(self, path):
        return self.driver.request("GET", f"/session/{self.session}{path}")

    def handles(self):
        return self._get("/window/handles")

    def switch(self, handle):
        self._post("/window", {"handle": handle})

    def url(self):
        return self._get("/url")

    def title(self):
        return self._get("/title")

    def execute(self, script, *args):
        return self._post("/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._post("/execute/async", {"script": script, "args": list(args)})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._get("/screenshot")))

    # --- conveniences ---
    def windows(self, count=2, timeout=20):
        """{page address: handle} once `count` windows exist."""
        handles = wait_until(lambda: (lambda h: h if len(h) >= count else None)(self.handles()),
                             timeout=timeout, what=f"{count} windows")
        found = {}
        for handle in handles:
            self.switch(handle)
            found[self.url()] = handle
        return found

    def window(self, page, timeout=20):
        """Switches to the window whose address ends with `page` and waits for its bridge."""
        target = "app://localhost/" + page

        def find():
            for handle in self.handles():
                self.switch(handle)
                if self.url() == target:
                    return handle
            return None

        handle = wait_until(find, timeout=timeout, what=f"window {page}")
        wait_until(lambda: self.execute("return window.__sayloom !== undefined"),
                   timeout=timeout, what=f"bridge in {page}")
        return handle

    def invoke(self, name, args=None):
        """Calls a page command from the current window's page: {ok, value} or {ok, error}."""
        return self.execute_async(INVOKE_SCRIPT, name, args if args is not None else {})

    def data_files(self):
        """Every file below the data home (relative paths)."""
        files = []
        for root, _, names in os.walk(self.data_home):
            files += [os.path.relpath(os.path.join(root, n), self.data_home) for n in names]
        return sorted(files)


def x_window(title):
    """The X window id of a client with this exact title, or None (xdotool)."""
    out = subprocess.run(["xdotool", "search", "--name", f"^{title}$"],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def x_map_state(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None

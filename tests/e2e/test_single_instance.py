"""The real program's single-instance rule against another local user: a listener run as
`nobody` on the names the program uses (or used) never makes a start end, and a second start by
the same user still reaches the first instance.

Run as root inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_single_instance.py
The program is taken from SAYLOOM_BINARY.
"""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Program, wait_until, x_map_state, x_window  # noqa: E402

BINARY = os.environ.get("SAYLOOM_BINARY", "")
IDENTIFIER = "dev.mardenlo.sayloom"
MAIN_PAGE = "index.html"
MAIN_TITLE = "Sayloom · 개발 음성 입력"
WIDGET_TITLE = "Sayloom 녹음"
NOBODY = 65534
# The listener runs as nobody, who may not enter root's own Python installation.
SYSTEM_PYTHON = "/usr/bin/python3"

# Runs as nobody: listens on every address given (a leading "@" names an abstract socket),
# says "ready", and at the end of its input prints how many bytes it was sent.
LISTENER = r"""
import os, select, socket, sys
socks = []
for name in sys.argv[1:]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind("\0" + name[1:] if name.startswith("@") else name)
    s.listen(16)
    socks.append(s)
print("ready", flush=True)
received = 0
while True:
    readable, _, _ = select.select(socks + [sys.stdin], [], [])
    if sys.stdin in readable:
        break
    for s in readable:
        c, _ = s.accept()
        while True:
            data = c.recv(4096)
            if not data:
                break
            received += len(data)
        c.close()
print(received, flush=True)
"""


def fnv1a_hex(text):
    value = 0xcbf29ce484222325
    for byte in text.encode():
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{value:016x}"


def data_dir(env):
    return os.path.join(env["XDG_DATA_HOME"], IDENTIFIER)


def socket_name(env):
    return f"{IDENTIFIER}-{fnv1a_hex(data_dir(env))}.socket"


def old_shared_name(env):
    """The abstract name earlier versions listened on, which any user could take first."""
    return f"@{IDENTIFIER}/{os.geteuid()}/{fnv1a_hex(data_dir(env))}"


class ForeignListener:
    """A listener of another user (nobody) on the given addresses."""

    def __init__(self, addresses):
        self.process = subprocess.Popen(
            [SYSTEM_PYTHON, "-c", LISTENER, *addresses], user=NOBODY, group=NOBODY,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if line != "ready":
            self.process.kill()
            raise AssertionError("listener did not start: " + self.process.stderr.read())

    def stop(self):
        """Ends the listener; how many bytes it was sent."""
        self.process.stdin.close()
        received = int(self.process.stdout.readline())
        self.process.wait(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()
        return received


def nobody_folder(parent, name):
    path = os.path.join(parent, name)
    os.mkdir(path, 0o700)
    os.chown(path, NOBODY, NOBODY)
    return path


def count_windows(title):
    out = subprocess.run(["xdotool", "search", "--name", f"^{title}$"],
                         capture_output=True, text=True).stdout.split()
    return len(out)


@unittest.skipUnless(BINARY and os.path.exists(BINARY), "SAYLOOM_BINARY is not set")
@unittest.skipUnless(os.geteuid() == 0, "needs root to run a listener as another user")
class SingleInstanceTest(unittest.TestCase):
    def setUp(self):
        # A folder other users can pass through, with a shared temporary folder like /tmp.
        self.top = tempfile.mkdtemp(prefix="sayloom-e2e-si-")
        os.chmod(self.top, 0o711)
        self.shared = os.path.join(self.top, "tmp")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        self.listener = None
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stderr.close()
        if self.listener is not None:
            self.listener.stop()
        shutil.rmtree(self.top, ignore_errors=True)

    def start_direct(self, env):
        """The program started as a user starts it, with its error output kept."""
        process = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.processes.append(process)
        return process

    def read_error_line(self, process, timeout=20):
        ready, _, _ = select.select([process.stderr], [], [], timeout)
        self.assertTrue(ready, "no error output")
        return process.stderr.readline().decode()

    def test_a_listener_of_another_user_on_the_old_shared_name_does_not_end_the_program(self):
        app = Program(BINARY)
        self.addCleanup(app.stop)
        # The program's own runtime folder is private; the other user takes what it can reach.
        self.listener = ForeignListener([old_shared_name(app.env)])
        app.start()
        app.window(MAIN_PAGE)
        view = app.invoke("dispatch", {"command": {"op": "widget", "enabled": True}})
        self.assertTrue(view["ok"], view)
        main = x_window(MAIN_TITLE)
        widget = x_window(WIDGET_TITLE)
        wait_until(lambda: x_map_state(main) == "IsUnMapped", timeout=15, what="main hidden")

        second = subprocess.run([BINARY], env=app.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        self.assertEqual(second.stderr, b"")
        wait_until(lambda: x_map_state(main) == "IsViewable", timeout=15, what="main window back")
        wait_until(lambda: x_map_state(widget) == "IsUnMapped", timeout=15, what="widget hidden")
        listener, self.listener = self.listener, None
        self.assertEqual(listener.stop(), 0)

    def test_a_runtime_folder_of_another_user_is_passed_over_and_second_starts_still_arrive(self):
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = os.path.join(self.top, "data")
        env["XDG_RUNTIME_DIR"] = nobody_folder(self.top, "run")
        env["TMPDIR"] = self.shared
        self.listener = ForeignListener([os.path.join(env["XDG_RUNTIME_DIR"], socket_name(env)),
                                         old_shared_name(env)])
        first = self.start_direct(env)
        wait_until(lambda: first.poll() is not None or x_window(MAIN_TITLE) is not None,
                   timeout=30, what="main window")
        self.assertIsNone(first.poll(), "the program ended")
        note = self.read_error_line(first)
        self.assertIn("XDG_RUNTIME_DIR", note)
        fallback = os.path.join(self.shared, f"{IDENTIFIER}-{os.geteuid()}")
        self.assertIn(fallback, note)

        second = subprocess.run([BINARY], env=env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        self.assertIn("XDG_RUNTIME_DIR", second.stderr.decode())
        self.assertIsNone(first.poll())
        self.assertEqual(count_windows(MAIN_TITLE), 1)
        listener, self.listener = self.listener, None
        self.assertEqual(listener.stop(), 0)

    def test_a_fallback_folder_of_another_user_leaves_the_program_running_alone_and_saying_why(self):
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = os.path.join(self.top, "data")
        env.pop("XDG_RUNTIME_DIR", None)
        env["TMPDIR"] = self.shared
        taken = nobody_folder(self.shared, f"{IDENTIFIER}-{os.geteuid()}")
        self.listener = ForeignListener([os.path.join(taken, socket_name(env)),
                                         old_shared_name(env)])
        first = self.start_direct(env)
        note = self.read_error_line(first)
        self.assertIn(taken, note)
        self.assertIn("another user", note)
        wait_until(lambda: first.poll() is not None or x_window(MAIN_TITLE) is not None,
                   timeout=30, what="main window")
        self.assertIsNone(first.poll(), "the program ended")
        listener, self.listener = self.listener, None
        self.assertEqual(listener.stop(), 0)


if __name__ == "__main__":
    unittest.main()

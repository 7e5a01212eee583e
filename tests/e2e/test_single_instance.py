"""The real program's single-instance rule against another local user: a listener run as
`nobody` on the names the program uses (or used) never makes a start end, and a second start by
the same user still reaches the first instance. Where the single-instance channel cannot be
shared (a fallback folder taken by another user, another XDG_RUNTIME_DIR), a second start on the
same data folder ends with a message and leaves the store alone; a channel whose lock file was
removed under the running instance still hands over, and so does a second start that names the
data folder another way (through a link, with "..", doubled slashes).

Run as root inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_single_instance.py
The program is taken from SAYLOOM_BINARY.
"""

import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (BINARY, MAIN_PAGE, MAIN_TITLE, WIDGET_TITLE, Program,  # noqa: E402
                       wait_until, x_map_state, x_window)

IDENTIFIER = "dev.mardenlo.sayloom"
# The title of the message a start shows when another program already uses its data folder.
REFUSAL_TITLE = "Sayloom"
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
    """The channel's name: a hash of the data folder as the system resolves it."""
    return f"{IDENTIFIER}-{fnv1a_hex(os.path.realpath(data_dir(env)))}.socket"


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


def store_state(folder):
    """What a write anywhere in the store folder would change: for the folder and everything in
    it, the inode, size and modification time, and the bytes of every file."""
    found = {}
    for root, folders, names in os.walk(folder):
        for name in ["."] + folders + names:
            path = os.path.normpath(os.path.join(root, name))
            info = os.lstat(path)
            content = None
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            found[os.path.relpath(path, folder)] = (info.st_ino, info.st_size, info.st_mtime_ns,
                                                    content)
    return found


def wait_for_exit(process, timeout):
    """The exit code once the process has ended, or None when it still runs at the deadline."""
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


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

    def program_env(self, name, runtime_dir):
        """The environment of a start on a data folder of its own under self.top, with a shared
        temporary folder of its own and `runtime_dir` (None: XDG_RUNTIME_DIR unset)."""
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = os.path.join(self.top, name, "data")
        env["TMPDIR"] = os.path.join(self.top, name, "tmp")
        os.makedirs(env["TMPDIR"])
        os.chmod(env["TMPDIR"], 0o1777)
        if runtime_dir is None:
            env.pop("XDG_RUNTIME_DIR", None)
        else:
            env["XDG_RUNTIME_DIR"] = runtime_dir
        return env

    def start_saved(self, env):
        """The first program, started through the driver on `env`, once it has saved its
        document."""
        app = Program(BINARY, data_home=env["XDG_DATA_HOME"])
        app.env = env
        self.addCleanup(app.stop)
        app.start()
        app.window(MAIN_PAGE)
        saved = app.invoke("dispatch", {"command": {"op": "alwaysOnTop", "enabled": True}})
        self.assertTrue(saved["ok"], saved)
        self.assertEqual(saved["value"]["saveStatus"], "저장됨")
        return app

    def refused_start(self, env):
        """Starts the program on `env`, closes the message it shows as a user would, and waits
        for it to end: its exit code (None when it still ran a minute later), its error output
        and whether the message was seen."""
        process = self.start_direct(env)
        seen = False
        deadline = time.monotonic() + 60
        while process.poll() is None and time.monotonic() < deadline:
            found = subprocess.run(
                ["xdotool", "search", "--all", "--pid", str(process.pid), "--name",
                 f"^{REFUSAL_TITLE}$"], capture_output=True, text=True).stdout.split()
            for window in found:
                seen = True
                try:
                    subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "Escape"],
                                   capture_output=True, timeout=10)
                except subprocess.TimeoutExpired:
                    pass
            time.sleep(0.2)
        code = process.poll()
        error = process.stderr.read().decode() if code is not None else ""
        return code, error, seen

    def check_refused_beside(self, first, env):
        """A start on `env` beside the running `first` ends non-zero, says why and changes
        nothing in the store; `first` runs on."""
        store = os.path.join(env["XDG_DATA_HOME"], IDENTIFIER)
        before = store_state(store)
        self.assertIn("state.json", before)

        code, error, seen = self.refused_start(env)
        self.assertIsNotNone(code, "the second start was still running a minute later")
        self.assertNotEqual(code, 0, error)
        self.assertIn(store, error)
        self.assertIn("another Sayloom", error)
        self.assertTrue(seen, "no message was shown")
        self.assertEqual(store_state(store), before)
        # The first program runs on alone, untouched.
        self.assertEqual(count_windows(MAIN_TITLE), 1)
        view = first.invoke("dispatch", {"command": {"op": "snapshot"}})
        self.assertTrue(view["ok"], view)
        self.assertEqual(view["value"]["saveStatus"], "저장됨")

    def wait_for_end_or_refusal(self, process, timeout):
        """Waits until `process` ends or shows the message of a refused start: its exit code
        (None while it runs) and whether that message was seen (the process is then killed)."""
        deadline = time.monotonic() + timeout
        while process.poll() is None and time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--all", "--pid", str(process.pid),
                                    "--name", f"^{REFUSAL_TITLE}$"],
                                   capture_output=True, text=True).stdout.split()
            if found:
                process.kill()
                process.wait()
                return None, True
            time.sleep(0.1)
        return process.poll(), False

    def end_started(self):
        """Ends the programs this test started directly that still run."""
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()

    def test_a_second_start_that_cannot_reach_the_first_ends_and_leaves_the_store_alone(self):
        def squatted_fallback(env):
            nobody_folder(env["TMPDIR"], f"{IDENTIFIER}-{os.geteuid()}")
            return env, env

        def planted_link(env):
            elsewhere = nobody_folder(os.path.dirname(env["TMPDIR"]), "elsewhere")
            link = os.path.join(env["TMPDIR"], f"{IDENTIFIER}-{os.geteuid()}")
            os.symlink(elsewhere, link)
            os.lchown(link, NOBODY, NOBODY)
            return env, env

        def another_runtime_folder(env):
            first, second = dict(env), dict(env)
            for start, name in ((first, "run-1"), (second, "run-2")):
                start["XDG_RUNTIME_DIR"] = os.path.join(os.path.dirname(env["TMPDIR"]), name)
                os.mkdir(start["XDG_RUNTIME_DIR"], 0o700)
            return first, second

        cases = [("fallback folder of another user", squatted_fallback),
                 ("link planted as the fallback folder", planted_link),
                 ("another XDG_RUNTIME_DIR", another_runtime_folder)]
        for number, (what, prepare) in enumerate(cases):
            with self.subTest(what):
                env = self.program_env(f"case-{number}", None)
                first_env, second_env = prepare(env)
                first = self.start_saved(first_env)
                try:
                    self.check_refused_beside(first, second_env)
                finally:
                    first.stop()
                    self.end_started()

    def test_a_removed_channel_lock_does_not_make_a_second_start_take_over_the_channel(self):
        env = self.program_env("removed-lock", os.path.join(self.top, "run"))
        os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
        first = self.start_direct(env)
        wait_until(lambda: first.poll() is not None or x_window(MAIN_TITLE) is not None,
                   timeout=30, what="main window")
        self.assertIsNone(first.poll(), "the program ended")
        channel = os.path.join(env["XDG_RUNTIME_DIR"], socket_name(env))
        listening = os.lstat(channel).st_ino

        # A cleaner of old files removes the lock file under the running program. The next
        # start wins a lock on a new file, yet must hand over; so must the one after it, which
        # finds that new file left behind and unlocked.
        os.remove(channel + ".lock")
        for round_number in range(2):
            second = self.start_direct(env)
            code = wait_for_exit(second, 30)
            self.assertIsNotNone(code, f"start {round_number + 2} was still running 30 s later")
            self.assertEqual(code, 0, second.stderr.read().decode())
            self.assertIsNone(first.poll())
            self.assertEqual(os.lstat(channel).st_ino, listening)
            self.assertEqual(count_windows(MAIN_TITLE), 1)

    def test_a_second_start_through_another_spelling_of_the_data_folder_hands_over(self):
        def through_link(case):
            os.symlink(os.path.join(case, "data"), os.path.join(case, "link"))
            return os.path.join(case, "data"), os.path.join(case, "link")

        def link_then_parent(case):
            # "up/.." is the parent of the link's target, not `case` as the letters read.
            os.makedirs(os.path.join(case, "deep", "inner"))
            os.symlink(os.path.join(case, "deep", "inner"), os.path.join(case, "up"))
            return os.path.join(case, "deep", "data"), os.path.join(case, "up", "..", "data")

        def doubled_slashes(case):
            return os.path.join(case, "data"), case + "//./data/"

        cases = [("symbolic link to the data home", through_link),
                 ("link followed by ..", link_then_parent),
                 ("doubled slashes, . and a trailing slash", doubled_slashes)]
        for number, (what, prepare) in enumerate(cases):
            with self.subTest(what):
                case = os.path.join(self.top, f"spelling-{number}")
                os.mkdir(case)
                data_home, spelling = prepare(case)
                os.makedirs(data_home, exist_ok=True)
                app = Program(BINARY, data_home=data_home)
                try:
                    app.start()
                    app.window(MAIN_PAGE)
                    view = app.invoke("dispatch", {"command": {"op": "widget", "enabled": True}})
                    self.assertTrue(view["ok"], view)
                    main = x_window(MAIN_TITLE)
                    wait_until(lambda: x_map_state(main) == "IsUnMapped", timeout=15,
                               what="main hidden")

                    env = dict(app.env)
                    env["XDG_DATA_HOME"] = spelling
                    second = self.start_direct(env)
                    code, refused = self.wait_for_end_or_refusal(second, 30)
                    error = second.stderr.read().decode() if code is not None or refused else ""
                    self.assertFalse(refused, "the second start said Sayloom runs already: " +
                                     error)
                    self.assertIsNotNone(code, "the second start was still running 30 s later")
                    self.assertEqual(code, 0, error)
                    self.assertEqual(error, "")
                    wait_until(lambda: x_map_state(main) == "IsViewable", timeout=15,
                               what="main window back")
                    self.assertIsNotNone(app.pid(), "the first program ended")
                    self.assertEqual(count_windows(MAIN_TITLE), 1)
                finally:
                    app.stop()
                    self.end_started()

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

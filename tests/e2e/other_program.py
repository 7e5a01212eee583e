"""The other program of the end-to-end tests: the test GTK program (tests/target_app), whose
fields the real program registers and types into, the guided registration of one of its fields
through the main window's page, and the set-up of a test that runs the real program beside it.

Runs inside the desktop test session (scripts/with-desktop), like webdriver.py.
"""

import json
import os
import select
import subprocess
import sys
import tempfile

from webdriver import BINARY, MAIN_PAGE, MAIN_TITLE, Program, wait_until, x_map_state, x_window

TARGET_APP = os.environ.get("SAYLOOM_TARGET_APP", "")


class TargetApp:
    """The other program, steered through its standard input."""

    def __init__(self, binary, title):
        self.title = title
        self.process = subprocess.Popen([binary, "--title", title], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.window = wait_until(lambda: x_window(title), timeout=20, what="the other program")

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        if not ready:
            raise TimeoutError(f"the other program did not answer {line!r}")
        return self.process.stdout.readline().rstrip("\n")

    def text(self, field):
        return json.loads(self.ask(f"text {field}"))

    def set(self, field, text):
        assert "\n" not in text
        self.ask(f"set {field} {text}")

    def focus(self, field):
        """Brings the window to the front (as a click on it would) and focuses the field."""
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=True,
                       timeout=10, capture_output=True)
        self.ask(f"focus {field}")

    def stop(self):
        if self.process.poll() is None:
            try:
                self.ask("quit")
                self.process.wait(timeout=5)
            except (OSError, TimeoutError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            if not pipe.closed:
                pipe.close()


def guided_capture(app, main_window, other, slot, field):
    """Registers `field` of the other program into `slot` the way a user does from the page:
    asks for the guided registration, waits for the main window to get out of the way, clicks
    into the field (window to the front, field focused) and returns the page's answer,
    {ok, value} or {ok: false, error}, once the main window is back."""
    app.execute(
        "window.__guided = window.__sayloom.invoke('dispatch', "
        f"{{command: {{op: 'guidedCapture', slot: {slot}}}}}).then("
        "(value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));"
        "return true;")
    # The main window gets out of the way; the user then clicks into the other program.
    wait_until(lambda: x_map_state(main_window) == "IsUnMapped", timeout=15,
               what="main window minimised")
    other.focus(field)
    answer = app.execute_async(
        "const done = arguments[arguments.length - 1]; window.__guided.then(done);")
    wait_until(lambda: x_map_state(main_window) == "IsViewable", timeout=15,
               what="main window back")
    return answer


class BesideTheOtherProgram:
    """Set-up for a unittest.TestCase that runs the real program beside the other program.

    Each test gets `self.app` (the program, through the driver, switched to its main window's
    page), `self.other` (the other program, titled by the class's `target_title`) and `self.main`
    (the main window's X window id), once the program has published its first view. A class that
    needs more in the program's environment returns it from `program_env`. On a failure the tail
    of what the program wrote on standard error is shown.
    """

    target_title = None

    def program_env(self):
        return {}

    def setUp(self):
        self.log = tempfile.NamedTemporaryFile(prefix="sayloom-e2e-log-", delete=False).name
        self.addCleanup(lambda: os.path.exists(self.log) and os.unlink(self.log))
        try:
            self._start_program()
            self.other = TargetApp(TARGET_APP, self.target_title)
            self.addCleanup(self.other.stop)
            self._await_main_window()
        except BaseException:
            # tearDown does not run after a failed setUp.
            self._show_program_log()
            raise

    def _show_program_log(self):
        if os.path.exists(self.log):
            with open(self.log, errors="replace") as f:
                tail = f.read()[-4000:]
            if tail:
                print("\n--- program's standard error ---\n" + tail, file=sys.stderr)

    def _start_program(self):
        self.app = Program(BINARY, log_path=self.log, env=self.program_env())
        self.app.start()
        self.addCleanup(self.app.stop)

    def _await_main_window(self):
        self.app.window(MAIN_PAGE)
        self.main = wait_until(lambda: x_window(MAIN_TITLE), timeout=20, what="main window")
        # The worker registers the shortcuts before its first publication.
        wait_until(lambda: self.view()["sequence"] >= 1, timeout=20, what="the first publication")

    def restart_program(self):
        """A fresh program (fresh data folder, nothing registered) beside the same other program,
        for a test that goes through several cases which must not share the program's state."""
        self.app.stop()
        self._start_program()
        self._await_main_window()

    def restart_other(self, title=None):
        """Ends the other program and starts it again, under the same title unless told: its
        window, process and fields are new, so a registered field has to be looked for again."""
        self.other.stop()
        self.other = TargetApp(TARGET_APP, title or self.target_title)
        self.addCleanup(self.other.stop)

    def tearDown(self):
        # On a failure the program's own account of it (what it wrote on standard error) helps.
        outcome = getattr(self, "_outcome", None)
        failed = outcome is not None and not outcome.result.wasSuccessful()
        if failed:
            self._show_program_log()

    # --- the page's requests ---
    def dispatch(self, command):
        return self.app.invoke("dispatch", {"command": command})

    def ok(self, command):
        answer = self.dispatch(command)
        self.assertTrue(answer["ok"], f"{command['op']}: {answer}")
        return answer["value"]

    def view(self):
        return self.ok({"op": "snapshot"})

    def set_current_text(self, text):
        revision = self.view()["document"]["current"]["revision"]
        return self.ok({"op": "edit", "text": text, "revision": revision})

    def deliver_command(self, slot):
        """A delivery of the current text into `slot`."""
        revision = self.view()["document"]["current"]["revision"]
        return {"op": "deliver", "slot": slot, "taskId": None, "revision": revision}

    def guided_capture(self, slot, field):
        return guided_capture(self.app, self.main, self.other, slot, field)

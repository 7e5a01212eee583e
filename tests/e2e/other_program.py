"""The other program of the end-to-end tests: the test GTK program (tests/target_app), whose
fields the real program registers and types into, and the guided registration of one of its
fields through the main window's page.

Runs inside the desktop test session (scripts/with-desktop), like webdriver.py.
"""

import json
import select
import subprocess

from webdriver import wait_until, x_map_state, x_window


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

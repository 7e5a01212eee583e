"""Our main window as a screen reader hears it: another process reads the program's controls over
AT-SPI, starting from the program's own application on the desktop and following its frames and
their descendants down into the page the web view shows.

The reading runs in a process of its own (accessible_tree.py under the system's Python, which has
the Atspi bindings), so that nothing of this test's own state takes part in it.

Run inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_screen_reader.py
"""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Program, wait_until, x_window  # noqa: E402

BINARY = os.environ.get("SAYLOOM_BINARY", "")
MAIN_PAGE = "index.html"
MAIN_TITLE = "Sayloom · 개발 음성 입력"
# Debian's Python: the one python3-gi and the Atspi typelib are installed for.
SYSTEM_PYTHON = "/usr/bin/python3"
WALKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "accessible_tree.py")
# How long a screen reader may have to wait for the controls to show up in the tree.
READ_TIMEOUT = 30
# The menu button is shown only while the main window is 900 pixels wide or narrower.
NARROW_WIDTH, NARROW_HEIGHT = 860, 700

# The three work tabs (a fresh data folder has no next tasks) and the header's menu button.
CONTROLS = [
    ["PAGE_TAB", "받아쓰기"],
    ["PAGE_TAB", "다음 작업 0"],
    ["PAGE_TAB", "메모"],
    ["PUSH_BUTTON", "좌측 메뉴 열기 또는 닫기"],
]


def has_atspi():
    try:
        return subprocess.run(
            [SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Atspi', '2.0')"],
            capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


@unittest.skipUnless(BINARY and os.path.exists(BINARY), "SAYLOOM_BINARY is not set")
class ScreenReaderTest(unittest.TestCase):
    def setUp(self):
        if not has_atspi():
            self.fail(f"{SYSTEM_PYTHON} cannot load the Atspi bindings (run scripts/setup)")
        self.app = Program(BINARY)
        self.app.start()
        self.addCleanup(self.app.stop)
        self.app.window(MAIN_PAGE)
        self.main = wait_until(lambda: x_window(MAIN_TITLE), timeout=20, what="main window")

    def read_tree(self, pid):
        """One reading of the program's tree by a fresh process; its JSON answer."""
        try:
            walk = subprocess.run([SYSTEM_PYTHON, WALKER, str(pid), json.dumps(CONTROLS)],
                                  capture_output=True, text=True, timeout=READ_TIMEOUT)
        except subprocess.TimeoutExpired:
            return {"error": "the reading did not end"}
        if walk.returncode != 0:
            return {"error": walk.stderr.strip()[-2000:]}
        return json.loads(walk.stdout)

    def test_main_window_controls_are_read_by_their_names(self):
        subprocess.run(["xdotool", "windowsize", "--sync", self.main, str(NARROW_WIDTH),
                        str(NARROW_HEIGHT)], check=True, timeout=10, capture_output=True)
        # The page has its state (the tab label counts the next tasks) and the narrow layout.
        wait_until(lambda: self.app.execute(
            "const m = document.querySelector('.menu-toggle');"
            "return m !== null && getComputedStyle(m).display !== 'none' &&"
            " document.body.innerText.includes('다음 작업 0');"),
            timeout=20, what="the narrow main window with its tabs")
        pid = self.app.pid()
        self.assertIsNotNone(pid)
        wanted = sorted(tuple(pair) for pair in CONTROLS)
        deadline = time.monotonic() + READ_TIMEOUT
        while True:
            reading = self.read_tree(pid)
            found = sorted(tuple(pair) for pair in reading.get("found", []))
            if found == wanted or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        print(f"\nread {reading.get('visited')} nodes of processes {reading.get('processes')} "
              f"(the program is {pid})", file=sys.stderr)
        self.assertEqual(
            found, wanted,
            f"after {READ_TIMEOUT} s a screen reader still misses "
            f"{sorted(set(wanted) - set(found))}; last reading: "
            f"{json.dumps(reading, ensure_ascii=False)}")


if __name__ == "__main__":
    unittest.main()

"""Start-up of the real program: both windows, calls from the page, single instance, failure.

Run inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_startup.py
The program is taken from SAYLOOM_BINARY.
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Program, wait_until, x_map_state, x_window  # noqa: E402

BINARY = os.environ.get("SAYLOOM_BINARY", "")
MAIN_TITLE = "Sayloom · 개발 음성 입력"


@unittest.skipUnless(BINARY and os.path.exists(BINARY), "SAYLOOM_BINARY is not set")
class StartupTest(unittest.TestCase):
    def setUp(self):
        self.app = Program(BINARY)
        self.app.start()

    def tearDown(self):
        self.app.stop()

    def test_starts_with_the_main_window_and_the_hidden_widget(self):
        windows = self.app.windows(count=2)
        self.assertEqual(sorted(windows),
                         ["app://localhost/index.html", "app://localhost/index.html?overlay=1"])
        self.app.window("index.html")
        self.assertEqual(self.app.title(), MAIN_TITLE)
        # The pages can be ready before the window manager has put the main window on screen.
        main = x_window(MAIN_TITLE)
        wait_until(lambda: x_map_state(main) == "IsViewable", timeout=15, what="main window shown")
        self.assertEqual(x_map_state(x_window("Sayloom 녹음")), "IsUnMapped")

    def test_page_calls_reach_the_program_with_the_calling_window(self):
        self.app.window("index.html")
        # The widget may drag its own window; the main window may not.
        refused = self.app.invoke("start_dragging")
        self.assertFalse(refused["ok"])
        self.assertEqual(refused["type"], "string")
        self.assertIn("main", refused["error"])
        # A call the program answers or refuses settles with JSON or an error text.
        answer = self.app.invoke("dispatch", {"command": {"op": "snapshot"}})
        if answer["ok"]:
            self.assertIn("sequence", answer["value"])
        else:
            self.assertEqual(answer["type"], "string")
        unknown = self.app.invoke("plugin:window|close")
        self.assertFalse(unknown["ok"])

        self.app.window("index.html?overlay=1")
        allowed = self.app.invoke("start_dragging")
        self.assertTrue(allowed["ok"], allowed)
        self.assertIsNone(allowed["value"])

    def test_nothing_is_written_to_the_data_folder_at_start(self):
        self.app.window("index.html")
        self.app.window("index.html?overlay=1")
        time.sleep(0.5)
        self.assertEqual(self.app.data_files(), [])

    def test_second_start_hands_over_exits_0_and_brings_the_main_window_back(self):
        self.app.window("index.html")
        main = x_window(MAIN_TITLE)
        subprocess.run(["xdotool", "windowminimize", "--sync", main], check=True, timeout=10)
        wait_until(lambda: x_map_state(main) == "IsUnMapped", timeout=15, what="minimised")
        second = subprocess.run([BINARY], env=self.app.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        wait_until(lambda: x_map_state(main) == "IsViewable", timeout=10, what="main window back")
        # Still one program: the first one keeps running.
        self.assertIsNotNone(self.app.pid())

    def test_another_data_folder_is_another_program(self):
        # (Only the data folder decides; here a second one starts and is ended at once.)
        other = Program(BINARY)
        try:
            other.start()
            self.assertEqual(len(other.windows(count=2)), 2)
            self.assertNotEqual(other.pid(), self.app.pid())
        finally:
            other.stop()


@unittest.skipUnless(BINARY and os.path.exists(BINARY), "SAYLOOM_BINARY is not set")
class StartupFailureTest(unittest.TestCase):
    def test_failure_to_start_is_reported_on_stderr_with_a_non_zero_exit(self):
        env = dict(os.environ)
        env["DISPLAY"] = ":9999"
        env.pop("WAYLAND_DISPLAY", None)
        env["XDG_DATA_HOME"] = os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/tmp"),
                                            f"sayloom-e2e-fail-{os.getpid()}")
        result = subprocess.run([BINARY], env=env, capture_output=True, timeout=30)
        self.assertNotEqual(result.returncode, 0)
        self.assertTrue(result.stderr.decode().startswith("앱 실행 실패"), result.stderr.decode())


if __name__ == "__main__":
    unittest.main()

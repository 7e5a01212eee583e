"""The real program with its runtime: page requests and window rights, the state file, the
second start in widget mode, the first snapshot on screen, the microphone list.

Run inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_app.py
The program is taken from SAYLOOM_BINARY; screenshots go to test-artifacts/ at the top of the
source tree.
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Program, wait_until, x_map_state, x_window  # noqa: E402

BINARY = os.environ.get("SAYLOOM_BINARY", "")
SOURCE_DIR = os.environ.get(
    "SAYLOOM_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
ARTIFACTS = os.path.join(SOURCE_DIR, "test-artifacts")
MAIN_PAGE = "index.html"
WIDGET_PAGE = "index.html?overlay=1"
MAIN_TITLE = "Sayloom · 개발 음성 입력"
WIDGET_TITLE = "Sayloom 녹음"
NOT_ALLOWED = "허용하지 않은 창의 요청입니다."


@unittest.skipUnless(BINARY and os.path.exists(BINARY), "SAYLOOM_BINARY is not set")
class AppTest(unittest.TestCase):
    def setUp(self):
        self.app = Program(BINARY)
        self.app.start()

    def tearDown(self):
        self.app.stop()

    def dispatch(self, command):
        return self.app.invoke("dispatch", {"command": command})

    def ok(self, answer):
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def test_dispatch_from_the_main_window_answers_with_the_view(self):
        self.app.window(MAIN_PAGE)
        first = self.ok(self.dispatch({"op": "snapshot"}))
        self.assertEqual(first["activity"], "대기")
        self.assertEqual(first["saveStatus"], "새 작업 공간")
        self.assertEqual(first["storagePath"], os.path.join(self.app.data_home, "dev.mardenlo.sayloom"))
        self.assertFalse(first["widget"])
        self.assertEqual([slot["name"] for slot in first["document"]["slots"]],
                         [f"입력 대상 {n}" for n in range(1, 6)])
        self.assertEqual(len(first["targets"]), 5)
        self.assertEqual([m["id"] for m in first["models"]], ["small", "large-v3-turbo"])

        # A request the worker runs comes back with the publication it made.
        drafted = self.ok(self.dispatch({"op": "draft", "key": "current", "dirty": True}))
        self.assertEqual(drafted["dirtyDrafts"], ["current"])
        self.assertGreater(drafted["sequence"], first["sequence"])
        # The page itself may make requests meanwhile; the copy is never older than the answer.
        again = self.ok(self.dispatch({"op": "snapshot"}))
        self.assertGreaterEqual(again["sequence"], drafted["sequence"])

        refused = self.dispatch({"op": "fly"})
        self.assertFalse(refused["ok"])
        self.assertTrue(refused["error"].startswith("invalid args `command` for command `dispatch`: "),
                        refused["error"])

    def test_the_widget_may_send_only_its_own_operations(self):
        self.app.window(WIDGET_PAGE)
        self.assertIn("sequence", self.ok(self.dispatch({"op": "snapshot"})))
        for command in ({"op": "record", "prepared": False},
                        {"op": "guidedCapture", "slot": 1},
                        {"op": "alwaysOnTop", "enabled": True},
                        {"op": "draft", "key": "current", "dirty": True}):
            answer = self.dispatch(command)
            self.assertEqual((answer["ok"], answer.get("error")), (False, NOT_ALLOWED), command)
        answer = self.app.invoke("microphone_inputs")
        self.assertEqual(answer.get("error"), "작업 창에서 마이크를 선택하세요.")
        answer = self.app.invoke("microphone_windows_settings", {"privacy": False})
        self.assertEqual(answer.get("error"), "작업 창에서 설정을 여세요.")
        # Nothing refused here reached the worker.
        self.app.window(MAIN_PAGE)
        view = self.ok(self.dispatch({"op": "snapshot"}))
        self.assertEqual(view["dirtyDrafts"], [])
        self.assertFalse(view["document"]["alwaysOnTop"])

    def test_no_state_file_is_written_before_the_first_change(self):
        self.app.window(MAIN_PAGE)
        self.ok(self.dispatch({"op": "snapshot"}))
        self.ok(self.dispatch({"op": "draft", "key": "current", "dirty": True}))
        self.ok(self.dispatch({"op": "draft", "key": "current", "dirty": False}))
        self.assertEqual(self.app.data_files(), [])

        saved = self.ok(self.dispatch({"op": "alwaysOnTop", "enabled": True}))
        self.assertEqual(saved["saveStatus"], "저장됨")
        self.assertTrue(saved["document"]["alwaysOnTop"])
        self.assertEqual(self.app.data_files(), ["dev.mardenlo.sayloom/state.json"])

    def test_a_second_start_leaves_widget_mode_and_brings_the_main_window_back(self):
        self.app.window(MAIN_PAGE)
        main = x_window(MAIN_TITLE)
        widget = x_window(WIDGET_TITLE)
        view = self.ok(self.dispatch({"op": "widget", "enabled": True}))
        self.assertTrue(view["widget"])
        wait_until(lambda: x_map_state(main) == "IsUnMapped", timeout=15, what="main hidden")
        wait_until(lambda: x_map_state(widget) == "IsViewable", timeout=15, what="widget shown")

        second = subprocess.run([BINARY], env=self.app.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        self.assertEqual(second.stderr, b"")
        wait_until(lambda: x_map_state(main) == "IsViewable", timeout=10, what="main window back")
        wait_until(lambda: x_map_state(widget) == "IsUnMapped", timeout=10, what="widget hidden")
        self.app.window(MAIN_PAGE)
        self.assertFalse(self.ok(self.dispatch({"op": "snapshot"}))["widget"])

    def test_the_show_shortcut_brings_the_main_window_back_from_widget_mode(self):
        self.app.window(MAIN_PAGE)
        main = x_window(MAIN_TITLE)
        self.ok(self.dispatch({"op": "widget", "enabled": True}))
        wait_until(lambda: x_map_state(main) == "IsUnMapped", timeout=15, what="main hidden")
        # The keys are registered by the worker at its start; Control+Alt+O is "show".
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+alt+o"], check=True,
                       timeout=10)
        wait_until(lambda: x_map_state(main) == "IsViewable", timeout=10, what="main back")
        self.app.window(MAIN_PAGE)
        self.assertFalse(self.ok(self.dispatch({"op": "snapshot"}))["widget"])

    def test_keys_another_program_holds_are_named_and_the_others_registered(self):
        # This program keeps only Control+Alt+P; another instance (another data folder) then
        # starts and finds that one key taken.
        self.app.window(MAIN_PAGE)
        settings = self.ok(self.dispatch({"op": "snapshot"}))["document"]["settings"]
        settings["shortcuts"] = [{"action": "prepare", "key": "Control+Alt+P"}]
        self.ok(self.dispatch({"op": "settings", "settings": settings}))
        other = Program(BINARY)
        try:
            other.start()
            other.window(MAIN_PAGE)
            # The worker registers the keys before its first publication.
            view = wait_until(
                lambda: (lambda v: v if v["sequence"] >= 1 else None)(
                    self.ok(other.invoke("dispatch", {"command": {"op": "snapshot"}}))),
                timeout=10, what="the worker's first publication")
            self.assertEqual(view["message"], "단축키 등록 실패. 다른 앱과 충돌합니다: Control+Alt+P. "
                                              "나머지 단축키는 등록했습니다.")
        finally:
            other.stop()

    def test_a_guided_registration_steps_aside_and_brings_the_main_window_back(self):
        self.app.window(MAIN_PAGE)
        main = x_window(MAIN_TITLE)
        # Two registrations asked at once: the page's requests are answered side by side, so
        # either may come first; that one steps aside for the user, the other is refused as
        # busy, however long the machine takes to answer either.
        started = self.app.execute(
            "const ask = (slot) => window.__sayloom.invoke('dispatch', "
            "{command: {op: 'guidedCapture', slot}}).then("
            "(value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));"
            "window.__guided = Promise.all([ask(1), ask(2)]);"
            "return true;")
        self.assertTrue(started)
        # The window gets out of the way while the user clicks into another program.
        wait_until(lambda: x_map_state(main) == "IsUnMapped", timeout=15, what="main minimised")
        answers = self.app.execute_async(
            "const done = arguments[arguments.length - 1]; window.__guided.then(done);")
        busy = [a for a in answers if a == {"ok": False, "error": "이미 입력 대상을 등록하고 있습니다."}]
        self.assertEqual(len(busy), 1, answers)
        answer = next(a for a in answers if a not in busy)
        # No other program has a field focused here, so the worker refuses with its reason.
        self.assertFalse(answer["ok"], answer)
        self.assertNotEqual(answer["error"], "")
        wait_until(lambda: x_map_state(main) == "IsViewable", timeout=15, what="main back")
        view = self.ok(self.dispatch({"op": "snapshot"}))
        self.assertEqual(view["message"], answer["error"])

    def test_the_main_page_shows_the_first_view_in_hangul(self):
        self.app.window(MAIN_PAGE)
        # The slot names come only from the document in the view.
        wait_until(lambda: "입력 대상 1" in self.app.execute("return document.body.innerText"),
                   timeout=20, what="the first view on the page")
        text = self.app.execute("return document.body.innerText")
        self.assertIn("입력 대상 5", text)
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, "e2e-main-first-view.png")
        self.app.screenshot(path)
        self.assertGreater(os.path.getsize(path), 10_000)

    def test_the_main_window_lists_the_microphones(self):
        self.app.window(MAIN_PAGE)
        listed = self.ok(self.app.invoke("microphone_inputs"))
        self.assertIn("default", listed)
        ids = [device[0] for device in listed["devices"]]
        self.assertTrue(all(i.startswith("wasapi:") for i in ids), ids)
        microphone = os.environ.get("SAYLOOM_TEST_MIC_SOURCE")
        if microphone:
            self.assertIn("wasapi:" + microphone, ids)


if __name__ == "__main__":
    unittest.main()

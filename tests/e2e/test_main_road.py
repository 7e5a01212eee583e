"""The main road of the real program, as a user travels it: register a field of another
program, edit the text, deliver it into that field; by the page, by the global shortcuts (quick
presses, and keys held with the modifiers let go before the digit), and a widget recording into
the field focused when it starts, started and stopped by the record shortcut.

The other program is the test GTK program (a single-line entry and a multi-line text view); keys
are pressed with xdotool (XTest, the way a keyboard's keys reach the server); the transcription
comes from a local stand-in of the cloud service that the end-to-end build of the program
connects to. Every delivery goes into a field that already holds text, which must come out as
the old text followed by the new one.

Run inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_main_road.py
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_program import TARGET_APP, BesideTheOtherProgram  # noqa: E402
from webdriver import BINARY, wait_until, x_map_state  # noqa: E402

STAND_IN = os.environ.get("SAYLOOM_HTTPS_STAND_IN", "")
TARGET_TITLE = "Sayloom 입력 시험 · 메인 로드"
ROUND_TIMEOUT = 20


class StandIn:
    """The local HTTPS stand-in of the cloud service; answers every request from replies.json."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="sayloom-stand-in-")
        self.answer_text("")
        self.process = subprocess.Popen([sys.executable, STAND_IN, self.folder],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def answer_text(self, text):
        reply = {"status": 200, "headers": [["Content-Type", "application/json"]],
                 "body": json.dumps({"text": text}, ensure_ascii=False)}
        path = os.path.join(self.folder, "replies.json")
        with open(path + ".tmp", "w") as f:
            json.dump({"*": reply}, f, ensure_ascii=False)
        os.replace(path + ".tmp", path)

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def keys(*combos):
    """Quick presses, as xdotool types them (press and release at once)."""
    subprocess.run(["xdotool", "key", *combos], check=True, timeout=10)


def held_press(modifiers, key, hold=0.3):
    """Presses the modifiers and the key, holds them, lets go of the modifiers first and of the
    key last, as a user does who slides off the shortcut."""
    subprocess.run(["xdotool", "keydown", modifiers + "+" + key], check=True, timeout=10)
    time.sleep(hold)
    subprocess.run(["xdotool", "keyup", modifiers], check=True, timeout=10)
    time.sleep(0.05)
    subprocess.run(["xdotool", "keyup", key], check=True, timeout=10)


@unittest.skipUnless(BINARY and os.path.exists(BINARY) and TARGET_APP and STAND_IN,
                     "SAYLOOM_BINARY, SAYLOOM_TARGET_APP and SAYLOOM_HTTPS_STAND_IN are not set")
class MainRoadTest(BesideTheOtherProgram, unittest.TestCase):
    target_title = TARGET_TITLE

    def setUp(self):
        self.stand_in = StandIn()
        self.addCleanup(self.stand_in.stop)
        super().setUp()

    def program_env(self):
        # The end-to-end build sends the cloud transcription to the stand-in.
        return {
            "SAYLOOM_E2E_CONNECT_TO": f"api.groq.com:443:127.0.0.1:{self.stand_in.port}",
            "SAYLOOM_E2E_CA_FILE": os.path.join(self.stand_in.folder, "ca.pem"),
        }

    # --- waits on the other program and the view ---
    def wait_for_text(self, field, expected, what):
        try:
            wait_until(lambda: self.other.text(field) == expected, timeout=ROUND_TIMEOUT, what=what)
        except TimeoutError:
            view = self.view()
            self.fail(f"{what}: the field holds {self.other.text(field)!r}, expected "
                      f"{expected!r}; message {view['message']!r}, targets "
                      f"{[t['reason'] for t in view['targets']]}")

    def wait_for_view(self, accept, what):
        """Waits for a view that `accept` takes; on time-out fails with the last view's words."""
        last = {}

        def check():
            nonlocal last
            last = self.view()
            return last if accept(last) else None
        try:
            return wait_until(check, timeout=ROUND_TIMEOUT, what=what)
        except TimeoutError:
            self.fail(f"{what}: activity {last.get('activity')!r}, widget "
                      f"{last.get('widgetStatus')!r}, message {last.get('message')!r}")

    def wait_for_slot(self, slot, sequence_before, what):
        """Waits for the worker's answer to a registration by shortcut and returns its view."""
        view = wait_until(
            lambda: (lambda v: v if v["sequence"] > sequence_before and
                     v["targets"][slot - 1]["scope"] in ("UIA 입력 요소 존재·편집 가능 확인; AI 서비스 연결은 확인하지 않음",
                                                         "대상 등록") else None)(self.view()),
            timeout=ROUND_TIMEOUT, what=what)
        self.assertEqual(view["targets"][slot - 1]["color"], "green",
                         f"{what}: {view['targets'][slot - 1]['reason']} / {view['message']}")
        return view

    # --- the rounds ---
    def test_registration_and_delivery_through_the_page(self):
        self.other.set("single", "기존 한 줄")
        self.other.set("multi", "기존 여러 줄")
        fields = {"single": 1, "multi": 2}
        for round_number in range(1, 21):
            field = "single" if round_number % 2 else "multi"
            slot = fields[field]
            with self.subTest(round=round_number, field=field):
                answer = self.guided_capture(slot, field)
                self.assertTrue(answer["ok"], f"round {round_number}: registration {answer}")
                before = self.other.text(field)
                # The text view also gets texts with a line break (pasted, not typed).
                new = (f" 둘째 줄 {round_number}\n셋째 줄" if field == "multi" and round_number % 4 == 0
                       else f" 받아쓰기 {round_number} 문장")
                self.set_current_text(new)
                revision = self.view()["document"]["current"]["revision"]
                delivered = self.dispatch({"op": "deliver", "slot": slot, "taskId": None,
                                           "revision": revision})
                self.assertTrue(delivered["ok"], f"round {round_number}: delivery {delivered}")
                self.ok({"op": "acknowledge"})
                self.wait_for_text(field, before + new, f"round {round_number}")

    def test_registration_and_delivery_by_shortcut(self):
        self.other.set("single", "단축키 시작")
        for round_number in range(1, 11):
            quick = round_number <= 5
            slot = 3 + round_number % 2
            with self.subTest(round=round_number, quick=quick):
                self.other.focus("single")
                sequence = self.view()["sequence"]
                if quick:
                    keys(f"ctrl+alt+shift+{slot}")
                else:
                    held_press("ctrl+alt+shift", str(slot))
                self.wait_for_slot(slot, sequence, f"round {round_number}: registration")
                before = self.other.text("single")
                new = f" 단축키 {round_number}"
                self.set_current_text(new)
                # The page's request leaves our window in front; the user goes back to the
                # other program and delivers from there.
                self.other.focus("single")
                if quick:
                    keys(f"ctrl+alt+{slot}")
                else:
                    held_press("ctrl+alt", str(slot))
                self.wait_for_text("single", before + new, f"round {round_number}: delivery")
                self.ok({"op": "acknowledge"})

    def test_widget_recording_into_the_focused_field_by_the_record_shortcut(self):
        settings = self.view()["document"]["settings"]
        settings["cloud"]["groqEnabled"] = True
        settings["model"] = "groq"
        self.ok({"op": "settings", "settings": settings})
        self.ok({"op": "saveCredential", "provider": "groq", "key": "gsk_stand_in_test_key"})
        self.ok({"op": "widgetTarget", "slot": 0})
        self.ok({"op": "widget", "enabled": True})
        wait_until(lambda: x_map_state(self.main) == "IsUnMapped", timeout=15, what="main hidden")
        speech = os.path.join(tempfile.mkdtemp(prefix="sayloom-speech-"), "speech.wav")
        subprocess.run(["espeak-ng", "-v", "ko", "-w", speech, "안녕하세요 받아쓰기 시험입니다"],
                       check=True, timeout=30, capture_output=True)
        self.other.set("single", "위젯 시작")
        for round_number in range(1, 6):
            with self.subTest(round=round_number):
                # The transcription is trimmed before it is used, so no leading space here.
                said = f"위젯 받아쓰기 {round_number}"
                self.stand_in.answer_text(said)
                self.other.focus("single")
                before = self.other.text("single")
                keys("ctrl+alt+space")
                # Only "녹음 중" says that the key started a recording: the worker publishes other
                # views meanwhile ("대기" with an earlier message among them), so an idle view
                # cannot tell a refusal from a publication that came before the key's answer; a
                # refusal shows as the last view's reason when the wait runs out.
                self.wait_for_view(lambda v: v["activity"] == "녹음 중",
                                   f"round {round_number}: recording started")
                microphone = os.environ.get("SAYLOOM_TEST_MIC_SINK", "")
                subprocess.run(["paplay", f"--device={microphone}", speech], check=True,
                               timeout=30)
                keys("ctrl+alt+space")
                self.wait_for_text("single", before + said, f"round {round_number}")
                self.wait_for_view(
                    lambda v: v["activity"] == "대기" and v["widgetStatus"] == "전송됨 · Enter 없음",
                    f"round {round_number}: back to idle, sent")


if __name__ == "__main__":
    unittest.main()

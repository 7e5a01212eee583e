"""A key the user presses while a long text is being typed into another program.

The typed keys share the keyboard's modifier state with the keys the user holds: a Control
pressed part-way combines with the rest of the text. The test GTK program drops those keys; a
program that takes them as its shortcuts runs them (Control+A selects the whole field and the
following keys replace it); either way the delivery was reported complete. The real program types a long text into the test GTK program
through the page, Control goes down (XTest, as a keyboard's keys reach the server) once part of
the text has arrived, and the typing must stop before its next batch: the field holds its old
text followed by a beginning of the new one and nothing else, and the answer says that only part
of the keys may have been sent.

Run inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_typing_interrupted.py
"""

import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_program import TARGET_APP, BesideTheOtherProgram  # noqa: E402
from webdriver import BINARY, wait_until  # noqa: E402

TARGET_TITLE = "Sayloom 입력 시험 · 긴 입력 중 키"
PARTIAL_SEND = "일부 키 입력이 거부되었습니다. 자동 재시도하지 않습니다. 대상의 실제 내용을 확인하세요."
PARTIAL_SCOPE = "키 전송 결과 불명확"
DELIVERY_TIMEOUT = 120


def long_text():
    """About 2,000 characters on one line (typed, not pasted), with Latin letters that Control
    would turn into the field's shortcuts (a: select all, x: cut, v: paste, z: undo)."""
    words = []
    number = 0
    while sum(len(w) + 1 for w in words) < 2000:
        number += 1
        words.append(f"받아쓰기{number} avxz")
    return " " + " ".join(words)


@unittest.skipUnless(BINARY and os.path.exists(BINARY) and TARGET_APP,
                     "SAYLOOM_BINARY and SAYLOOM_TARGET_APP are not set")
class TypingInterruptedTest(BesideTheOtherProgram, unittest.TestCase):
    target_title = TARGET_TITLE

    def test_control_pressed_part_way_stops_the_typing_before_its_next_batch(self):
        old = "기존 내용"
        self.other.set("single", old)
        registered = self.guided_capture(1, "single")
        self.assertTrue(registered["ok"], f"registration: {registered}")
        new = long_text()
        self.set_current_text(new)
        revision = self.view()["document"]["current"]["revision"]

        answer = {}

        def deliver():
            answer.update(self.dispatch({"op": "deliver", "slot": 1, "taskId": None,
                                         "revision": revision}))
        delivery = threading.Thread(target=deliver, daemon=True)
        self.addCleanup(subprocess.run, ["xdotool", "keyup", "ctrl"], timeout=10)
        delivery.start()
        # Control goes down once part of the text is in the field, while the rest is on its way.
        wait_until(lambda: len(self.other.text("single")) >= len(old) + 100 or
                   not delivery.is_alive(), timeout=DELIVERY_TIMEOUT, what="the typing started")
        self.assertTrue(delivery.is_alive(), f"the delivery ended before Control went down: "
                        f"{answer}")
        subprocess.run(["xdotool", "keydown", "ctrl"], check=True, timeout=10)
        delivery.join(DELIVERY_TIMEOUT)
        self.assertFalse(delivery.is_alive(), "the delivery did not end")
        subprocess.run(["xdotool", "keyup", "ctrl"], check=True, timeout=10)

        # The send waits for the other program to take each batch, so everything sent is in the
        # field by now.
        field = self.other.text("single")
        self.assertFalse(answer.get("ok"), "the delivery was reported complete; the field holds "
                         f"{len(field)} characters: {field[:40]!r} ... {field[-40:]!r}")
        self.assertEqual(answer.get("error"), PARTIAL_SEND)
        self.assertTrue(field.startswith(old), f"the old text was changed: {field!r}")
        typed = field[len(old):]
        self.assertGreaterEqual(len(typed), 100)
        self.assertLess(len(typed), len(new), "the whole text went out while Control was down")
        self.assertEqual(typed, new[:len(typed)], "the field holds more than a beginning of the "
                         "new text")
        view = self.view()
        self.assertEqual(view["message"], PARTIAL_SEND)
        self.assertEqual(view["targets"][0]["scope"], PARTIAL_SCOPE)
        # Kept for the user's check, never typed again on its own.
        self.assertIsNotNone(view["document"]["delivery"])


if __name__ == "__main__":
    unittest.main()

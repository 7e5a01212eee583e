"""A registered field whose program stopped answering: the program must not hang on it.

The other program (the test GTK program) is stopped with SIGSTOP, as a program that hangs or sits
in a debugger is. Checking the slot and delivering into it must each answer within a bounded
time, with a failure, and without typing anything; once the other program runs again (SIGCONT)
the next delivery works.

Run inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_unresponsive_target.py
"""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_program import TARGET_APP, BesideTheOtherProgram  # noqa: E402
from webdriver import BINARY, wait_until  # noqa: E402

TARGET_TITLE = "Sayloom 입력 시험 · 응답 없음"
# Every call into another program has its own time-out, so that a check or a delivery gives up
# on a program that does not answer: the user gets the answer within this bound (three seconds
# of the delivery's own budget and a margin for the calls around it).
ANSWER_BOUND = 3.5
OLD_TEXT = "멈추기 전 글"
NEW_TEXT = " 다시 살아난 뒤 글"


@unittest.skipUnless(BINARY and os.path.exists(BINARY) and TARGET_APP,
                     "SAYLOOM_BINARY and SAYLOOM_TARGET_APP are not set")
class UnresponsiveTargetTest(BesideTheOtherProgram, unittest.TestCase):
    target_title = TARGET_TITLE

    def resume_other(self):
        os.kill(self.other.process.pid, signal.SIGCONT)

    def test_stopped_program_gets_a_bounded_refusal_and_no_keys(self):
        slot = 1
        self.other.set("single", OLD_TEXT)
        answer = self.guided_capture(slot, "single")
        self.assertTrue(answer["ok"], f"registration: {answer}")
        self.set_current_text(NEW_TEXT)

        os.kill(self.other.process.pid, signal.SIGSTOP)
        self.addCleanup(self.resume_other)
        for op in ("checkTarget", "deliver"):
            with self.subTest(op=op):
                command = (self.deliver_command(slot) if op == "deliver"
                           else {"op": "checkTarget", "slot": slot})
                started = time.monotonic()
                answer = self.dispatch(command)
                elapsed = time.monotonic() - started
                print(f"\n{op} into the stopped program answered in {elapsed:.2f} s: {answer}",
                      file=sys.stderr)
                self.assertFalse(answer["ok"], f"{op} succeeded into a stopped program: {answer}")
                self.assertLessEqual(elapsed, ANSWER_BOUND,
                                     f"{op} took {elapsed:.2f} s to answer: {answer}")
        # A delivery that sent keys stays pending until the user acknowledges it.
        self.assertIsNone(self.view()["document"]["delivery"], "keys were sent")

        self.resume_other()
        # Keys sent while the program was stopped wait in its X connection. A key pressed now,
        # into the other field, comes after them; once it is there, they have been handled too
        # and would show in one of the two fields.
        self.other.focus("multi")
        subprocess.run(["xdotool", "key", "x"], check=True, timeout=10)
        wait_until(lambda: self.other.text("multi").endswith("x"), timeout=20,
                   what="the key pressed after the program ran again")
        self.assertEqual(self.other.text("multi"), "x", "keys arrived after the program ran again")
        self.assertEqual(self.other.text("single"), OLD_TEXT,
                         "keys arrived after the program ran again")

        # Running again, the same slot takes the next delivery.
        started = time.monotonic()
        delivered = self.dispatch(self.deliver_command(slot))
        print(f"deliver after the program ran again answered in "
              f"{time.monotonic() - started:.2f} s: {delivered.get('error', 'ok')}",
              file=sys.stderr)
        self.assertTrue(delivered["ok"], f"delivery after the program ran again: {delivered}")
        self.ok({"op": "acknowledge"})
        try:
            wait_until(lambda: self.other.text("single") == OLD_TEXT + NEW_TEXT, timeout=20,
                       what="the delivered text")
        except TimeoutError:
            self.fail(f"the field holds {self.other.text('single')!r}, expected "
                      f"{OLD_TEXT + NEW_TEXT!r}")


if __name__ == "__main__":
    unittest.main()

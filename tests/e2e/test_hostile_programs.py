"""Programs on the accessibility bus that answer wrongly, slowly or with malice must not run a
command in the program, kill it, stall its worker, swamp it, leak its descriptors, or get a
masked field typed into.

Most cases make the program read the whole desktop: a field of the test GTK program is registered,
that program is restarted under the same title, and the next check of the slot looks for the field
again among every application on the accessibility bus. Beside the test GTK program runs
hostile_program.py (under the system's Python, which has the GLib bindings), an application that
embeds itself in the desktop like any toolkit and misbehaves in one way per case:

  - its own connection's address is a unixexec: transport (alone, or after a unix: path that
    cannot be connected): no command runs;
  - its own connection accepts and never speaks, or cannot even be connected (a full backlog):
    the check answers within ANSWER_BOUND and the next request does not wait;
  - it names its frames by bus names that are not valid: the program lives on;
  - it floods our connection with 96 MiB of signals addressed to it: memory stays bounded and
    later calls work;
  - it answers every call 1.2 s late: the check answers within ANSWER_BOUND;
  - it offered a connection of its own and then exits: once the desktop was read again, the
    program holds no more descriptors than before it came.

And a field registered while its text was visible and masked afterwards (a password entry) takes
no delivery: the refusal comes before any key and the text stays as it was.

After every case a fresh registration and a delivery into the test GTK program must work, the
text arriving exactly. Measured times go to standard error.

Run inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_hostile_programs.py
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_program import TARGET_APP, BesideTheOtherProgram  # noqa: E402
from webdriver import BINARY, WebDriverError, wait_until  # noqa: E402

TARGET_TITLE = "Sayloom 입력 시험 · 적대 프로그램"
# Debian's Python: the one python3-gi is installed for.
SYSTEM_PYTHON = "/usr/bin/python3"
HOSTILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile_program.py")
# The user gets an answer to a check within this bound, whatever the other programs on the
# desktop do (the re-find's three seconds and a margin for the calls around it).
ANSWER_BOUND = 3.5
# How long a request is waited for at all before it counts as never answered.
NO_ANSWER = 12
# What a flood of signals may add to the program's memory: far below the flood itself.
FLOOD_MIB = 96
MEMORY_BOUND_MIB = 32
PASSWORD_REFUSAL = "비밀번호 입력칸은 등록할 수 없습니다."
FIELD_NOT_FOUND = "저장한 입력칸을 찾지 못했습니다. 해당 화면을 열고 다시 확인하거나 재등록하세요."

def sanitized(pid):
    """Whether the program runs with AddressSanitizer's runtime."""
    with open(f"/proc/{pid}/maps") as maps:
        return "libasan" in maps.read()


# Resolves with {ok, value}, {ok: false, error}, or null once `limit` ms passed without an answer,
# so that a request the program never answers does not hold the test until the driver gives up.
TIMED_DISPATCH = """
const [command, limit, done] = arguments;
let settled = false;
const settle = (answer) => { if (!settled) { settled = true; done(answer); } };
window.__sayloom.invoke('dispatch', {command}).then(
    (value) => settle({ok: true, value}), (error) => settle({ok: false, error: String(error)}));
setTimeout(() => settle(null), limit);
"""


class HostileProgram:
    """hostile_program.py in one mode, on the desktop once it said "ready"."""

    def __init__(self, mode, *options):
        self.mode = mode
        self.process = subprocess.Popen([SYSTEM_PYTHON, HOSTILE, "--mode", mode, *options],
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.expect("ready", 20)

    def expect(self, word, timeout):
        """Waits for the line starting with `word` and returns it."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                raise TimeoutError(f"the hostile program ({self.mode}) did not say {word!r}")
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError(f"the hostile program ({self.mode}) ended before {word!r}")
            if line.startswith(word):
                return line.rstrip("\n")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


@unittest.skipUnless(BINARY and os.path.exists(BINARY) and TARGET_APP,
                     "SAYLOOM_BINARY and SAYLOOM_TARGET_APP are not set")
class HostileProgramsTest(BesideTheOtherProgram, unittest.TestCase):
    target_title = TARGET_TITLE

    def setUp(self):
        if not os.path.exists(SYSTEM_PYTHON):
            self.skipTest(f"{SYSTEM_PYTHON} is missing (run scripts/setup)")
        super().setUp()
        self.pid = self.app.pid()
        self.folder = tempfile.mkdtemp(prefix="sayloom-hostile-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def restart_program(self):
        super().restart_program()
        self.pid = self.app.pid()

    def hostile(self, mode, *options):
        program = HostileProgram(mode, *options)
        self.addCleanup(program.stop)
        return program

    # --- requests with their time ---
    def timed(self, command, what):
        """Dispatches `command`; returns its answer (None when there was none within NO_ANSWER
        seconds, {"ok": False, "driver": ...} when the page could not be reached) and the time
        it took, which goes to standard error."""
        started = time.monotonic()
        try:
            answer = self.app.execute_async(TIMED_DISPATCH, command, NO_ANSWER * 1000)
        except (OSError, WebDriverError) as error:
            answer = {"ok": False, "driver": str(error)}
        elapsed = time.monotonic() - started
        shown = "no answer" if answer is None else answer.get("error", answer.get("driver", "ok"))
        print(f"\n{what}: {command['op']} answered in {elapsed:.2f} s: {shown}", file=sys.stderr)
        return answer, elapsed

    def assert_alive(self, what):
        self.assertTrue(process_alive(self.pid), f"{what}: the program died")

    def assert_answers(self, slot, what):
        """The check of `slot` answers (success or refusal) within ANSWER_BOUND, and the request
        after it does not wait either."""
        answer, elapsed = self.timed({"op": "checkTarget", "slot": slot}, what)
        self.assert_alive(what)
        self.assertIsNotNone(answer, f"{what}: checkTarget gave no answer within {NO_ANSWER} s")
        self.assertNotIn("driver", answer, f"{what}: {answer}")
        self.assertLessEqual(elapsed, ANSWER_BOUND, f"{what}: checkTarget took {elapsed:.2f} s")
        after, elapsed = self.timed({"op": "snapshot"}, f"{what}, the next request")
        self.assertIsNotNone(after, f"{what}: the next request gave no answer within {NO_ANSWER} s")
        self.assertLessEqual(elapsed, ANSWER_BOUND,
                             f"{what}: the next request waited {elapsed:.2f} s")
        return answer

    # --- the common steps ---
    def field_registered_then_program_restarted(self, title=None):
        """Slot 1 holds the single-line field of the test GTK program, which is then restarted
        (under another title when told), so that the next check looks among all applications."""
        self.other.set("single", "등록한 칸")
        answer = self.guided_capture(1, "single")
        self.assertTrue(answer["ok"], f"registration: {answer}")
        self.restart_other(title)

    def assert_registration_and_delivery(self, what):
        """A fresh registration of the test GTK program's single-line field into slot 2 and a
        delivery into it work, and the text arrives exactly."""
        before, new = "새 등록 ", "적대 프로그램 뒤 글"
        self.other.set("single", before)
        started = time.monotonic()
        answer = self.guided_capture(2, "single")
        print(f"{what}: fresh registration answered in {time.monotonic() - started:.2f} s: "
              f"{answer.get('error', 'ok')}", file=sys.stderr)
        self.assert_alive(what)
        self.assertTrue(answer["ok"], f"{what}: fresh registration: {answer}")
        self.set_current_text(new)
        delivered, elapsed = self.timed(self.deliver_command(2), f"{what}, delivery")
        self.assertIsNotNone(delivered, f"{what}: the delivery gave no answer")
        self.assertTrue(delivered["ok"], f"{what}: delivery: {delivered}")
        self.ok({"op": "acknowledge"})
        try:
            wait_until(lambda: self.other.text("single") == before + new, timeout=20,
                       what="the delivered text")
        except TimeoutError:
            self.fail(f"{what}: the field holds {self.other.text('single')!r}, expected "
                      f"{before + new!r}")

    # --- the cases ---
    def test_well_behaved_program_is_read_and_harmless(self):
        # The yardstick for the others: the program reads the hostile program's application
        # (asks for its own connection and opens it) and is none the worse for it.
        self.field_registered_then_program_restarted()
        hostile = self.hostile("own-bus")
        self.assert_answers(1, "well-behaved")
        hostile.expect("peer", 5)
        self.assert_registration_and_delivery("well-behaved")

    def test_bus_address_that_would_run_a_command(self):
        for mode in ("unixexec", "unixexec-after-unix"):
            with self.subTest(mode=mode):
                marker = os.path.join(self.folder, f"{mode}-ran")
                self.field_registered_then_program_restarted()
                hostile = self.hostile(mode, "--marker", marker)
                self.assert_answers(1, mode)
                # A command started by the check would have run by now; give it a moment more.
                time.sleep(1)
                self.assertFalse(os.path.exists(marker), f"{mode}: the program ran the command")
                hostile.stop()
                self.assert_registration_and_delivery(mode)

    def test_own_connection_that_never_answers(self):
        for index, mode in enumerate(("silent-bus", "full-backlog")):
            with self.subTest(mode=mode):
                if index > 0:
                    self.restart_program()
                self.field_registered_then_program_restarted()
                self.hostile(mode)
                self.assert_answers(1, mode)
                self.assert_registration_and_delivery(mode)

    def test_frames_named_by_invalid_bus_names(self):
        for index, name in enumerate(("x", ":1..2")):
            with self.subTest(bus_name=name):
                if index > 0:
                    self.restart_program()
                self.field_registered_then_program_restarted()
                self.hostile("bad-name", "--bad-name", name)
                self.assert_answers(1, f"frames named {name!r}")
                self.assert_registration_and_delivery(f"frames named {name!r}")

    def test_flood_of_signals_to_our_connection(self):
        self.field_registered_then_program_restarted()
        before = resident_mib(self.pid)
        hostile = self.hostile("flood", "--victim", str(self.pid), "--flood-mib", str(FLOOD_MIB))
        # The check lists the applications, which tells the hostile program who we are.
        self.assert_answers(1, "flood")
        print(hostile.expect("flooded", 60), file=sys.stderr)
        try:
            self.assert_registration_and_delivery("after the flood")
        finally:
            after = resident_mib(self.pid)
            print(f"memory {before:.0f} MiB before the flood, {after:.0f} MiB after",
                  file=sys.stderr)
        if sanitized(self.pid):
            # AddressSanitizer keeps freed memory aside (256 MiB by default) before it is used
            # again, so the resident size says nothing here; the release run checks the bound.
            return
        self.assertLess(after - before, MEMORY_BOUND_MIB,
                        f"the flood grew the program from {before:.0f} to {after:.0f} MiB")

    def test_every_answer_late(self):
        self.field_registered_then_program_restarted()
        # Each frame's name is read separately, so four frames make a slow program costly.
        self.hostile("slow", "--delay", "1.2", "--frames", "4")
        self.assert_answers(1, "answers 1.2 s late")
        self.assert_registration_and_delivery("answers 1.2 s late")

    def test_another_programs_windows_listed_as_its_own(self):
        self.field_registered_then_program_restarted()
        self.hostile("foreign-frames", "--victim", str(self.other.process.pid))
        # The test program's window is listed twice, once by the hostile program: only the
        # program's own listing counts, and the field is found again.
        answer = self.assert_answers(1, "another program's windows listed as its own")
        self.assertTrue(answer["ok"], f"the field was not found again: {answer}")
        self.assert_registration_and_delivery("another program's windows listed as its own")

    def test_descriptors_of_a_program_that_left(self):
        # Under another title the restarted program's window is never the registered one, so
        # that every check reads the whole desktop again.
        self.field_registered_then_program_restarted(TARGET_TITLE + " · 다른 창")
        for _ in range(2):  # descriptors opened on first use count in the baseline
            self.assert_answers(1, "warm-up")
        baseline = open_descriptors(self.pid)
        hostile = self.hostile("own-bus")
        self.assert_answers(1, "hostile program present")
        hostile.expect("peer", 5)
        present = open_descriptors(self.pid)
        hostile.stop()
        self.assert_answers(1, "hostile program gone")
        after = open_descriptors(self.pid)
        print(f"descriptors: {baseline} before the hostile program, {present} while it ran, "
              f"{after} after it left", file=sys.stderr)
        self.assertLessEqual(after, baseline, "descriptors of the program that left stay open")
        self.assert_registration_and_delivery("after the program left")

    def test_entry_masked_after_registration_takes_no_keys(self):
        text = "보이던 글"
        self.other.set("single", text)
        answer = self.guided_capture(1, "single")
        self.assertTrue(answer["ok"], f"registration: {answer}")
        self.set_current_text("가려진 칸에 들어가면 안 되는 글")
        self.assertEqual(self.other.ask("mask single"), "ok")
        delivered, _ = self.timed(self.deliver_command(1), "masked entry")
        self.assertIsNotNone(delivered, "the delivery into the masked entry gave no answer")
        # Keys sent would wait in the other program's X connection: a key pressed now, into the
        # other field, comes after them, and once it is there they would show.
        self.other.focus("multi")
        subprocess.run(["xdotool", "key", "x"], check=True, timeout=10)
        wait_until(lambda: self.other.text("multi").endswith("x"), timeout=20,
                   what="the key pressed after the delivery")
        self.assertEqual(self.other.text("single"), text, "keys went into the masked entry")
        self.assertFalse(delivered["ok"], f"delivery into the masked entry: {delivered}")
        # The check before the delivery refuses the password entry; the search for the field
        # that follows a failed check finds no editable field with the saved description either,
        # and its message is the one shown.
        self.assertIn(delivered["error"], (PASSWORD_REFUSAL, FIELD_NOT_FOUND))
        self.assertIsNone(self.view()["document"]["delivery"], "keys were sent")
        self.assertEqual(self.other.ask("unmask single"), "ok")
        self.other.set("multi", "")
        self.assert_registration_and_delivery("after the masked entry")


if __name__ == "__main__":
    unittest.main()

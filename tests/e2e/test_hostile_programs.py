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
    program holds none of its connections to it any more.

And a field registered while its text was visible and masked afterwards (a password entry) takes
no delivery: the refusal comes before any key and the text stays as it was.

Tables of rows, each row with a hostile program of its own that ends with the row:

  - a bystander answers the search of every application with the wrong type (arrays of two-byte
    structs up to 12 MiB where references are due, variants holding them) or as large as allowed:
    the registered field is found again within ANSWER_BOUND and the program's memory stays;
  - the program whose field is registered (the hostile program's own window) answers one method or
    property wrongly or as large as allowed: registration, check, search and delivery answer within
    their bounds, and a program that answered with the wrong type is not asked again meanwhile;
  - that field's name, accessible id or toolkit name is up to 20 MiB long: registration, delivery,
    finding it again and a start on the data folder take their usual time, the state file stays
    small;
  - that field sits beside a tree the search cannot read to its end: the search refuses;
  - a bystander's message larger than the program takes waits for the program's connection
    without being the answer to the call that meets it (an answer to a call that gave up, a
    signal or a method call nobody asked for): the next check finds the registered field too;
  - the bystander's 8 MiB answer on two cores kept busy, several times: the field is found each
    time.

After every case a fresh registration and a delivery into the test GTK program must work, the
text arriving exactly. Measured times go to standard error.

Run inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_hostile_programs.py
"""

import json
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
from other_program import TARGET_APP, BesideTheOtherProgram, guided_capture  # noqa: E402
from webdriver import BINARY, WebDriverError, descendants, wait_until, x_window  # noqa: E402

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
SEARCH_LIMIT = "대상 검색 한도를 초과했습니다. 입력칸을 다시 등록하세요."
SEARCH_TIMEOUT = "입력 요소 검색 시간이 초과되었습니다. 다시 등록하세요."

KIB = 1024
MIB = 1024 * KIB
# A wrong answer this large is under the largest message the program takes (1 MiB): only its type
# can turn it away.
WRONG_BYTES = 256 * KIB
# What one row of the tables below may add to the program's memory: no answer is larger than
# 1 MiB, and nothing of one that was turned away is kept.
ROW_MEMORY_BOUND_MIB = 8
# A guided registration reads the focused field three seconds after it was asked for (the user
# clicks into the field meanwhile), and answers within ANSWER_BOUND after that.
REGISTRATION_BOUND = 3 + ANSWER_BOUND
# A delivery's checks have three seconds; a short text is typed in well under a second more.
DELIVERY_BOUND = 5.0
# What one registration or one delivery may add to the state file: another program's texts are
# kept at 511 UTF-16 units, at most six bytes each once escaped, in a handful of places.
STATE_GROWTH_BOUND = 48 * KIB
# The hostile program's own window, whose field the page registers.
OWN_TITLE = "Sayloom 적대 프로그램 입력칸"
DELIVERED = "적대 프로그램에 넣는 글"
# The hostile program's entry holds this text, the caret between the two, before a delivery.
ENTRY_TEXT = ("앞 ", " 뒤")

# Every property the program may read, for a program that answers each of them wrongly.
PROPERTY_NAMES = ("Name", "Description", "Parent", "ChildCount", "Locale", "AccessibleId",
                  "ToolkitName", "Version", "AtspiVersion", "Id", "CharacterCount",
                  "CaretOffset")


def every_property(kind):
    return tuple(arg for name in PROPERTY_NAMES for arg in ("--wrong", f"{name}={kind}"))


# A bystander: the registered field is the test GTK program's, and the hostile program is merely
# on the desktop when the field is looked for among every application. Each row: what the hostile
# program does (its options).
BYSTANDER_ROWS = (
    ("GetChildren of its application: a(yy) of 8 MiB",
     ("--wrong", f"GetChildren=type:{8 * MIB}", "--wrong-on", "app")),
    ("GetChildren of its application: a(yy) of 12 MiB",
     ("--wrong", f"GetChildren=type:{12 * MIB}", "--wrong-on", "app")),
    ("every property: (v) holding a(yy) of 8 MiB", every_property(f"content:{8 * MIB}")),
    ("GetChildren of its application: a(yy) of 256 KiB",
     ("--wrong", f"GetChildren=type:{WRONG_BYTES}", "--wrong-on", "app")),
    ("GetChildren of its application: its first window as often as fits in 1 MiB",
     ("--wrong", "GetChildren=largest", "--wrong-on", "app")),
    ("every property: a(yy) of 256 KiB instead of (v)", every_property(f"type:{WRONG_BYTES}")),
    ("every property: (v) holding a(yy) of 256 KiB", every_property(f"content:{WRONG_BYTES}")),
    ("its windows' names just under 1 MiB", ("--wrong", "Name=largest", "--wrong-on", "frame")),
)

# The registered field is the hostile program's own. Each method and property the program reads,
# with the kinds of wrong answer that apply to it (type: a(yy) where another type is due;
# content: a property's (v) holding a(yy); largest: the due type just under 1 MiB), whose answers
# misbehave (its objects: all, or only the entry's), and what the row does: "register" the field
# anew, "check" the registered field (which, its window gone, is looked for again in this
# program's window) and "deliver" a text into it.
REPLY_ROWS = (
    ("GetChildren", ("type", "largest"), "all", ("check", "deliver")),
    ("GetChildAtIndex", ("type", "largest"), "all", ("check", "deliver")),
    ("GetRole", ("type",), "all", ("check", "deliver")),
    ("GetState", ("type", "largest"), "all", ("check", "deliver")),
    ("GetInterfaces", ("type", "largest"), "all", ("check", "deliver")),
    ("GetIndexInParent", ("type",), "all", ("check", "deliver")),
    ("GetExtents", ("type",), "all", ("register",)),
    ("GrabFocus", ("type",), "all", ("check", "deliver")),
    ("GetApplicationBusAddress", ("type", "largest"), "all", ("check", "deliver")),
    ("GetMatches", ("type", "largest"), "all", ("register", "check", "deliver")),
    ("GetNSelections", ("type",), "all", ("check", "deliver")),
    ("SetCaretOffset", ("type",), "all", ("check", "deliver")),
    ("GetText", ("type", "largest"), "all", ("check", "deliver")),
    ("Name", ("type", "content", "largest"), "entry", ("check", "deliver")),
    ("AccessibleId", ("type", "content", "largest"), "all", ("check", "deliver")),
    ("ChildCount", ("type", "content"), "all", ("check", "deliver")),
    ("Parent", ("type", "content", "largest"), "all", ("check", "deliver")),
    ("ToolkitName", ("type", "content", "largest"), "all", ("check", "deliver")),
    ("CharacterCount", ("type", "content"), "all", ("check", "deliver")),
    ("CaretOffset", ("type", "content"), "all", ("check", "deliver")),
)

# Read by none of the operations today (an element's parent and its index there are known from
# the search that found it, and no operation reads a field's text): their rows keep them harmless
# should one come to read them.
NOT_READ_TODAY = {"GetIndexInParent", "Parent", "GetText", "CharacterCount"}

# The hostile program's field with long texts, registered as a user registers any field. Each
# row: what, the options, whether the text fits in a message the program takes (then the field
# is registered, typed into and found again), and whether the program is then started again on
# its data folder.
TEXT_ROWS = (
    ("name of 64 KiB", ("--text", f"name=61*{64 * KIB}"), True, False),
    ("name of 256 KiB", ("--text", f"name=61*{256 * KIB}"), True, True),
    ("name of 256 KiB of U+0001", ("--text", f"name=1*{256 * KIB}"), True, True),
    ("name of 256 KiB of Hangul", ("--text", f"name=ac00*{256 * KIB // 3}"), True, False),
    ("name just under 1 MiB", ("--wrong", "Name=largest", "--wrong-on", "entry"), True, False),
    ("accessible id of 20 MiB", ("--text", f"id=61*{20 * MIB}"), False, False),
    ("accessible id just under 1 MiB",
     ("--wrong", "AccessibleId=largest", "--wrong-on", "entry"), True, False),
    ("toolkit name of 256 KiB", ("--text", f"toolkit=61*{256 * KIB}"), True, False),
)

# The hostile program's field in a tree a search cannot finish: each row, what and the options.
TREE_ROWS = (
    ("a panel beside the entry that is its own child", ("--tree", "self-child")),
    ("a chain of 5,000 levels beside the entry", ("--tree", "deep:5000")),
)

# Messages larger than the program takes (1 MiB) that are not the answer to the call waiting when
# they are read: the program's connection is dropped at once, whoever sent them. The registered
# field of the test GTK program is found with a bystander on the desktop; the bystander's message
# then waits for the program at the bus daemon; the test GTK program starts again, and the next
# check must find the field as well. Each row: what, the bystander's mode and options (it is told
# the program's process with --victim), and how the row knows that the message waits at the
# daemon: ("ask", REQUEST), answered "ok ..." by the bystander once the daemon has read the
# message, or ("expect", WORD), a line the bystander says once that is so. The late answer comes
# last: should its second check call the bystander again, another late answer is left behind.
LATE = 1.6  # past the 1.5 s that one call waits
OVERSIZED_ROWS = (
    ("a signal of 8 MiB addressed to the program, unasked", "unasked", (),
     ("ask", f"send signal {8 * MIB}")),
    ("a method call of 8 MiB addressed to the program, unasked", "unasked", (),
     ("ask", f"send call {8 * MIB}")),
    (f"GetChildren of its application: a(yy) of 8 MiB, {LATE} s late", "well-behaved",
     ("--wrong", f"GetChildren=type:{8 * MIB}", "--wrong-on", "app", "--wrong-delay", str(LATE)),
     ("expect", "late")),
)

# The first bystander row on two cores that busy loops share with the program, its web processes,
# the bus daemons, the accessibility registry, the test GTK program and the bystander: the bus
# daemon then takes longer to read the 8 MiB answer, which can come in after its call gave up,
# while the calls for the registered field wait. Repeated, since it depends on timing.
LOADED_CORES = "0,1"
BUSY_LOOPS = 3
LOADED_RUNS = 6
# The processes of the desktop that a check goes through, by their names in /proc/PID/comm
# (cut to 15 characters).
DESKTOP_SERVICES = ("dbus-daemon", "at-spi-bus-laun", "at-spi2-registr")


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
    """hostile_program.py in one mode, on the desktop once it said "ready". With --window it is
    also an other program whose field the page registers (guided_capture takes it as `other`).
    As a context manager it ends when the block does, failed or not."""

    def __init__(self, mode, *options):
        self.mode = mode
        self.what = " ".join((mode,) + options)[:120]
        self.lines = []
        self.process = subprocess.Popen([SYSTEM_PYTHON, HOSTILE, "--mode", mode, *options],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        bufsize=1)
        try:
            self.expect("ready", 20)
            self.window = None
            if "--window" in options:
                title = options[options.index("--title") + 1]
                self.window = wait_until(lambda: x_window(title), timeout=20,
                                         what="the hostile program's window")
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def expect(self, word, timeout):
        """Waits for the line starting with `word` and returns it."""
        deadline = time.monotonic() + timeout
        while True:
            for line in self.lines:
                if line.startswith(word):
                    self.lines.remove(line)
                    return line
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                raise TimeoutError(f"the hostile program ({self.what}) did not say {word!r}")
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError(f"the hostile program ({self.what}) ended before {word!r}")
            self.lines.append(line.rstrip("\n"))

    def ask(self, request):
        self.process.stdin.write(request + "\n")
        self.process.stdin.flush()
        return self.expect("answer ", 10)[len("answer "):]

    def calls(self):
        """(answers that misbehaved, calls that came afterwards from the caller that got the
        first of them) since the last time asked."""
        wrong, after = self.ask("calls").split()
        return int(wrong), int(after)

    def text(self, field):
        return json.loads(self.ask(f"text {field}"))

    def focus(self, field):
        """Brings the window to the front (as a click on it would) and focuses the field."""
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=True,
                       timeout=10, capture_output=True)
        self.ask(f"focus {field}")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            if not pipe.closed:
                pipe.close()


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def state_size(folder):
    """The size of the program's state file below its data folder (0 while there is none)."""
    for root, _, names in os.walk(folder):
        if "state.json" in names:
            return os.path.getsize(os.path.join(root, "state.json"))
    return 0


def socket_inodes(pid):
    """The inodes of the sockets process `pid` holds open."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(int(target[len("socket:["):-1]))
    return inodes


def sockets_to(pid, other):
    """The inodes of the Unix sockets of process `pid` whose other end process `other` holds."""
    ours, theirs = socket_inodes(pid), socket_inodes(other)
    listing = subprocess.run(["ss", "-xn"], capture_output=True, text=True, check=True).stdout
    found = set()
    for line in listing.splitlines()[1:]:
        fields = line.split()
        # Netid State Recv-Q Send-Q Local-address Local-inode Peer-address Peer-inode
        if len(fields) >= 8 and fields[5].isdigit() and fields[7].isdigit():
            local, peer = int(fields[5]), int(fields[7])
            if local in ours and peer in theirs:
                found.add(local)
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return f"{pid} (ended)"


def desktop_processes(names):
    """The processes of this desktop session (scripts/with-desktop marks every process it starts
    with SAYLOOM_DESKTOP_RUN) whose name is one of `names`."""
    marker = ("SAYLOOM_DESKTOP_RUN=" + os.environ["SAYLOOM_DESKTOP_RUN"]).encode()
    found = []
    for pid in (int(entry) for entry in os.listdir("/proc") if entry.isdigit()):
        if process_name(pid) not in names:
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        found.append(pid)
    return found


class BusyCores:
    """Busy loops on `cores`, and processes moved onto those cores beside them (every thread;
    threads and processes they start later inherit it). stop() ends the loops and gives each
    process that still runs the cores it had."""

    def __init__(self, cores, loops):
        self.cores = cores
        self.former = {}
        self.loops = []
        for _ in range(loops):
            self.loops.append(subprocess.Popen(["taskset", "-c", cores, "sh", "-c",
                                                "while :; do :; done"]))

    def pin(self, pids):
        for pid in pids:
            try:
                self.former.setdefault(pid, os.sched_getaffinity(pid))
            except OSError:
                continue  # it has ended
            subprocess.run(["taskset", "-a", "-p", "-c", self.cores, str(pid)],
                           capture_output=True, timeout=10)

    def stop(self):
        for loop in self.loops:
            loop.kill()
            loop.wait()
        for pid, cores in self.former.items():
            subprocess.run(["taskset", "-a", "-p", "-c", ",".join(map(str, sorted(cores))),
                            str(pid)], capture_output=True, timeout=10)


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

    def restart_on_same_data(self):
        """The program ended and started again on the same data folder."""
        self.app.restart()
        self._await_main_window()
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

    # --- the steps of the tables' rows ---
    def own_hostile(self, *options):
        """The hostile program with a window of its own, titled OWN_TITLE; ends with the block."""
        return HostileProgram("well-behaved", "--window", "--title", OWN_TITLE, *options)

    def register_hostile(self, hostile, slot, what):
        """Registers the hostile program's entry into `slot`: the answer and its time."""
        started = time.monotonic()
        answer = guided_capture(self.app, self.main, hostile, slot, "entry")
        elapsed = time.monotonic() - started
        print(f"\n{what}: registration answered in {elapsed:.2f} s: {answer.get('error', 'ok')}",
              file=sys.stderr)
        return answer, elapsed

    def deliver_into(self, hostile, slot, what):
        """Delivers DELIVERED into `slot`, the hostile program's entry, whose caret stands inside
        its text while the focus is elsewhere in its window: the field has to be given the focus
        (which moves the caret) and the caret put back. Returns the answer and its time; when the
        page says the text arrived, it is where the caret was."""
        self.set_current_text(DELIVERED)
        before, after = ENTRY_TEXT
        hostile.ask(f"set entry {before}{after}")
        hostile.ask(f"caret entry {len(before)}")
        hostile.ask("blur entry")
        answer, elapsed = self.timed(self.deliver_command(slot), f"{what}, delivery")
        if answer is not None and "driver" not in answer:
            if self.view()["document"]["delivery"] is not None:
                self.ok({"op": "acknowledge"})
            if answer["ok"]:
                try:
                    wait_until(lambda: hostile.text("entry") == before + DELIVERED + after,
                               timeout=10, what="the delivered text")
                except TimeoutError:
                    self.fail(f"{what}: the entry holds {hostile.text('entry')!r}")
        return answer, elapsed

    def not_called_again(self, hostile, kind, what):
        """How many answers misbehaved since the last look; after a wrong type the program
        was not asked again within the operation."""
        wrong, after = hostile.calls()
        if wrong and kind in ("type", "content"):
            self.assertEqual(after, 0, f"{what}: asked {after} more times after a wrong answer")
        return wrong

    def memory_bound(self, before, after, what):
        """Whether the program grew by less than ROW_MEMORY_BOUND_MIB, and what it did."""
        print(f"{what}: memory {before:.0f} MiB before, {after:.0f} MiB after", file=sys.stderr)
        # AddressSanitizer's quarantine: see test_flood_of_signals_to_our_connection.
        holds = after - before < ROW_MEMORY_BOUND_MIB or sanitized(self.pid)
        return holds, f"the program grew from {before:.0f} to {after:.0f} MiB"

    def assert_memory_bounded(self, before, after, what):
        holds, message = self.memory_bound(before, after, what)
        self.assertTrue(holds, f"{what}: {message}")

    def run_rows(self, rows, run_row, fresh):
        """Runs each row, run_row(*row), as a subtest named by its first item. After a row that
        failed the program is started afresh with fresh(), so that what the row left behind (a
        grown memory, a page that does not answer) neither hides nor causes the next row's
        failure; rows that pass share one program."""
        clean = True
        for row in rows:
            with self.subTest(row=row[0]):
                if not clean or not process_alive(self.pid):
                    fresh()
                clean = False
                run_row(*row)
                clean = True

    def fresh_program_with_own_field(self):
        """A fresh program (after one that died) with the hostile program's field in slot 3."""
        self.restart_program()
        with self.own_hostile() as hostile:
            answer, _ = self.register_hostile(hostile, 3, "the hostile program's field")
        self.assertTrue(answer["ok"], f"registration of the hostile program's field: {answer}")

    # --- the tables ---
    def test_bystanders_answers_of_wrong_type_or_size(self):
        """With a program on the desktop that answers the search of every application with
        the wrong type, or as large as is allowed, the registered field of the test GTK program
        is found again within ANSWER_BOUND, and the program keeps nothing of those answers."""
        self.target_field_registered()
        self.run_rows((("well-behaved", ()),) + BYSTANDER_ROWS, self.bystander_row,
                      lambda: (self.restart_program(), self.target_field_registered()))
        self.assert_registration_and_delivery("after the bystanders")

    def target_field_registered(self):
        self.other.set("single", "등록한 칸")
        answer = self.guided_capture(1, "single")
        self.assertTrue(answer["ok"], f"registration: {answer}")

    def bystander_row(self, what, options, beside=None):
        """`beside(hostile)`, when given, is called once the programs of the row run, before
        the check."""
        # The field's program starts again: the check looks among every application.
        self.restart_other()
        before = resident_mib(self.pid)
        with HostileProgram("well-behaved", *options) as hostile:
            hostile.calls()
            if beside is not None:
                beside(hostile)
            answer = self.assert_answers(1, what)
            kind = "largest" if "largest" in " ".join(options) else "type"
            wrong = self.not_called_again(hostile, kind, what)
            after = resident_mib(self.pid)
        self.assertTrue(answer["ok"], f"{what}: the field was not found again: {answer}")
        if options:
            self.assertGreater(wrong, 0, f"{what}: the program never asked for it")
        self.assert_memory_bounded(before, after, what)

    def test_bystanders_large_answer_on_busy_cores(self):
        """The bystander answering with 8 MiB, on two cores kept busy, several times: the field
        is found each time, although the answer may come in after its call gave up, while the
        program waits for the registered field's program."""
        if not os.environ.get("SAYLOOM_DESKTOP_RUN"):
            self.skipTest("the desktop's processes are known only inside scripts/with-desktop")
        if not {int(core) for core in LOADED_CORES.split(",")} <= os.sched_getaffinity(0):
            self.skipTest(f"cores {LOADED_CORES} are not ours")
        self.target_field_registered()
        cores = BusyCores(LOADED_CORES, BUSY_LOOPS)
        self.addCleanup(cores.stop)

        def pin(hostile):
            pids = [self.pid, *descendants(self.pid), *desktop_processes(DESKTOP_SERVICES),
                    self.other.process.pid, hostile.process.pid]
            cores.pin(pids)
            print(f"\non cores {LOADED_CORES} beside {BUSY_LOOPS} busy loops: "
                  + ", ".join(process_name(pid) for pid in pids), file=sys.stderr)

        what, options = BYSTANDER_ROWS[0]
        rows = [(f"{what}, on two busy cores, run {run}", options)
                for run in range(1, LOADED_RUNS + 1)]
        self.run_rows(rows, lambda what, options: self.bystander_row(what, options, pin),
                      lambda: (self.restart_program(), self.target_field_registered()))
        self.assert_registration_and_delivery("after the busy cores")

    def test_oversized_messages_that_are_not_the_answer(self):
        """A message larger than the program takes, which is not the answer to the call that
        meets it (an answer that came after its call gave up, a signal or a call nobody asked
        for), does not make the next check fail: the field is found again, and the program keeps
        nothing of it."""
        self.target_field_registered()
        self.run_rows(OVERSIZED_ROWS, self.oversized_row,
                      lambda: (self.restart_program(), self.target_field_registered()))
        self.assert_registration_and_delivery("after the oversized messages")

    def oversized_row(self, what, mode, options, waits_for):
        # The field's program starts again: the check looks among every application, and so
        # calls the bystander, which learns who we are.
        self.restart_other()
        before = resident_mib(self.pid)
        with HostileProgram(mode, "--victim", str(self.pid), *options) as hostile:
            first = self.assert_answers(1, f"{what}, first check")
            self.assertTrue(first["ok"], f"{what}: the first check did not find the field: "
                                         f"{first}")
            how, word = waits_for
            if how == "ask":
                said = hostile.ask(word)
                self.assertTrue(said.startswith("ok"), f"{what}: the bystander said {said!r}")
            else:
                said = hostile.expect(word, NO_ANSWER)
            print(f"{what}: the bystander said {said!r}", file=sys.stderr)
            # Started again, so that the next check reads the desktop through the program's
            # connection to the bus, where the message waits.
            self.restart_other()
            second = self.assert_answers(1, f"{what}, second check")
            after = resident_mib(self.pid)
        self.assertTrue(second["ok"], f"{what}: the field was not found the second time: "
                                      f"{second}")
        self.assert_memory_bounded(before, after, what)

    def test_replies_of_wrong_type_or_largest_size(self):
        """Every answer the program reads from the program whose field is registered, of the
        wrong type or as large as is allowed: registration, check, search and delivery each answer
        within their bound, a program that answered with the wrong type is not asked again
        within the operation, and the program keeps nothing of those answers."""
        with self.own_hostile() as hostile:
            answer, _ = self.register_hostile(hostile, 3, "the hostile program's field")
        self.assertTrue(answer["ok"], f"registration of the hostile program's field: {answer}")
        # A well-behaved program first: the yardstick, and what the program allocates on first
        # use is counted before the rows' memory is; a fresh program after a failed row does the
        # same.
        warm_up = ("well-behaved", (), None, ("register", "check", "deliver"))
        rows = [warm_up]
        for name, kinds, objects, operations in REPLY_ROWS:
            for kind in kinds:
                answer = f"{name}={kind}" + ("" if kind == "largest" else f":{WRONG_BYTES}")
                rows.append((f"{name}: {kind}", ("--wrong", answer, "--wrong-on", objects), kind,
                             operations))
        self.run_rows(rows, self.reply_row,
                      lambda: (self.fresh_program_with_own_field(), self.reply_row(*warm_up)))
        self.assert_registration_and_delivery("after the wrong replies")

    def reply_row(self, what, options, kind, operations):
        before = resident_mib(self.pid)
        wrong = 0
        with self.own_hostile(*options) as hostile:
            hostile.calls()
            if "register" in operations:
                # Into slot 4: what slot 3 holds stays the well-behaved program's field.
                registered, elapsed = self.register_hostile(hostile, 4, what)
                self.assert_alive(what)
                self.assertLessEqual(elapsed, REGISTRATION_BOUND,
                                     f"{what}: registration took {elapsed:.2f} s")
                wrong += self.not_called_again(hostile, kind, f"{what}, registration")
                if kind is None:
                    self.assertTrue(registered["ok"], f"{what}: registration: {registered}")
            checked = None
            if "check" in operations:
                checked = self.assert_answers(3, what)
                wrong += self.not_called_again(hostile, kind, f"{what}, check")
                if kind is None:
                    self.assertTrue(checked["ok"], f"{what}: the field was not found: {checked}")
            if "deliver" in operations and checked is not None and checked["ok"]:
                delivered, elapsed = self.deliver_into(hostile, 3, what)
                self.assert_alive(what)
                self.assertIsNotNone(delivered, f"{what}: the delivery gave no answer")
                self.assertLessEqual(elapsed, DELIVERY_BOUND,
                                     f"{what}: the delivery took {elapsed:.2f} s")
                wrong += self.not_called_again(hostile, kind, f"{what}, delivery")
                if kind is None:
                    self.assertTrue(delivered["ok"], f"{what}: delivery: {delivered}")
            after = resident_mib(self.pid)
        print(f"{what}: {wrong} answers misbehaved", file=sys.stderr)
        if kind is not None and what.split(":")[0] not in NOT_READ_TODAY:
            self.assertGreater(wrong, 0, f"{what}: the program never asked for it")
        self.assert_memory_bounded(before, after, what)

    def test_long_texts_of_a_registered_field(self):
        """A field whose name, accessible id or toolkit name is far longer than any real one is
        registered, typed into and found again in the usual time, the state file stays small, and
        the program starts on that data folder as usual."""
        # A short name first, as a yardstick, and for what the program allocates on first use;
        # a fresh program after a failed row does the same.
        warm_up = ("a short name", (), True, False)
        self.run_rows((warm_up,) + TEXT_ROWS, self.text_row,
                      lambda: (self.restart_program(), self.text_row(*warm_up)))
        self.assert_registration_and_delivery("after the long texts")

    def text_row(self, what, options, fits, restart):
        folder = self.app.data_home
        before = resident_mib(self.pid)
        # The bounds are checked once the row's steps are done, so that one row shows them all.
        bounds = []
        with self.own_hostile(*options) as hostile:
            size = state_size(folder)
            answer, elapsed = self.register_hostile(hostile, 4, what)
            self.assert_alive(what)
            bounds.append((elapsed <= REGISTRATION_BOUND, f"registration took {elapsed:.2f} s"))
            registered = state_size(folder)
            bounds.append((registered - size <= STATE_GROWTH_BOUND,
                           f"the registration added {registered - size} bytes to the state"))
            if fits:
                self.assertTrue(answer["ok"], f"{what}: registration: {answer}")
            if answer["ok"]:
                delivered, elapsed = self.deliver_into(hostile, 4, what)
                self.assertIsNotNone(delivered, f"{what}: the delivery gave no answer")
                self.assertTrue(delivered["ok"], f"{what}: delivery: {delivered}")
                bounds.append((elapsed <= DELIVERY_BOUND, f"the delivery took {elapsed:.2f} s"))
                kept = state_size(folder)
                bounds.append((kept - registered <= STATE_GROWTH_BOUND,
                               f"the delivery added {kept - registered} bytes to the state"))
                print(f"{what}: state.json {size} bytes, {registered} after the registration, "
                      f"{kept} after the delivery", file=sys.stderr)
        if answer["ok"]:
            with self.own_hostile(*options):
                # The same program started again: its field, with its texts as they were stored,
                # is found again.
                found = self.assert_answers(4, f"{what}, found again")
                self.assertTrue(found["ok"], f"{what}: the field was not found again: {found}")
                after = resident_mib(self.pid)
                # Measured before a restart, which starts a new process.
                bounds.append(self.memory_bound(before, after, what))
                if restart:
                    started = time.monotonic()
                    self.restart_on_same_data()
                    print(f"{what}: started again on its data folder in "
                          f"{time.monotonic() - started:.2f} s", file=sys.stderr)
                    snapshot, elapsed = self.timed({"op": "snapshot"}, f"{what}, after the start")
                    self.assertIsNotNone(snapshot,
                                         f"{what}: no answer from the page after the start")
                    bounds.append((elapsed <= ANSWER_BOUND,
                                   f"after the start the page answered in {elapsed:.2f} s"))
        else:
            bounds.append(self.memory_bound(before, resident_mib(self.pid), what))
        failed = [message for holds, message in bounds if not holds]
        self.assertFalse(failed, f"{what}: " + "; ".join(failed))

    def test_search_that_cannot_finish(self):
        """A search for a registered field in a tree it cannot read to its end refuses, with the
        search-limit message (or, when the search's own clock runs out while the other program
        still answers, its time-out message), rather than take what it found so far."""
        self.run_rows(TREE_ROWS, self.tree_row, self.restart_program)
        self.assert_registration_and_delivery("after the endless trees")

    def tree_row(self, what, options):
        with self.own_hostile(*options) as hostile:
            answer, _ = self.register_hostile(hostile, 4, what)
            self.assertTrue(answer["ok"], f"{what}: registration: {answer}")
        with self.own_hostile(*options):
            answer = self.assert_answers(4, f"{what}, looked for again")
            # The search's clock and the check's limit on its calls end within moments of each
            # other: which one the walk meets first decides between the two refusals.
            self.assertIn(answer.get("error", "ok"), (SEARCH_LIMIT, SEARCH_TIMEOUT), what)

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
        self.assert_answers(1, "warm-up")
        hostile = self.hostile("own-bus")
        self.assert_answers(1, "hostile program present")
        hostile.expect("peer", 5)
        # The program's own descriptors come and go with its pages; what counts is the sockets
        # whose other end was the hostile program.
        connected = sockets_to(self.pid, hostile.process.pid)
        self.assertTrue(connected, "the program never connected to the hostile program's bus")
        hostile.stop()
        self.assert_answers(1, "hostile program gone")
        left_open = connected & socket_inodes(self.pid)
        print(f"descriptors: {len(connected)} connected to the hostile program while it ran, "
              f"{len(left_open)} of them open after it left", file=sys.stderr)
        self.assertFalse(left_open, "descriptors of the program that left stay open")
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

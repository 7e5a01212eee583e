"""The real program's tray icon as a desktop panel sees it: the menu it exports over D-Bus, each
item clicked, and the guarded quit, also on a store that refuses saves (that test mounts a small
file system of its own, and is skipped where it may not).

The desktop session's status-notifier watcher and host (scripts/tray-host, started by the
session bus on demand) lists the program's icon, reads its menu and clicks its items the way a
panel does.

Run inside scripts/with-desktop:  python3 -m unittest tests/e2e/test_tray.py
The program is taken from SAYLOOM_BINARY, the stand-in for another program from
SAYLOOM_TARGET_APP.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Program, program_env, wait_until, x_map_state, x_window  # noqa: E402

BINARY = os.environ.get("SAYLOOM_BINARY", "")
TARGET_APP = os.environ.get("SAYLOOM_TARGET_APP", "")
SOURCE_DIR = os.environ.get(
    "SAYLOOM_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
TRAY_HOST = os.path.join(SOURCE_DIR, "scripts", "tray-host")
MAIN_PAGE = "index.html"
# The W3C WebDriver name of an element reference.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
WIDGET_PAGE = "index.html?overlay=1"
MAIN_TITLE = "Sayloom · 개발 음성 입력"
WIDGET_TITLE = "Sayloom 녹음"
TOOLTIP = "Sayloom · 로컬 음성 입력"
MENU = [("show", "작업 창 열기"), ("widget", "빠른 입력 위젯"), ("record", "녹음 시작 / 중지"),
        ("prepare", "다음 작업 녹음"), ("cancel", "녹음·전사 취소"), ("quit", "종료")]
QUIT_REFUSED = "진행 중인 작업을 끝내고 편집 내용을 저장한 뒤 종료하세요."
STORE_BLOCKED = ("저장 파일을 복구하지 못했습니다. 기존 파일은 보존되며 덮어쓰기가 차단됩니다. "
                 "새 내용은 내보내세요.")
EXPORT_FAILED_AT_QUIT = (
    "종료 전 내보내기에 실패했습니다: 저장하지 못했습니다. 메모리의 내용은 유지됩니다. 다시 "
    "저장하거나 내보내세요. 이번 실행의 변경 내용은 아직 어느 파일에도 없습니다. 설정의 "
    "\"작업·메모 내보내기\"로 내보내거나, 더 바꾸지 않고 다시 종료하면 내보내지 못해도 종료합니다.")
DATA_FOLDER = "dev.mardenlo.sayloom"
# The size of the "small" model is all that makes it count as installed; recording and
# cancelling never read the file.
SMALL_MODEL = ("ggml-small.bin", 487_601_967)

# Collects the events of one name in the current page, from the moment the promise resolves.
LISTEN_SCRIPT = """
const [name, done] = arguments;
window.__events = window.__events || {};
window.__events[name] = [];
window.__sayloom.listen(name, (payload) => window.__events[name].push(payload)).then(
    () => done(true), (error) => done(String(error)));
"""

# Notes in window.__seen whether the text ever shows on the page.
SEEN_SCRIPT = """
const [text] = arguments;
window.__seen = false;
const check = () => { if (document.body.innerText.includes(text)) window.__seen = true; };
new MutationObserver(check).observe(document.body,
    { childList: true, subtree: true, characterData: true });
return true;
"""


def tray_host(*args):
    done = subprocess.run([TRAY_HOST, *args], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"tray-host {' '.join(args)}: {done.stderr.strip()}")
    return json.loads(done.stdout) if done.stdout else None


def ended(pid):
    """True once the process is gone or only waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return True
    return state in ("Z", "X")


def end(process):
    if process.poll() is None:
        process.kill()
        process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream is not None:
            stream.close()


def x_position(window):
    """Where the window is on the screen, as xdotool reports it."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True, timeout=20).stdout
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return (int(values["X"]), int(values["Y"])) if "X" in values else None


def saved_widget_position(state_file):
    try:
        with open(state_file, encoding="utf-8") as f:
            return json.load(f).get("widgetPosition")
    except (OSError, ValueError):
        return None  # not written yet


def fill(folder):
    """Writes into `folder` until its file system has no room left."""
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        block = b"\0" * 4096
        try:
            while True:
                f.write(block)
        except OSError:
            pass


def install_small_model(data_home):
    folder = os.path.join(data_home, DATA_FOLDER, "models")
    os.makedirs(folder, exist_ok=True)
    name, size = SMALL_MODEL
    with open(os.path.join(folder, name), "wb") as f:
        f.truncate(size)  # sparse: takes no room


class Tray:
    """The program's icon as the session's watcher lists it, found by the program's pid."""

    def __init__(self, pid):
        self.pid = pid
        self.item = wait_until(self._find, timeout=30, interval=0.2,
                               what=f"the tray icon of process {pid}")
        self.ids = {}

    def _find(self):
        for listed in tray_host("items"):
            if listed["pid"] == self.pid:
                return listed["item"]
        return None

    def read(self):
        return tray_host("menu", self.item)

    def click(self, item_id):
        """Clicks the entry that shows the text of `item_id`: the program's own ids never reach
        the panel, which numbers the entries itself."""
        if not self.ids:
            numbers = {entry["label"]: entry["id"] for entry in self.read()["menu"]}
            self.ids = {item: numbers[text] for item, text in MENU}
        tray_host("click", self.item, str(self.ids[item_id]))


class OwnTrayHost(unittest.TestCase):
    """A test class with a watcher of its own."""

    @classmethod
    def setUpClass(cls):
        # Each test class starts with a watcher of its own, whatever an earlier run left.
        tray_host("stop")

    @classmethod
    def tearDownClass(cls):
        # The other tests of the session run without a host, as they were written for.
        tray_host("stop")


@unittest.skipUnless(BINARY and os.path.exists(BINARY), "SAYLOOM_BINARY is not set")
class TrayTest(OwnTrayHost):

    def start(self):
        app = Program(BINARY)
        self.addCleanup(app.stop)
        install_small_model(app.data_home)
        app.start()
        app.window(MAIN_PAGE)
        self.main = x_window(MAIN_TITLE)
        self.widget = x_window(WIDGET_TITLE)
        return app, Tray(wait_until(app.pid, timeout=20, what="program process"))

    def view(self, app):
        app.window(MAIN_PAGE)
        answer = app.invoke("dispatch", {"command": {"op": "snapshot"}})
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def wait_view(self, app, what, **expected):
        def matches():
            view = self.view(app)
            return view if all(view[k] == v for k, v in expected.items()) else None
        return wait_until(matches, timeout=20, interval=0.1, what=what)

    def wait_mapped(self, window, state, what):
        wait_until(lambda: x_map_state(window) == state, timeout=15, what=what)

    def test_the_menu_offers_the_six_items_in_order(self):
        app, tray = self.start()
        shown = tray.read()
        self.assertEqual([entry["label"] for entry in shown["menu"]], [text for _, text in MENU])
        for entry in shown["menu"]:
            self.assertEqual((entry["type"], entry["enabled"], entry["visible"], entry["shortcut"],
                              entry["children"]), ("standard", True, True, [], []), entry)
        self.assertEqual(shown["title"], TOOLTIP)
        self.assertEqual(shown["status"], "Active")
        # The icon is the built-in 32 x 32 picture, handed over as a file.
        with open(shown["icon"], "rb") as f:
            header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", header[16:24]), (32, 32))

    def test_the_items_show_the_window_enter_widget_mode_and_record(self):
        app, tray = self.start()
        tray.click("widget")
        before = self.wait_view(app, "widget mode", widget=True)
        self.wait_mapped(self.main, "IsUnMapped", "main hidden")
        self.wait_mapped(self.widget, "IsViewable", "widget shown")
        # Asked again, widget mode stays on: the item never turns it off. Each request the
        # worker carries out publishes a newer view.
        tray.click("widget")
        again = wait_until(lambda: (lambda v: v if v["sequence"] > before["sequence"] else None)(
            self.view(app)), timeout=20, what="the second widget request")
        self.assertTrue(again["widget"])
        tray.click("show")
        self.wait_view(app, "widget mode ended", widget=False)
        self.wait_mapped(self.main, "IsViewable", "main back")
        self.wait_mapped(self.widget, "IsUnMapped", "widget hidden")

        for item, activity in (("record", "녹음 중"), ("prepare", "다음 작업 녹음 중")):
            with self.subTest(item=item):
                tray.click(item)
                view = self.wait_view(app, f"{item}: recording", activity=activity)
                self.assertFalse(view["widget"])
                tray.click("cancel")
                self.wait_view(app, f"{item}: cancelled", activity="대기")

    @unittest.skipUnless(TARGET_APP and os.path.exists(TARGET_APP), "SAYLOOM_TARGET_APP is not set")
    def test_record_in_widget_mode_records_for_the_focused_field(self):
        app, tray = self.start()
        tray.click("widget")
        self.wait_view(app, "widget mode", widget=True)
        self.wait_mapped(self.main, "IsUnMapped", "main hidden")
        # Another program has the keyboard focus, as when the user works in it.
        title = "Sayloom tray target"
        other = subprocess.Popen([TARGET_APP, "--title", title], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        self.addCleanup(end, other)
        window = wait_until(lambda: x_window(title), timeout=20, what="the other program")
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=20)

        # In widget mode "record" records for the field focused now (the widget's own path),
        # not for the main window's editor.
        tray.click("record")
        view = self.wait_view(app, "widget recording", activity="녹음 중")
        self.assertTrue(view["widget"])
        self.assertNotEqual(view["widgetTarget"], "")
        tray.click("cancel")
        self.wait_view(app, "cancelled", activity="대기")

    def test_quit_is_refused_while_an_edit_is_unsaved_and_allowed_once_saved(self):
        app, tray = self.start()
        # The user types into the current text's editor, and the page announces the unsaved text
        # itself. An announcement sent from outside could be overtaken by the editor's own first
        # announcement (clean), which it makes when it appears after the page has loaded.
        editor = wait_until(lambda: app.execute("return document.getElementById('transcript')"),
                            timeout=20, what="the current text's editor")
        app._post(f"/element/{editor[ELEMENT]}/value", {"text": "x"})
        self.wait_view(app, "the page's unsaved text", dirtyDrafts=["current"])
        for page in (MAIN_PAGE, WIDGET_PAGE):
            app.window(page)
            self.assertIs(app.execute_async(LISTEN_SCRIPT, "notice"), True)
        # The page shows a notice only for a while: note whether it ever appears.
        app.window(MAIN_PAGE)
        self.assertIs(app.execute(SEEN_SCRIPT, QUIT_REFUSED), True)
        tray.click("widget")
        self.wait_mapped(self.main, "IsUnMapped", "main hidden")

        tray.click("quit")
        # The main window comes back, every window hears why, and the program goes on.
        self.wait_mapped(self.main, "IsViewable", "main back")
        self.wait_mapped(self.widget, "IsUnMapped", "widget hidden")
        for page in (MAIN_PAGE, WIDGET_PAGE):
            app.window(page)
            notices = wait_until(lambda: app.execute("return window.__events.notice"),
                                 timeout=15, what=f"the notice in {page}")
            self.assertEqual(notices, [QUIT_REFUSED], page)
        app.window(MAIN_PAGE)
        wait_until(lambda: app.execute("return window.__seen"), timeout=15,
                   what="the notice on screen")
        view = self.view(app)
        self.assertEqual((view["dirtyDrafts"], view["widget"]), (["current"], False))
        self.assertFalse(ended(app.pid()))

        answer = app.invoke("dispatch", {"command": {"op": "draft", "key": "current", "dirty": False}})
        self.assertTrue(answer["ok"], answer)
        pid = app.pid()
        tray.click("quit")
        wait_until(lambda: ended(pid), timeout=30, what="the program's end")

    def test_quit_after_a_failed_export_ends_only_when_nothing_changed_since(self):
        # A store folder whose two state files cannot be read blocks every save for the run, and
        # a full disk makes the export at quit fail. The folder is a small file system of its
        # own, so that it can be filled without filling the machine's.
        app = Program(BINARY)
        self.addCleanup(app.stop)
        store = os.path.join(app.data_home, DATA_FOLDER)
        os.makedirs(store)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "sayloom-store", store],
                                 capture_output=True, text=True, timeout=20)
        if mounted.returncode != 0:
            self.skipTest(f"a file system of its own cannot be mounted: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "--lazy", store], timeout=20)
        for name in ("state.json", "state.backup.json"):
            with open(os.path.join(store, name), "w", encoding="utf-8") as f:
                f.write("{")
        app.start()
        app.window(MAIN_PAGE)
        pid = wait_until(app.pid, timeout=20, what="program process")
        tray = Tray(pid)
        self.assertEqual(self.view(app)["saveStatus"], STORE_BLOCKED)
        fill(store)
        self.assertIs(app.execute_async(LISTEN_SCRIPT, "notice"), True)

        def dispatch(command):
            # Every change is refused a save; it stays in memory.
            answer = app.invoke("dispatch", {"command": command})
            self.assertFalse(answer["ok"], answer)

        def quit_refused(count):
            tray.click("quit")

            def outcome():
                if ended(pid):
                    return "ended"
                notices = app.execute("return window.__events.notice")
                return notices if len(notices) >= count else None

            notices = wait_until(outcome, timeout=60, interval=0.1,
                                 what=f"notice {count} of the refused quit")
            self.assertNotEqual(notices, "ended", "the program ended without the export")
            self.assertEqual(notices, [EXPORT_FAILED_AT_QUIT] * count)

        dispatch({"op": "saveTask", "title": "할 일", "slot": None})
        quit_refused(1)
        # The user works on: the task changes after the notice, and the export still fails.
        task = self.view(app)["document"]["tasks"][0]
        dispatch({"op": "updateTask", "id": task["id"], "title": "제목", "text": "새 글",
                  "slot": None, "revision": task["transcript"]["revision"]})
        quit_refused(2)
        # Told again and nothing changed since: this quit ends the program.
        tray.click("quit")
        wait_until(lambda: ended(pid), timeout=60, what="the program's end")


@unittest.skipUnless(BINARY and os.path.exists(BINARY), "SAYLOOM_BINARY is not set")
class TrayQuitTest(OwnTrayHost):
    """The program started as a user starts it (no driver in between), so that its exit status
    can be read."""

    def test_quit_when_all_is_saved_keeps_the_widget_position_and_exits_0(self):
        data_home = tempfile.mkdtemp(prefix="sayloom-tray-")
        self.addCleanup(shutil.rmtree, data_home, True)
        program = subprocess.Popen([BINARY], env=program_env(data_home),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(end, program)
        tray = Tray(program.pid)
        widget = wait_until(lambda: x_window(WIDGET_TITLE), timeout=30, what="widget window")
        tray.click("widget")
        wait_until(lambda: x_map_state(widget) == "IsViewable", timeout=15, what="widget shown")
        state_file = os.path.join(data_home, DATA_FOLDER, "state.json")
        main = wait_until(lambda: x_window(MAIN_TITLE), timeout=30, what="main window")

        def left_where_the_user_put_it():
            # The program places a window it shows once more when it sees the window mapped;
            # on a busy machine that can come after the user's move and put the widget back, and
            # the user then moves it again. The program has taken the place in once its periodic
            # check has saved it.
            if x_position(widget) != (301, 203):
                subprocess.run(["xdotool", "windowmove", "--sync", widget, "301", "203"],
                               check=True, timeout=20)
            return saved_widget_position(state_file) == [301, 203]

        wait_until(left_where_the_user_put_it, timeout=30, interval=0.2,
                   what="the widget's new place saved")

        icon = tray.read()["icon"]
        self.assertTrue(os.path.exists(icon))
        # A quit while a save is still under way is refused: the main window comes back and the
        # program goes on. The periodic check's save of the new place can still be finishing, so
        # the user may have to ask twice, after bringing the widget back.
        for attempt in range(2):
            tray.click("quit")
            outcome = wait_until(
                lambda: "ended" if program.poll() is not None
                else "refused" if x_map_state(main) == "IsViewable" else None,
                timeout=60, interval=0.1, what="the program's end or the quit's refusal")
            if outcome == "ended":
                break
            self.assertLess(attempt, 1, "quit refused again after the save had finished")
            tray.click("widget")
            wait_until(lambda: x_map_state(main) == "IsUnMapped", timeout=15, what="main hidden")
        _, errors = program.communicate(timeout=60)
        self.assertEqual(program.returncode, 0, errors.decode(errors="replace"))
        # The icon's file lived in the session's runtime folder; it goes with the program.
        self.assertFalse(os.path.exists(os.path.dirname(icon)))
        self.assertEqual(saved_widget_position(state_file), [301, 203])


if __name__ == "__main__":
    unittest.main()

"""The real program's page keeps what the user typed into a task or a note editor when the list
changes under that editor: moving the shown task, or a search that hides the shown note; and that
fast bursts of typing and deleting, which make the page announce unsaved text and withdraw it back
to back, leave no unsaved text listed for editors that show none. The keys are typed and the
buttons clicked through WebKitWebDriver; the program's own state says what it stored and which
unsaved texts the page announced.

Run inside scripts/with-desktop:  python3 -m unittest -v test_unsaved_edits
The program is taken from SAYLOOM_BINARY.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Program, wait_until  # noqa: E402

BINARY = os.environ.get("SAYLOOM_BINARY", "")
MAIN_PAGE = "index.html"
# The W3C WebDriver name of an element reference.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
PAGE_TIMEOUT = 20
# The W3C WebDriver code of the Backspace key.
BACKSPACE = "\ue003"
# Type-and-delete pairs sent in one WebDriver request, and how many such requests.
KEYS_PER_BURST = 10
BURSTS = 5


@unittest.skipUnless(BINARY and os.path.exists(BINARY), "SAYLOOM_BINARY is not set")
class UnsavedEditsTest(unittest.TestCase):
    def setUp(self):
        self.app = Program(BINARY)
        self.app.start()
        self.addCleanup(self.app.stop)
        self.app.window(MAIN_PAGE)
        wait_until(lambda: self.page("return document.querySelector('.work-tabs') !== null"),
                   timeout=PAGE_TIMEOUT, what="the main window's work tabs")

    # --- the program ---
    def ok(self, command):
        answer = self.app.invoke("dispatch", {"command": command})
        self.assertTrue(answer["ok"], f"{command['op']}: {answer}")
        return answer["value"]

    def view(self):
        return self.ok({"op": "snapshot"})

    # --- the page ---
    def page(self, script, *args):
        return self.app.execute(script, *args)

    def element(self, script, *args):
        """The element a script returns (waits until it exists)."""
        found = wait_until(lambda: self.page(script, *args), timeout=PAGE_TIMEOUT,
                           what=f"element of {script!r}")
        return found[ELEMENT]

    def click(self, element):
        self.app._post(f"/element/{element}/click")

    def type_into(self, element, text):
        """Real key presses into the element (the driver focuses it and types at the end)."""
        self.app._post(f"/element/{element}/value", {"text": text})

    def tab(self, label):
        return self.element(
            "return [...document.querySelectorAll('.work-tabs [role=tab]')]"
            ".find((t) => t.textContent.trim().startsWith(arguments[0])) || null", label)

    def by_css(self, selector):
        return self.element("return document.querySelector(arguments[0])", selector)

    def value(self, selector):
        return self.page("const e = document.querySelector(arguments[0]); return e ? e.value : null",
                         selector)

    def row_titles(self):
        return self.page("return [...document.querySelectorAll("
                         "'.work-tabs .ant-tabs-content-active .list-item .row-select strong')]"
                         ".map((e) => e.textContent)")

    def button(self, name):
        return self.element(
            "return [...document.querySelectorAll('.work-tabs .ant-tabs-content-active button')]"
            ".find((b) => b.textContent.trim() === arguments[0] && !b.disabled) || null", name)

    # --- the flows ---
    def test_typed_task_text_survives_moving_the_shown_task(self):
        for title, text in (("first task", "first order"), ("second task", "second order")):
            revision = self.view()["document"]["current"]["revision"]
            self.ok({"op": "edit", "text": text, "revision": revision})
            self.ok({"op": "saveTask", "title": title, "slot": None})
        first, second = (t["id"] for t in self.view()["document"]["tasks"])

        self.click(self.tab("다음 작업"))
        # The first task is shown without being clicked.
        editor = self.by_css(f"#task-{first}")
        self.type_into(editor, " and more")
        self.button("변경 저장")
        wait_until(lambda: f"task:{first}" in self.view()["dirtyDrafts"], timeout=PAGE_TIMEOUT,
                   what="the unsaved task announced")

        down = self.element(
            "return document.querySelectorAll('.work-tabs .ant-tabs-content-active .list-item')[0]"
            ".querySelector('button[aria-label=\"작업 아래로\"]')")
        self.click(down)
        wait_until(lambda: [t["id"] for t in self.view()["document"]["tasks"]] == [second, first],
                   timeout=PAGE_TIMEOUT, what="the program moved the task")
        wait_until(lambda: self.row_titles() == ["second task", "first task"],
                   timeout=PAGE_TIMEOUT, what="the list in its new order")

        self.assertEqual(self.page("return document.querySelector('.task-editor textarea').id"),
                         f"task-{first}", "the edited task stays in the editor")
        self.assertEqual(self.value(f"#task-{first}"), "first order and more")

        self.click(self.button("변경 저장"))
        wait_until(lambda: self.view()["dirtyDrafts"] == [], timeout=PAGE_TIMEOUT,
                   what="no unsaved text announced after the save")
        stored = {t["id"]: t["transcript"]["edited"] for t in self.view()["document"]["tasks"]}
        self.assertEqual(stored[first], "first order and more")
        self.assertEqual(stored[second], "second order")

    def test_typed_note_text_survives_a_search_that_hides_the_note(self):
        for title, body in (("first note", "alpha"), ("second note", "beta")):
            self.ok({"op": "saveNote", "id": None, "title": title, "body": body, "tags": [],
                     "labels": [], "revision": 0})
        first = self.view()["document"]["notes"][0]["id"]

        self.click(self.tab("메모"))
        wait_until(lambda: self.value("#note-title") == "first note", timeout=PAGE_TIMEOUT,
                   what="the first note shown")
        # Typed and searched right after each other: the editor saves by itself on a timer,
        # so the search comes while the text is unsaved or while its save is on its way.
        self.type_into(self.by_css("#note-body"), " typed words")
        self.type_into(self.by_css(".notes-screen input[type=search]"), "beta")
        wait_until(lambda: self.row_titles() == ["second note"], timeout=PAGE_TIMEOUT,
                   what="the search hides the edited note")

        self.assertEqual(self.value("#note-title"), "first note",
                         "the edited note stays in the editor")
        self.assertEqual(self.value("#note-body"), "alpha typed words")
        wait_until(lambda: self.page(
            "return document.querySelector('.note-editor [role=status]').textContent") == "저장됨",
            timeout=PAGE_TIMEOUT, what="the note saved by itself")
        view = self.view()
        self.assertEqual(view["dirtyDrafts"], [])
        stored = {n["id"]: n["body"] for n in view["document"]["notes"]}
        self.assertEqual(stored[first], "alpha typed words")

    def test_fast_type_and_delete_bursts_leave_no_unsaved_text_listed(self):
        """Each key below makes an editor dirty and the next one clean again, so the page sends its
        unsaved-text announcements back to back; the shell decodes them on a pool of threads. When
        the keys are done, the program must list no unsaved text for editors that show none."""
        revision = self.view()["document"]["current"]["revision"]
        self.ok({"op": "edit", "text": "order", "revision": revision})
        self.ok({"op": "saveTask", "title": "task", "slot": None})
        task = self.view()["document"]["tasks"][0]["id"]
        self.ok({"op": "saveNote", "id": None, "title": "note", "body": "alpha", "tags": [],
                 "labels": [], "revision": 0})
        note = self.view()["document"]["notes"][0]["id"]
        burst = "x" + BACKSPACE

        self.click(self.tab("다음 작업"))
        editor = self.by_css(f"#task-{task}")
        for _ in range(BURSTS):
            self.type_into(editor, burst * KEYS_PER_BURST)
        self.button("배정 다시 확인")
        self.assertEqual(self.value(f"#task-{task}"), "order")
        wait_until(lambda: self.view()["dirtyDrafts"] == [], timeout=PAGE_TIMEOUT,
                   what="no unsaved task listed after the bursts")

        self.click(self.tab("메모"))
        wait_until(lambda: self.value("#note-title") == "note", timeout=PAGE_TIMEOUT,
                   what="the note shown")
        body = self.by_css("#note-body")
        for _ in range(BURSTS):
            self.type_into(body, burst * KEYS_PER_BURST)
        self.assertEqual(self.value("#note-body"), "alpha")
        wait_until(lambda: self.page(
            "return document.querySelector('.note-editor [role=status]').textContent") == "저장됨",
            timeout=PAGE_TIMEOUT, what="the note saved by itself")
        wait_until(lambda: self.view()["dirtyDrafts"] == [], timeout=PAGE_TIMEOUT,
                   what="no unsaved note listed after the bursts")

        # Both items can be deleted: the program holds no stale announcement for them.
        self.ok({"op": "deleteTask", "id": task})
        self.ok({"op": "deleteNote", "id": note})


if __name__ == "__main__":
    unittest.main()

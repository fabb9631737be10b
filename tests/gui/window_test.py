"""The built program under a real X server, used with real keys and clicks.

    dbus-run-session -- python3 window_test.py PROGRAM [unittest options]
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import cases  # noqa: E402
import records  # noqa: E402
from harness import COLUMN, EDIT_STATUS, VIEW_STATUS, Failure, Session, rule_amount, wait_equal, wait_for  # noqa: E402

PROGRAM = None
SAVED = "Данные из таблицы успешно записаны в файл!"


class Window(unittest.TestCase):
    def start(self, **kwargs):
        s = Session(PROGRAM, **kwargs)
        self.addCleanup(s.close)
        return s

    # --- helpers that act as a user --------------------------------------

    def assert_cell(self, s, row, column, expected, grid="StringGrid1"):
        """The cell comes to hold `expected` (waited for, with a bound)."""
        try:
            wait_for(f"cell {row},{column} to hold {expected!r}", lambda: s.Cell(row, column, grid) == expected,
                     timeout=10)
        except Failure:
            self.assertEqual(s.Cell(row, column, grid), expected)

    @staticmethod
    def menu(s, *path, sync=True):
        """Clicks through the main menu: a title, then an item."""
        title, *items = path
        s.ClickOn(s.c[title], sync=sync or bool(items))
        for item in items:
            wait_for(f"{item} on screen", lambda: s.Showing(s.c[item]))
            s.ClickOn(s.c[item], sync=sync)

    @staticmethod
    def context(s, name, row=1, column=COLUMN["name"]):
        """Right-clicks a cell of the statement table and clicks the context
        menu's item `name` (N4 ... N23)."""
        s.ClickOn(s.CellAccessible(row, column), button=3)
        menu = s.ContextMenu()
        item = s.Item(menu, name)
        wait_for("the item on screen", lambda: s.Showing(item))
        s.ClickOn(item)
        wait_for("the context menu closed", lambda: not s.PopupShowing())

    @classmethod
    def fire(cls, s, place):
        """Runs a command from where `place` says: ("menu", TITLE, ITEM...),
        ("context", ITEM) or ("button", NAME)."""
        if place[0] == "menu":
            cls.menu(s, *place[1:])
        elif place[0] == "context":
            cls.context(s, place[1])
        else:
            s.ClickOn(s.c[place[1]])

    @staticmethod
    def context_marks(s):
        """The marks of the context menu's two mode items, read from the
        menu itself (opened with a right click, closed with Esc)."""
        s.ClickOn(s.CellAccessible(1, COLUMN["name"]), button=3)
        menu = s.ContextMenu()
        marks = (s.Checked(s.Item(menu, "N22")), s.Checked(s.Item(menu, "N23")))
        s.Key("Escape")
        wait_for("the context menu closed", lambda: not s.PopupShowing())
        return marks

    @staticmethod
    def dialog(s, role=None):
        return s.Dialog(role)

    @staticmethod
    def no_dialog(s):
        wait_for("the dialog closed", lambda: s.Window() is None)
        s.WaitActive()

    def fill_row(self, s, row, cells):
        """Types the cells of one row from the name column on, moving with
        Right: `cells` a text by column key; a column it does not give gets
        what an import of a table without that column stores (0; a name
        stays empty)."""
        absent = {key: str(value) for key, value in records.Record._field_defaults.items() if value != ""}
        texts = {COLUMN[key]: text for key, text in {**absent, **cells}.items() if key != "number"}
        at = min(texts)
        s.ClickOn(s.CellAccessible(row, at))
        wait_for("the current cell", lambda: s.CurrentCell() == (row, at))
        for column in sorted(texts):
            for _ in range(column - at):
                s.Key("Right")
            at = column
            s.Type(texts[column])
            s.Key("Return")
            self.assert_cell(s, row, column, texts[column])

    def save_as(self, s, path, place="SpeedButton3"):
        """Saves through the save dialog, whose file name box has the focus."""
        s.ClickOn(s.c[place])
        self.dialog(s)
        s.Key("ctrl+a")
        s.Type(path)
        s.Key("Return")

    def assert_mode(self, s, editing, context=True):
        self.assertEqual(s.Checked(s.c["N10"]), editing)
        self.assertEqual(s.Checked(s.c["N9"]), not editing)
        self.assertEqual(s.Checked(s.c["SpeedButton8"]), editing)
        self.assertEqual(s.Checked(s.c["SpeedButton7"]), not editing)
        self.assertEqual(s.Text("StatusPanel0"), EDIT_STATUS if editing else VIEW_STATUS)
        if context:
            self.assertEqual(self.context_marks(s), (not editing, editing))
        # Editable or not, as a user finds out: a key typed on another cell.
        grade = COLUMN["grade"]
        s.ClickOn(s.CellAccessible(1, grade))
        wait_for("the current cell", lambda: s.CurrentCell() == (1, grade))
        before = s.Cell(1, grade)
        s.Type("7")
        s.Key("Return")
        if editing:
            self.assert_cell(s, 1, grade, "7")
        else:
            self.assertEqual(s.Cell(1, grade), before)

    # --- the keys that ended the program ----------------------------------

    # (keys sent in the open editor, what the cell then holds once "z" is
    # typed after them); the editor was opened by typing "a".
    EDITOR_KEYS = [
        ("b", "abz"),  # the control case: a plain letter
        ("B", "aBz"),
        ("!", "a!z"), ('"', 'a"z'), ("$", "a$z"), ("%", "a%z"), ("*", "a*z"), ("+", "a+z"),
        ("ж", "aжz"), ("Ж", "aЖz"),
        ("key:shift+Left", "z"),  # selects the "a", which "z" replaces
        ("key:ctrl+a", "z"),
        ("key:ctrl+Home", "az"),  # the editor has one line: nothing to do
        ("key:Insert", "az"),
        ("key:shift+Insert", "az"),  # pastes an empty clipboard
        ("key:ctrl+End", "az"),
        ("key:shift+F10", "az"),  # the editor's own menu, closed again with Esc
        ("key:Menu", "az"),
        ("key:F2", "az"),
        ("key:Escape", "az"),
    ]

    def test_keys_in_the_open_editor(self):
        for keys, expected in self.EDITOR_KEYS:
            with self.subTest(keys=keys):
                s = self.start()
                s.Type("a")
                self.assert_cell(s, 1, 1, "a")
                if keys.startswith("key:"):
                    s.Key(keys[4:])
                else:
                    s.Type(keys)
                if keys in ("key:shift+F10", "key:Menu"):
                    menu = s.Popup()
                    self.assertFalse(s.IsContextMenu(menu), "the editor's menu, not the table's")
                    s.Key("Escape")
                    wait_for("the menu closed", lambda: not s.PopupShowing())
                s.Type("z")
                self.assert_cell(s, 1, 1, expected)
                s.Key("Return")
                s.Key("Down")  # the last row: nothing happens
                s.Alive()
                s.close()

    def test_f2_on_an_empty_cell_then_a_capital(self):
        s = self.start()
        s.Key("F2")
        s.Type("A")
        s.Type("Bc")
        self.assert_cell(s, 1, 1, "ABc")

    # --- typing, saving and the bytes in the file -------------------------

    def test_names_typed_with_capitals_and_cyrillic_reach_the_file(self):
        s = self.start()
        names = ["Иванов И.И.", "McDonald-Ёлкин Я.", "O'Brien! $%*+"]
        for row, name in enumerate(names, start=1):
            if row > 1:
                s.ClickOn(s.c["SpeedButton5"])  # add a row
                wait_for("the new row", lambda: s.Rows() == row)
            self.fill_row(s, row, {"name": name, "grade": str(10 + row), "coefficient": "1.5"})
        self.assertEqual(s.Text("Label4"), "3")
        path = os.path.join(s.files, "names.dat")
        self.save_as(s, path)
        box = self.dialog(s)
        self.assertIsNotNone(s.Find(box, "label", SAVED), "the message dialog says the file is written")
        s.Key("Return")
        self.no_dialog(s)
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(records.decode_all(data),
                         [records.Record(number=i + 1, name=name, grade=11 + i, coefficient=1.5)
                          for i, name in enumerate(names)])
        # And the program shows them again after opening the file.
        s.ClickOn(s.c["SpeedButton1"])  # clear
        wait_for("the cleared table", lambda: s.Cell(1, COLUMN["name"]) == "")
        s.ClickOn(s.c["SpeedButton2"])
        self.dialog(s)
        s.Key("ctrl+a")
        s.Type(path)
        s.Key("Return")
        self.no_dialog(s)
        self.assertEqual([s.Cell(r, COLUMN["name"]) for r in (1, 2, 3)], names)

    # --- the commands from their three places, clicked --------------------

    def test_commands_from_menus_and_toolbar(self):
        s = self.start()
        places = {
            "add": [("menu", "N8", "N17"), ("context", "N4"), ("button", "SpeedButton5")],
            "delete": [("menu", "N8", "N18"), ("context", "N19"), ("button", "SpeedButton6")],
            "process": [("menu", "N1", "N15"), ("context", "N20"), ("button", "SpeedButton4")],
            "clear": [("menu", "N1", "N5"), ("button", "SpeedButton1")],
        }

        for place in places["add"]:
            rows = s.Rows()
            self.fire(s, place)
            wait_for("a new row", lambda: s.Rows() == rows + 1)
            self.assertEqual(s.Text("Label4"), str(rows + 1))
        for place in places["delete"]:
            rows = s.Rows()
            self.fire(s, place)
            wait_for("a row less", lambda: s.Rows() == rows - 1)
            self.assertEqual(s.Text("Label4"), str(rows - 1))
        self.fill_row(s, 1, {"name": "Петров", "grade": "10", "coefficient": "2"})
        s.ClickOn(s.c["Edit2"])
        s.Key("ctrl+a")
        s.Type("0")
        wait_equal("the threshold typed", lambda: s.Text("Edit2"), "0")
        for place, base in zip(places["process"], ["100", "200", "300"]):
            s.ClickOn(s.c["Edit1"])
            s.Key("ctrl+a")
            s.Type(base)
            wait_equal("the base typed", lambda: s.Text("Edit1"), base)
            self.fire(s, place)
            wait_equal(f"the amount after {place}", lambda: s.Cell(1, COLUMN["accrued"]),
                       rule_amount(PROGRAM, 10, 2.0, base))
            self.assertEqual(s.Text("Label7"), "1")
            self.assert_cell(s, 1, COLUMN["name"], "Петров", grid="StringGrid2")
        self.assertTrue(s.States(s.c["N3"]).contains(__import__("pyatspi").STATE_ENABLED))
        for place in places["clear"]:
            s.ClickOn(s.c["SpeedButton5"])
            wait_for("a new row", lambda: s.Rows() == 2)
            self.fire(s, place)
            wait_for("the cleared table", lambda: s.Rows() == 1 and s.Cell(1, COLUMN["name"]) == "")
            self.assertEqual(s.Text("Label4"), "1")
            self.assertEqual(s.Text("Label7"), "...")
        # Open and save show their dialogs; cancelled, they change nothing.
        for place in [("menu", "N1", "N2"), ("button", "SpeedButton2"), ("button", "SpeedButton3")]:
            self.fire(s, place)
            self.dialog(s)
            s.Key("Escape")
            self.no_dialog(s)
        # The about box, then the toolbar and status bar toggles.
        self.fire(s, ("menu", "N14"))
        about = self.dialog(s)
        self.assertEqual(about.name, "О программе.")
        s.Key("Return")
        self.no_dialog(s)
        for item, control in (("N12", "Panel1"), ("N13", "StatusBar1")):
            for shown in (False, True):
                self.menu(s, "N8", item)
                wait_for(f"{control} shown: {shown}", lambda: s.Showing(s.c[control]) == shown)
                self.assertEqual(s.Checked(s.c[item]), shown)
        self.assert_mode(s, True)

    def test_exit_from_the_menu_and_the_toolbar(self):
        for place in (("N1", "N7"), ("SpeedButton9",)):
            with self.subTest(place=place):
                s = self.start()
                if len(place) == 2:
                    self.menu(s, *place, sync=False)
                else:
                    s.ClickOn(s.c[place[0]], sync=False)
                self.assertEqual(s.app.wait(20), 0)

    def test_quick_right_clicks_open_the_context_menu_each_time(self):
        # The second of two right clicks within the double-click time once
        # opened the menu and closed it again at once.
        s = self.start()
        for _ in range(3):
            s.ClickOn(s.CellAccessible(1, COLUMN["grade"]), button=3)
            s.ContextMenu()
            s.Key("Escape")
            wait_for("the context menu closed", lambda: not s.PopupShowing())

    # --- the six places of the two modes ----------------------------------

    def test_mode_switches_from_all_six_places(self):
        s = self.start()
        self.assert_mode(s, True)
        for place, editing in [(("menu", "N8", "N9"), False), (("button", "SpeedButton8"), True),
                               (("context", "N22"), False), (("menu", "N8", "N10"), True),
                               (("button", "SpeedButton7"), False), (("context", "N23"), True),
                               (("button", "SpeedButton7"), False), (("button", "SpeedButton7"), False),
                               (("menu", "N8", "N10"), True)]:
            with self.subTest(place=place):
                self.fire(s, place)
                self.assert_mode(s, editing)

    def test_view_mode_from_the_toolbar_keeps_an_open_editor(self):
        s = self.start()
        s.Type("Ab")
        s.ClickOn(s.c["SpeedButton7"])
        self.assertEqual(s.Text("StatusPanel0"), VIEW_STATUS)
        s.Type("Cd")
        self.assert_cell(s, 1, COLUMN["name"], "AbCd")
        s.Key("Return")
        s.Type("x")
        self.assertEqual(s.Cell(1, COLUMN["name"]), "AbCd")

    # --- names for a screen reader ---------------------------------------

    def test_every_control_has_an_accessible_name(self):
        # Each button and menu item has a name of its own in its place, which
        # the cases find it by; the count labels tell what they count.
        s = self.start()
        s.ClickOn(s.CellAccessible(1, COLUMN["name"]), button=3)
        popup = s.ContextMenu()
        menubar = s.Find(s.frame, "menu bar")
        places = {"toolbar": s.c["Panel1"], "Файл": s.Submenu("N1"), "Вид": s.Submenu("N8"), "menu bar": menubar,
                  "context menu": popup}
        for place, parent in places.items():
            with self.subTest(place=place):
                names = [c.name for c in s.Children(parent) if c.getRoleName() not in ("separator", "frame")]
                self.assertTrue(names and all(names), f"unnamed controls in the {place}: {names}")
                self.assertEqual(len(set(names)), len(names), f"names used twice in the {place}: {names}")
        s.Key("Escape")
        self.assertEqual((s.Text("Label4"), s.Text("Label7")), ("1", "..."))
        self.assertEqual(s.Text("StatusPanel0"), EDIT_STATUS)

    # --- title and what the run leaves behind -----------------------------

    def test_error_box_caption_follows_the_program_file_name(self):
        for name, caption in (("statement", "statement"), ("STATEMENT.EXE", "Statement"), ("Ved.omost.bin", "Ved")):
            with self.subTest(name=name):
                s = self.start(name=name)
                s.ClickOn(s.c["SpeedButton2"])
                self.dialog(s)
                s.Type(os.path.join(s.files, "missing.dat"))
                s.Key("Return")
                box = s.Dialog(name=caption)
                self.assertIsNotNone(s.Find(box, "label", "File not found."))
                s.Key("Return")
                self.no_dialog(s)
                s.close()

    def test_the_file_dialogs_leave_no_settings_behind(self):
        s = self.start()
        before = self.tree(s.home)
        path = os.path.join(s.files, "x.dat")
        self.save_as(s, path)
        self.dialog(s)  # one message per empty row, then the one that the file is written
        while s.Window() is not None:
            s.Key("Return")
        s.ClickOn(s.c["SpeedButton2"])
        self.dialog(s)
        s.Key("Escape")
        self.no_dialog(s)
        s.ClickOn(s.c["SpeedButton9"], sync=False)
        self.assertEqual(s.app.wait(20), 0)
        self.assertTrue(os.path.exists(path))
        left = sorted(set(self.tree(s.home)) - set(before))
        self.assertEqual([p for p in left if "/.cache/" not in p and not p.startswith(".cache")], [])

    @staticmethod
    def tree(root):
        return [os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files]


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    cases.main(PROGRAM)

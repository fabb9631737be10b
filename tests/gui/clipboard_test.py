"""The built program trading cells through the real X clipboard, taking a
dropped file, coming back active from a file dialog and showing a long path,
under a real X server with real keys and clicks. The clipboard is read and
written with xclip, its targets included; the cells are read over the
accessibility bus.

    dbus-run-session -- python3 clipboard_test.py PROGRAM [unittest options]

Exits 77 (skipped), saying why, without xclip; under STATEMENT_REQUIRE_ALL=1 that is a failure.
"""

import html.parser
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import cases  # noqa: E402
import records  # noqa: E402
from Xlib import X  # noqa: E402
from harness import COLUMN, VIEW_STATUS, Session, processed, wait_equal, wait_for  # noqa: E402

PROGRAM = None
NAMES = ["Иванов И.И.", "Петров П.П.", "Сидорова А.", "Кузнецов"]
# (grade, coefficient) of each name's row; the amounts are the program's own.
RATES = [(12, 1.5), (20, 1.0), (3, 2.0), (7, 0.5)]
COLUMNS = len(COLUMN) - 1  # the data columns a grid shows right of its numbers
NAME, GRADE, COEFFICIENT, ACCRUED = (COLUMN[key] for key in ("name", "grade", "coefficient", "accrued"))


def block(rows):
    """A block as a spreadsheet copies it: each row's texts (by column key)
    from the name column to the last, "0" in a column a row does not give."""
    keys = list(COLUMN)[NAME:]
    return "".join("\t".join(row.get(key, "0") for key in keys) + "\n" for row in rows)


def statement_file(folder, name="staff.dat"):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        for i, (name_, (grade, coefficient)) in enumerate(zip(NAMES, RATES), start=1):
            f.write(records.encode(number=i, name=name_, grade=grade, coefficient=coefficient))
    return path


class Table(html.parser.HTMLParser):
    """The cells of the first HTML table in a text, row by row."""

    def __init__(self, text):
        super().__init__()
        self.rows, self.cell, self.tables = [], None, 0
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables += 1
        elif tag == "tr":
            self.rows.append([])
        elif tag == "td":
            self.cell = ""

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


class Clipboard(unittest.TestCase):
    def start(self, **kwargs):
        s = Session(PROGRAM, **kwargs)
        self.addCleanup(s.close)
        return s

    def scratch(self):
        folder = tempfile.mkdtemp(prefix="statement-clipboard-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        return folder

    def loaded(self, **kwargs):
        """A session with the four rows loaded and processed again with the
        second largest amount the rule gives them for the threshold: two
        rows selected, or more where amounts tie."""
        path = statement_file(self.scratch())
        s = self.start(args=[path], **kwargs)
        wait_equal("the loaded rows", s.Rows, len(NAMES))
        amounts, _ = processed(PROGRAM, path, s.Text("Edit1"), 0)
        threshold = sorted(amounts, key=float)[-2]
        s.ClickOn(s.c["Edit2"])
        s.Key("ctrl+a")
        s.Type(threshold)
        wait_equal("the threshold typed", lambda: s.Text("Edit2"), threshold)
        s.ClickOn(s.c["SpeedButton4"])
        selected = processed(PROGRAM, path, s.Text("Edit1"), threshold)[1]
        wait_equal("the selection of the run", lambda: s.Rows("StringGrid2"), selected)
        return s

    @staticmethod
    def shown(s, rows, columns, grid="StringGrid1"):
        """The texts the grid shows in those rows and columns (column 0: the
        numbers)."""
        return [[s.Cell(r, c, grid) for c in columns] for r in rows]

    def assert_copied(self, s, cells):
        """The clipboard holds `cells` as tab-separated lines and as an HTML
        table."""
        targets = s.ClipboardTargets()
        self.assertIn("text/html", targets)
        one = len(cells) == 1 and len(cells[0]) == 1
        text = cells[0][0] if one else "".join("\t".join(line) + "\n" for line in cells)
        self.assertEqual(s.Clipboard("UTF8_STRING").decode(), text)
        table = Table(s.Clipboard("text/html").decode())
        self.assertEqual((table.tables, table.rows), (1, cells))

    @staticmethod
    def select(s, first, last, grid="StringGrid1"):
        """Clicks cell `first`, then extends the range to `last` with Shift
        and the arrow keys, as a keyboard user does in either mode."""
        s.ClickOn(s.CellAccessible(*first, grid))
        wait_equal("the clicked cell current", lambda: s.CurrentCell(grid), first)
        for key, steps in (("Down", last[0] - first[0]), ("Right", last[1] - first[1])):
            for _ in range(steps):
                s.Key("shift+" + key)

    # --- copy ---------------------------------------------------------------

    def test_copy_of_a_range_or_the_current_cell_from_either_table(self):
        s = self.loaded()
        self.assertGreaterEqual(s.Rows("StringGrid2"), 2)
        cases_ = [
            ("statement table, a range, view mode, dragged", "StringGrid1", "drag", (1, 1), (2, 3), "ctrl+c",
             range(1, 4)),
            ("statement table, the current cell, edit mode", "StringGrid1", "edit", (2, 2), (2, 2), "ctrl+Insert",
             [2]),
            ("statement table, whole rows with their numbers", "StringGrid1", "edit", (3, 1), (4, COLUMNS), "ctrl+c",
             range(0, COLUMNS + 1)),
            ("selection table, a range", "StringGrid2", "edit", (1, 2), (2, 4), "ctrl+Insert", range(2, 5)),
            ("selection table, the current cell", "StringGrid2", "view", (2, 1), (2, 1), "ctrl+c", [1]),
        ]
        for name, grid, how, first, last, key, columns in cases_:
            with self.subTest(name):
                s.ClickOn(s.c["SpeedButton7" if how in ("drag", "view") else "SpeedButton8"])
                if how == "drag":
                    s.Drag(*s.Centre(s.CellAccessible(*first, grid)), *s.Centre(s.CellAccessible(*last, grid)))
                else:
                    self.select(s, first, last, grid)
                s.SetClipboard("nothing yet")
                s.Key(key)
                expected = self.shown(s, range(first[0], last[0] + 1), columns, grid)
                wait_for("the copy on the clipboard", lambda: s.Clipboard("UTF8_STRING") != b"nothing yet")
                self.assert_copied(s, expected)
        # The texts are the cells' own: names and numbers as shown.
        self.assertEqual(self.shown(s, [1], [NAME, GRADE]), [[NAMES[0], str(RATES[0][0])]])

    # --- paste --------------------------------------------------------------

    PASTED = [{"name": "Борисов", "grade": "12", "coefficient": "1.5", "accrued": "0"},
              {"name": "Жуков", "grade": "3", "coefficient": "0.5", "accrued": "0"},
              {"name": "Ёлкин", "grade": "7", "coefficient": "2", "accrued": "0"}]
    BLOCK = block(PASTED)

    def assert_pasted(self, s, rows):
        """The rows, pasted from the first row's name, hold their texts."""
        for r, row in enumerate(rows, start=1):
            for key, text in row.items():
                wait_equal(f"cell {r},{key}", lambda: s.Cell(r, COLUMN[key]), text)

    def test_a_block_pastes_cell_by_cell_adding_rows_as_the_add_command(self):
        for how in ("ctrl+v, the editor closed", "shift+Insert, the editor open"):
            with self.subTest(how):
                s = self.start()
                s.SetClipboard(self.BLOCK)
                if "open" in how:
                    s.Type("x")
                    wait_equal("the editor's text in the cell", lambda: s.Cell(1, NAME), "x")
                s.Key(how.split(",")[0])
                wait_equal("the rows the block needs", s.Rows, 3)
                self.assert_pasted(s, self.PASTED)
                self.assertEqual([s.Cell(r, COLUMN["number"]) for r in (1, 2, 3)], ["1", "2", "3"])
                self.assertEqual(s.Text("Label4"), "3")
                # Typing goes on as after any edit: the editor is closed.
                s.Key("F2")
                s.Type("в")
                s.Key("Return")
                wait_equal("a letter typed after the paste", lambda: s.Cell(1, NAME), "Борисовв")
                # Saved, no name holds a tab or a line end.
                path = os.path.join(s.files, "pasted.dat")
                s.SaveAs(path)
                with open(path, "rb") as f:
                    saved = records.decode_all(f.read())
                self.assertEqual([(r.name, r.grade, r.coefficient) for r in saved],
                                 [("Борисовв", 12, 1.5), ("Жуков", 3, 0.5), ("Ёлкин", 7, 2.0)])
                s.close()

    def test_paste_past_the_last_column_and_row_a_header_and_number_forms(self):
        s = self.start()
        header = "\t".join(s.Headers()) + "\n"  # the grid's own, from the name column on
        # From the coefficient column, the last but one: the block's third
        # column is past the last.
        self.assertEqual((COEFFICIENT, ACCRUED), (COLUMNS - 1, COLUMNS))
        s.ClickOn(s.CellAccessible(1, COEFFICIENT))
        # Grouping as import reads it: two groups of ","; a lone "1,500" could
        # be either, and stays as typed.
        s.SetClipboard(header + "1,500,000\t\u22122\tx\n5.0\t1 234\ty\n1,500\t0\n")
        s.Key("ctrl+v")
        wait_equal("the rows the block needs", s.Rows, 3)
        pasted = [("1500000", "-2"), ("5", "1234"), ("1,500", "0")]
        self.assertEqual(self.shown(s, [1, 2, 3], [COLUMN["number"], COEFFICIENT, ACCRUED]),
                         [[str(r), *cells] for r, cells in enumerate(pasted, start=1)])
        self.assertEqual(self.shown(s, [1, 2, 3], range(NAME, COEFFICIENT)), [[""] * (COEFFICIENT - NAME)] * 3)
        # A name is taken as it is; its tab and line end, quoted, become blanks.
        s.ClickOn(s.CellAccessible(2, NAME))
        s.SetClipboard('"a\tb\nc"\t\u22121 234\n«Ё» 1,5\n')
        s.Key("ctrl+v")
        wait_equal("the rows the block needs", s.Rows, 3)
        self.assertEqual(self.shown(s, [2, 3], [NAME, NAME + 1]), [["a b c", "-1234"], ["«Ё» 1,5", ""]])

    def test_one_cell_pastes_into_the_editor_as_text(self):
        s = self.start()
        s.SetClipboard("abc\n")
        s.Key("ctrl+v")
        s.Type("d")
        wait_equal("the pasted text and a letter typed after it", lambda: s.Cell(1, NAME), "abcd")
        self.assertEqual(s.Rows(), 1)

    def test_paste_changes_nothing_in_view_mode_and_in_the_selection_table(self):
        s = self.loaded()
        every = range(0, COLUMNS + 1)
        before = (self.shown(s, range(1, 5), every), self.shown(s, [1, 2], every, "StringGrid2"))
        s.SetClipboard(self.BLOCK)
        s.ClickOn(s.c["SpeedButton7"])
        wait_equal("view mode", lambda: s.Text("StatusPanel0"), VIEW_STATUS)
        s.ClickOn(s.CellAccessible(1, 1))
        s.Key("ctrl+v")
        s.Key("shift+Insert")
        s.ClickOn(s.CellAccessible(1, 1, "StringGrid2"))
        s.Key("ctrl+v")
        self.assertEqual((self.shown(s, range(1, 5), every), self.shown(s, [1, 2], every, "StringGrid2")),
                         before)
        # Back in edit mode the same keys paste: the control case.
        s.ClickOn(s.c["SpeedButton8"])
        s.ClickOn(s.CellAccessible(1, NAME))
        s.Key("ctrl+v")
        self.assert_pasted(s, self.PASTED)

    def test_the_edit_boxes_take_the_first_cell_of_a_block(self):
        s = self.start()
        s.SetClipboard("100\t200\n300\n")
        for box, keys in (("Edit1", "ctrl+v"), ("Edit2", "shift+Insert")):
            with self.subTest(box):
                s.ClickOn(s.c[box])
                s.Key("ctrl+a")
                s.Key(keys)
                wait_equal(f"{box} after the paste", lambda: s.Text(box), "100")

    def test_delete_empties_the_selected_cells_in_edit_mode(self):
        s = self.loaded()
        self.select(s, (2, 1), (3, 2))
        s.Key("Delete")
        wait_equal("the cells emptied", lambda: self.shown(s, [2, 3], range(0, 4)),
                   [["2", "", "", s.Cell(2, 3)], ["3", "", "", s.Cell(3, 3)]])
        self.assertEqual(self.shown(s, [1, 4], [NAME]), [[NAMES[0]], [NAMES[3]]])
        # In view mode Delete changes nothing.
        s.ClickOn(s.c["SpeedButton7"])
        self.select(s, (1, NAME), (1, GRADE))
        s.Key("Delete")
        self.assertEqual(self.shown(s, [1], [NAME, GRADE]), [[NAMES[0], str(RATES[0][0])]])

    # --- drop, dialogs, the file panel ---------------------------------------

    def test_a_statement_file_dropped_on_the_window_opens(self):
        s = self.start()
        path = statement_file(s.files, "dropped.dat")
        x, y = s.Centre(s.CellAccessible(1, 2))
        self.assertTrue(s.DropFile(path, x, y), "the window took the drop")
        wait_equal("the dropped file's rows", s.Rows, len(NAMES))
        self.assertEqual([s.Cell(r, NAME) for r in range(1, 5)], NAMES)
        self.assertEqual(s.Text("StatusPanel1"), path)
        # Processed, as the open command does, with the boxes' texts.
        self.assertEqual(s.Text("Label7"), str(processed(PROGRAM, path, s.Text("Edit1"), s.Text("Edit2"))[1]))
        # The open dialog starts with the dropped file.
        s.ClickOn(s.c["SpeedButton2"])
        box = s.Dialog()
        names = [t.queryText().getText(0, -1) for t in self.texts(s, box)]
        self.assertIn("dropped.dat", names)
        s.Key("Escape")
        # Not a statement file: refused.
        other = os.path.join(s.files, "notes.txt")
        shutil.copy(path, other)
        wait_for("the dialog closed", lambda: s.Window() is None)
        self.assertFalse(s.DropFile(other, x, y), "the window refused a file not named *.dat")

    def texts(self, s, root, depth=8):
        found = []
        for c in s.Children(root):
            if c is None:
                continue
            if c.getRoleName() == "text":
                found.append(c)
            if depth > 0:
                found += self.texts(s, c, depth - 1)
        return found

    def test_the_window_is_active_after_an_open_typed_with_the_completion_list_open(self):
        s = self.start()
        path = statement_file(s.files, "statement.dat")
        statement_file(s.files, "statement-copy.dat")  # the list shows while the name is not yet whole
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                s.ClickOn(s.c["SpeedButton2"])
                s.Dialog()
                s.Key("ctrl+a")
                s.Type(path[:-6])
                wait_for("the completion list", lambda: self.popup_windows(s))
                s.Type(path[-6:])
                self.assertTrue(self.popup_windows(s), "the completion list is open when Enter is pressed")
                s.Key("Return")
                wait_for("the dialog closed", lambda: s.Window() is None)
                wait_equal("the file's rows", s.Rows, len(NAMES))
                wait_for("the main window active", s.Active, timeout=10)
                s.ClickOn(s.c["SpeedButton1"])

    @staticmethod
    def popup_windows(s):
        """The popups on the screen (a completion list): top-level windows
        the window manager does not frame."""
        shown = []
        for w in s.root.query_tree().children:
            a = w.get_attributes()
            if a.override_redirect and a.map_state == X.IsViewable and w.get_geometry().width > 1:
                shown.append(w)
        return shown

    def test_a_long_path_is_elided_in_the_middle_and_the_window_keeps_its_size(self):
        s = self.start()
        width = s.window.get_geometry().width
        folder = os.path.join(s.files, "a" * 40, "b" * 40)
        os.makedirs(folder)
        path = statement_file(folder, "c" * (150 - len(folder) - len("/.dat")) + ".dat")
        self.assertEqual(len(path), 150)
        s.ClickOn(s.c["SpeedButton2"])
        s.Dialog()
        s.Key("ctrl+a")
        s.Type(path)
        s.Key("Return")
        wait_equal("the file's rows", s.Rows, len(NAMES))
        shown = s.Text("StatusPanel1")
        self.assertEqual(s.window.get_geometry().width, width, f"the window's width with {shown!r} in panel 1")
        self.assertIn("\u2026", shown)
        head, tail = shown.split("\u2026")
        self.assertTrue(path.startswith(head) and path.endswith(tail) and head and tail, shown)
        # The whole path in the panel's tooltip, once the pointer rests on it.
        x, y = s.Centre(s.c["StatusPanel1"])
        for dx in (0, 4):
            s.Move(x + dx, y)
            s.Sync()
        tip = wait_for("the panel's tooltip", lambda: next(
            (w for w in s.Children(s.a11y) if w is not None and w.getRoleName() == "tool tip"), None))
        self.assertEqual(tip.name, path)
        s.ClickOn(s.c["SpeedButton1"])
        wait_equal("panel 1 after clear", lambda: s.Text("StatusPanel1"), "File Name")
        self.assertEqual(s.window.get_geometry().width, width)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if shutil.which("xclip") is None:
        cases.skip("no xclip (xclip), which the cases read and write the clipboard with")
    cases.main(PROGRAM)

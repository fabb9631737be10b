"""What the user sees of the built program under a real X server: the mark
of the current cell, the tables behind a message, the captions of the boxes
and where the windows land on the screen, read from the screen's pixels, the
window manager's frames and the accessibility bus.

    dbus-run-session -- python3 view_test.py PROGRAM [unittest options]
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import cases  # noqa: E402
import records  # noqa: E402
from harness import COLUMN, Session, wait_equal, wait_for  # noqa: E402

PROGRAM = None
BAD_DATA = "Некорректные данные в таблице!"


class View(unittest.TestCase):
    def start(self, **kwargs):
        s = Session(PROGRAM, **kwargs)
        self.addCleanup(s.close)
        return s

    def scratch(self):
        folder = tempfile.mkdtemp(prefix="statement-view-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        return folder

    # --- the current cell -------------------------------------------------

    @staticmethod
    def cell_pixels(s, row, column, grid="StringGrid1"):
        """(centre, edge) of a cell on the screen: the colour at its centre,
        and the pixels of the line one pixel inside its top edge, where a
        focus rectangle runs."""
        x, y, width, height = s.Extents(s.CellAccessible(row, column, grid))
        k = max(1, round(s.scale))
        centre = s.Pixels(x + width // 2, y + height // 2, 1, 1)[0][0]
        edge = [p for line in s.Pixels(x + 2 * k, y + k, width - 4 * k, k) for p in line]
        return centre, edge

    def marked(self, s, row, column, grid="StringGrid1"):
        """Whether the cell's edge shows a mark: a quarter of its pixels or
        more differ from the colour at its centre."""
        centre, edge = self.cell_pixels(s, row, column, grid)
        return sum(p != centre for p in edge) * 4 >= len(edge)

    def assert_current_cell_marked(self, s, current, other):
        row, column = current
        wait_for(f"a mark on the current cell {current}", lambda: self.marked(s, row, column), timeout=10)
        self.assertFalse(self.marked(s, *other), f"no mark on cell {other}")
        # The current cell of the focused table keeps the window colour.
        self.assertEqual(self.cell_pixels(s, row, column)[0], self.cell_pixels(s, *other)[0])
        # The selection table, without the focus, shows its current cell
        # highlighted, whole, without the mark.
        highlighted, edge = self.cell_pixels(s, 1, 1, "StringGrid2")
        window, _ = self.cell_pixels(s, 1, 2, "StringGrid2")
        self.assertNotEqual(highlighted, window)
        self.assertEqual(set(edge), {highlighted})

    def test_the_focused_table_marks_its_current_cell(self):
        # How the current cell came to be: the mark shows at start and after
        # a click as it does after keyboard navigation (the control case).
        for case in ("start", "click", "tab"):
            with self.subTest(case=case):
                s = self.start()
                current, other = (1, 1), (1, 3)
                if case == "click":
                    s.ClickOn(s.CellAccessible(1, 3))
                    current, other = (1, 3), (1, 1)
                elif case == "tab":
                    s.Key("Tab")
                    wait_equal("the focus in the base amount", s.Focused, "Edit1")
                    s.Key("shift+Tab")
                wait_equal("the focus in the statement table", s.Focused, "StringGrid1")
                self.assertEqual(s.CurrentCell(), current)
                self.assert_current_cell_marked(s, current, other)
                s.close()

    # --- the selection table behind the message ---------------------------

    def test_while_the_message_is_up_the_selection_holds_what_the_failed_run_leaves(self):
        folder = self.scratch()
        path = os.path.join(folder, "twenty.dat")
        names = [f"Работник {i}" for i in range(1, 21)]
        with open(path, "wb") as f:
            for i, name in enumerate(names, start=1):
                f.write(records.encode(number=i, name=name, grade=20, coefficient=1.0))
        s = self.start(args=[path])
        wait_equal("the rows loaded", s.Rows, 20)
        # Threshold 0: a run selects every row, whose amounts are positive.
        s.ClickOn(s.c["Edit2"])
        s.Key("ctrl+a")
        s.Type("0")
        wait_equal("the threshold typed", lambda: s.Text("Edit2"), "0")
        s.ClickOn(s.c["SpeedButton4"])
        wait_equal("the selection of the run", lambda: s.Rows("StringGrid2"), 20)
        self.assertEqual(s.Text("Label7"), "20")
        # Row 3's grade made invalid: the next run fails there.
        grade = COLUMN["grade"]
        s.ClickOn(s.CellAccessible(3, grade))
        wait_equal("the current cell", s.CurrentCell, (3, grade))
        s.Type("x")
        s.Key("Return")
        wait_equal("the grade typed", lambda: s.Cell(3, grade), "x")
        s.ClickOn(s.c["SpeedButton4"])
        box = s.Dialog()
        self.assertIsNotNone(s.Find(box, "label", BAD_DATA))
        shown = [(s.Cell(r, COLUMN["number"], "StringGrid2"), s.Cell(r, COLUMN["name"], "StringGrid2")) for r in (1, 2)]
        self.assertEqual((s.Rows("StringGrid2"), shown), (2, [("1", names[0]), ("2", names[1])]),
                         "while the message is up")
        self.assertEqual(s.Text("Label7"), "20")  # not set by a failed run
        s.Key("Return")
        wait_for("the message closed", lambda: s.Window() is None)
        self.assertEqual(s.Rows("StringGrid2"), 2)
        self.assertEqual(s.Cell(2, COLUMN["name"], "StringGrid2"), names[1])

    # --- captions ---------------------------------------------------------

    def test_both_boxes_are_captioned_after_the_program_file(self):
        s = self.start(name="PAYROLL.BIN")
        s.ClickOn(s.c["SpeedButton4"])  # the start state's empty grade fails
        box = s.Dialog(name="Payroll")
        self.assertIsNotNone(s.Find(box, "label", BAD_DATA))
        self.assertEqual(s.Title(s.FocusWindow()), "Payroll")
        s.Key("Return")
        wait_for("the message closed", lambda: s.Window() is None)
        s.WaitActive()
        s.ClickOn(s.c["SpeedButton2"])
        s.Dialog()
        s.Type(os.path.join(s.files, "missing.dat"))
        s.Key("Return")
        box = s.Dialog(name="Payroll")
        self.assertIsNotNone(s.Find(box, "label", "File not found."))
        self.assertEqual(s.Title(s.FocusWindow()), "Payroll")

    # --- where the windows land -------------------------------------------

    def assert_reachable(self, frame, screen, what):
        """The frame's top-left corner, title bar included, lies on the
        screen."""
        x, y, _, _ = frame
        self.assertTrue(0 <= x < screen[0] and 0 <= y < screen[1], f"{what} frame at {frame} on a {screen} screen")

    def assert_on_screen(self, frame, screen, what):
        x, y, width, height = frame
        self.assertTrue(0 <= x and 0 <= y and x + width <= screen[0] and y + height <= screen[1],
                        f"{what} frame at {frame} on a {screen} screen")

    def test_windows_larger_than_the_screen_keep_their_title_bars_on_it(self):
        screen = (1920, 1080)
        s = self.start(env={"QT_SCALE_FACTOR": "2"}, width=screen[0], height=screen[1])
        x, y, width, height = frame = s.FrameGeometry()
        self.assertGreater(height, screen[1], "the window is taller than the screen at scale 2")
        self.assertEqual(y, 0, f"main window frame at {frame}: at the screen's top")
        self.assertLessEqual(abs(x + width // 2 - screen[0] // 2), 2, f"main window frame at {frame}: centred across")
        # The boxes and dialogs fit: each lies wholly on the screen.
        s.ClickOn(s.c["N14"])
        s.Dialog(name="О программе.")
        self.assert_on_screen(s.FrameGeometry(s.FocusWindow()), screen, "about box")
        s.Key("Return")
        s.WaitActive()
        s.ClickOn(s.c["SpeedButton4"])
        s.Dialog()
        self.assert_on_screen(s.FrameGeometry(s.FocusWindow()), screen, "message dialog")
        s.Key("Return")
        s.WaitActive()
        s.ClickOn(s.c["SpeedButton2"])
        s.Dialog()
        self.assert_reachable(s.FrameGeometry(s.FocusWindow()), screen, "open dialog")
        s.Type(os.path.join(s.files, "missing.dat"))
        s.Key("Return")
        s.Dialog(name="statement")
        self.assert_on_screen(s.FrameGeometry(s.FocusWindow()), screen, "error box")

    def test_a_window_that_fits_is_centred(self):
        screen = (1024, 768)
        s = self.start(width=screen[0], height=screen[1])
        x, y, width, height = frame = s.FrameGeometry()
        self.assert_on_screen(frame, screen, "main window")
        # Centred as far as the frame was known when the window was placed.
        self.assertLessEqual(abs(x + width // 2 - screen[0] // 2), 2, f"main window frame at {frame}")
        self.assertLessEqual(abs(y + height // 2 - screen[1] // 2), 24, f"main window frame at {frame}")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    cases.main(PROGRAM)

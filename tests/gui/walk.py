"""A seeded random walk of user actions over the real program.

    dbus-run-session -- python3 walk.py PROGRAM [--seed N] [--actions N]

Random menu commands, keys and texts typed into the tables and the edit
boxes, clicks, drags, mode switches, dialogs opened and cancelled, resizes.
After every action the program must be alive and answer, the record count
label must equal the statement table's data rows, and the mode's indicators
(the main menu's marks, the toolbar pair, status panel 0) must agree. The
context menu's marks are checked whenever the walk opens it, the table's
editability by a probe among the actions. On failure the seed and the
failing action are printed, and the screen saved (--screenshot, or else
gui-failures/walk-seed-N.png beside the program); the same seed replays the
same walk.
"""

import argparse
import os
import random
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cases import clear_screenshots, screenshot_folder  # noqa: E402
from harness import EDIT_STATUS, POPUP_ITEMS, TOOLBAR, VIEW_STATUS, Failure, Session, wait_for  # noqa: E402

TEXT = "abcxyzABCXYZабвжэюяАБВЖЭЮЯёЁ0123456789 .,-!\"$%*+()/"
KEYS = ["Return", "Escape", "Tab", "shift+Tab", "Up", "Down", "Left", "Right", "Home", "End", "Page_Up",
        "Page_Down", "F2", "BackSpace", "Delete", "Insert", "shift+Insert", "ctrl+a", "ctrl+c", "ctrl+v", "ctrl+x",
        "ctrl+z", "ctrl+Home", "ctrl+End", "shift+Left", "shift+Right", "shift+Up", "shift+Down", "shift+Home",
        "shift+F10", "Menu", "F1", "F5", "ctrl+Return"]
# Main-menu commands the walk may choose; "Выход" would end the walk.
MENU = [("N1", "N2"), ("N1", "N3"), ("N1", "N15"), ("N1", "N5"), ("N8", "N9"), ("N8", "N10"), ("N8", "N17"),
        ("N8", "N18"), ("N8", "N12"), ("N8", "N13"), ("N14",)]
BUTTONS = [b for b in TOOLBAR if b != "SpeedButton9"]  # not "Выход"


class Walk:
    def __init__(self, s, rng):
        self.s = s
        self.rng = rng
        self.context_checks = 0
        self.probes = 0

    # --- helpers --------------------------------------------------------

    def visible_cell(self, grid="StringGrid1", other_than=None):
        """A data cell of `grid` that shows on screen, or None."""
        s = self.s
        table = s.c[grid].queryTable()
        rows = min(table.nRows, 12)
        cells = [(r, c) for r in range(1, rows + 1) for c in range(1, table.nColumns + 1) if (r, c) != other_than]
        self.rng.shuffle(cells)
        for r, c in cells[:6]:
            cell = table.getAccessibleAt(r - 1, c - 1)
            if s.Showing(cell) and self.on_screen(cell) and self.in_view(grid, cell):
                return r, c, cell
        return None

    def in_view(self, grid, cell):
        """Whether the centre of a cell shows in the grid's scrolled area: a
        cell partly scrolled away may have it under the fixed row or column,
        or under a scroll bar."""
        s = self.s
        x, y = s.Centre(cell)
        parts = s.Children(s.c[grid])
        row_header = next(p for p in parts if p.getRoleName() == "table row header")
        column_header = next(p for p in parts if p.getRoleName() == "table column header")
        r = row_header.queryComponent().getExtents(0)
        h = column_header.queryComponent().getExtents(0)
        g = s.c[grid].queryComponent().getExtents(0)
        scroll_bar = 20
        return (r.x + r.width < x < g.x + g.width - scroll_bar) and (h.y + h.height < y < g.y + g.height - scroll_bar)

    def on_screen(self, accessible):
        """Whether a click at the centre of `accessible` lands on it: inside
        the window (which may be smaller than its contents) and not under the
        status bar."""
        s = self.s
        x, y = s.Centre(accessible)

        def inside(a, margin=0):
            e = a.queryComponent().getExtents(0)
            return e.x + margin <= x < e.x + e.width - margin and e.y + margin <= y < e.y + e.height - margin

        bar = s.c["StatusBar1"]
        return inside(s.frame, 4) and not (s.Showing(bar) and inside(bar))

    def settle(self):
        """Dismisses the dialogs an action left open: file dialogs are
        cancelled, message boxes and the about box confirmed."""
        s = self.s
        for _ in range(500):
            w = s.Window()
            if w is None:
                break
            s.Key("Escape" if w.name in ("Открыть файл ведомости.", "Сохранить таблицу-ведомость в файл") else "Return")
        else:
            raise Failure("a dialog does not go away")
        if s.Window() is None and not s.PopupShowing():
            s.WaitActive()

    def editing(self):
        return self.s.Checked(self.s.c["N10"])

    # --- actions --------------------------------------------------------

    def type_into_table(self):
        text = "".join(self.rng.choice(TEXT) for _ in range(self.rng.randint(1, 6)))
        self.s.Type(text)
        return f"type {text!r}"

    def key(self):
        key = self.rng.choice(KEYS)
        self.s.Key(key)
        return f"key {key}"

    def click_cell(self):
        grid = self.rng.choice(["StringGrid1", "StringGrid1", "StringGrid2"])
        found = self.visible_cell(grid)
        if found is None:
            return "click: no cell on screen"
        r, c, cell = found
        button = self.rng.choice([1, 1, 1, 3]) if grid == "StringGrid1" else 1
        self.s.ClickOn(cell, button=button)
        if button == 3:
            self.check_context_marks()
        return f"{'right-' if button == 3 else ''}click {grid} cell {r},{c}"

    def click_box(self):
        box = self.rng.choice(["Edit1", "Edit2"])
        self.s.ClickOn(self.s.c[box])
        text = "".join(self.rng.choice("0123456789.,-a ") for _ in range(self.rng.randint(0, 5)))
        if self.rng.random() < 0.5:
            self.s.Key("ctrl+a")
        self.s.Type(text)
        return f"type {text!r} into {box}"

    def drag(self):
        grid = self.rng.choice(["StringGrid1", "StringGrid2"])
        a, b = self.visible_cell(grid), self.visible_cell(grid)
        if a is None or b is None:
            return "drag: no cells on screen"
        (x0, y0), (x1, y1) = self.s.Centre(a[2]), self.s.Centre(b[2])
        self.s.Drag(x0, y0, x1, y1)
        return f"drag {grid} {a[:2]} to {b[:2]}"

    def drag_header(self):
        headers = [h for h in self.s.Children(self.s.c["StringGrid1"]) if h.getRoleName() == "table column header"]
        column = self.rng.randrange(len(headers))
        header = headers[column]
        if not self.on_screen(header):
            return "resize column: header not on screen"
        e = header.queryComponent().getExtents(0)
        x, y = e.x + e.width - 1, e.y + e.height // 2
        self.s.Drag(x, y, x + self.rng.randint(-40, 60), y)
        return f"resize column {column + 1} by dragging"

    def menu_command(self):
        path = self.rng.choice(MENU)
        s = self.s
        s.ClickOn(s.c[path[0]])
        if len(path) > 1:
            item = s.c[path[1]]
            wait_for(f"{path[1]} on screen", lambda: s.Showing(item))
            if not item.getState().contains(__import__("pyatspi").STATE_ENABLED):
                s.Key("Escape")
                return f"menu {path[1]} (disabled: menu closed)"
            s.ClickOn(item)
        return f"menu {'/'.join(path)}"

    def context_command(self):
        # Not on the current cell: an editor open there has a menu of its own.
        found = self.visible_cell("StringGrid1", other_than=self.s.CurrentCell())
        if found is None:
            return "context menu: no cell on screen"
        s = self.s
        s.ClickOn(found[2], button=3)
        try:
            menu = s.ContextMenu()
        except Failure as error:
            shown = [(m.getRoleName(), m.childCount, s.Showing(m)) for m in s.popups]
            raise Failure(f"{error}; right-clicked {found[:2]} at {s.Centre(found[2])}, popups seen {shown}, "
                          f"focus {s.Focused()}, window {s.Window()}") from None
        self.check_context_marks(menu)
        name = self.rng.choice(POPUP_ITEMS)
        item = s.Item(menu, name)
        wait_for("the item on screen", lambda: s.Showing(item))
        s.ClickOn(item)
        return f"context menu item {name} at cell {found[:2]}"

    def toolbar(self):
        button = self.rng.choice(BUTTONS)
        self.s.ClickOn(self.s.c[button])
        return f"toolbar {button}"

    def dialog(self):
        s = self.s
        how = self.rng.choice(["SpeedButton2", "SpeedButton3", ("N1", "N2"), ("N14",)])
        if isinstance(how, str) and not s.Showing(s.c[how]):
            how = ("N1", "N2")  # the toolbar is hidden
        if isinstance(how, str):
            s.ClickOn(s.c[how])
        else:
            s.ClickOn(s.c[how[0]])
            if len(how) > 1:
                wait_for("the item on screen", lambda: s.Showing(s.c[how[1]]))
                s.ClickOn(s.c[how[1]])
        s.Dialog()
        self.settle()
        return f"open and cancel a dialog from {how}"

    def mode(self):
        s = self.s
        place = self.rng.choice(["N9", "N10", "N22", "N23", "SpeedButton7", "SpeedButton8"])
        if place in ("N9", "N10"):
            s.ClickOn(s.c["N8"])
            wait_for("the item on screen", lambda: s.Showing(s.c[place]))
            s.ClickOn(s.c[place])
        elif place in ("N22", "N23"):
            found = self.visible_cell("StringGrid1", other_than=s.CurrentCell())
            if found is None:
                return "mode: no cell on screen"
            s.ClickOn(found[2], button=3)
            menu = s.ContextMenu()
            item = s.Item(menu, place)
            wait_for("the item on screen", lambda: s.Showing(item))
            s.ClickOn(item)
        else:
            s.ClickOn(s.c[place])
        return f"mode from {place}"

    def resize(self):
        w, h = self.rng.randint(360, 700), self.rng.randint(260, 700)
        self.s.Resize(w, h)
        return f"resize to {w}x{h}"

    def probe(self):
        """Editability as a user finds it out: a key typed on another cell
        changes it in edit mode and nothing in view mode."""
        s = self.s
        current = s.CurrentCell()
        found = self.visible_cell("StringGrid1", other_than=current)
        if found is None:
            return "probe: no cell on screen"
        r, c, cell = found
        s.ClickOn(cell)
        if s.Window() is not None or s.PopupShowing():
            return "probe: a click opened something"
        try:
            wait_for("the clicked cell current", lambda: s.CurrentCell() == (r, c))
        except Failure as error:
            raise Failure(f"{error}: the current cell is {s.CurrentCell()}, not the clicked {r},{c}") from None
        before = s.Cell(r, c)
        s.Type("~")
        editing = self.editing()
        if editing:  # waited for with a bound; in view mode nothing may come
            try:
                wait_for("the typed key in the cell", lambda: s.Cell(r, c) == "~", timeout=10)
            except Failure:
                pass
        after = s.Cell(r, c)
        s.Key("Return")
        if after != ("~" if editing else before):
            raise Failure(f"editability: edit mode {editing}, cell {r},{c} went from {before!r} to {after!r} "
                          f"(focus {s.Focused()}, current {s.CurrentCell()}, active {s.Active()}, "
                          f"popup {s.PopupShowing()})")
        self.probes += 1
        return f"probe editability at {r},{c}"

    ACTIONS = [(14, type_into_table), (16, key), (10, click_cell), (5, click_box), (4, drag), (2, drag_header),
               (10, menu_command), (6, context_command), (8, toolbar), (3, dialog), (8, mode), (2, resize),
               (6, probe)]

    # --- checks ---------------------------------------------------------

    def check_context_marks(self, menu=None):
        s = self.s
        if menu is None:
            if not s.PopupShowing():
                return
            menu = s.Popup()
            if not s.IsContextMenu(menu):
                return  # the menu of an open cell editor
        view, edit = s.Checked(s.Item(menu, "N22")), s.Checked(s.Item(menu, "N23"))
        if (view, edit) != (not self.editing(), self.editing()):
            raise Failure(f"the context menu's marks {view, edit} disagree with the main menu's")
        self.context_checks += 1

    def check(self):
        s = self.s
        s.Sync()
        rows, label = s.Rows(), s.Text("Label4")
        if label != str(rows):
            raise Failure(f"the record count label says {label!r}, the table has {rows} data rows")
        view, edit = s.Checked(s.c["N9"]), s.Checked(s.c["N10"])
        pair = (s.Checked(s.c["SpeedButton7"]), s.Checked(s.c["SpeedButton8"]))
        panel = s.Text("StatusPanel0")
        if view == edit or pair != (view, edit) or panel != (VIEW_STATUS if view else EDIT_STATUS):
            raise Failure(f"mode indicators disagree: marks N9 {view} N10 {edit}, toolbar pair {pair}, "
                          f"panel 0 {panel!r}")

    def step(self):
        s = self.s
        self.current = "Esc on the open menu"
        if s.PopupShowing():
            # A menu is open: choose nothing blindly (it could be "Выход").
            s.Key("Escape")
            return "Esc on the open menu"
        weights = [w for w, _ in self.ACTIONS]
        action = self.rng.choices([a for _, a in self.ACTIONS], weights)[0]
        self.current = action.__name__
        what = action(self)
        self.settle()
        return what


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--seed", type=int, default=int(os.environ.get("WALK_SEED", "20261222")))
    parser.add_argument("--actions", type=int, default=int(os.environ.get("WALK_ACTIONS", "2000")))
    parser.add_argument("--screenshot", default=os.environ.get("WALK_SCREENSHOT"))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    start = time.monotonic()
    history = []
    program = os.path.abspath(args.program)
    # What an earlier failing walk left goes: the screenshot shown is this walk's.
    clear_screenshots(program, "walk-seed-")
    if args.screenshot and os.path.exists(args.screenshot):
        os.remove(args.screenshot)
    with Session(program) as s:
        walk = Walk(s, rng)
        walk.current = "start"
        i = 0
        try:
            walk.check()
            for i in range(1, args.actions + 1):
                what = walk.step()
                walk.current = what
                walk.check()
                history.append(f"{i}: {what}")
        except Exception as error:  # noqa: BLE001 - every failure is reported the same way
            try:
                s.Alive()
            except Failure as ended:
                error = ended
            print(f"walk FAILED at action {i} ({walk.current}) with seed {args.seed}: {error}")
            print("last actions:\n  " + "\n  ".join(history[-12:]))
            traceback.print_exc()
            shot = args.screenshot or os.path.join(screenshot_folder(program), f"walk-seed-{args.seed}.png")
            try:
                s.Screenshot(shot)
                print(f"screenshot: {shot}")
            except Exception:  # noqa: BLE001 - the screen may be gone with the program
                pass
            print("program output:\n" + s.program_output()[-3000:])
            print("0 passed, 1 failed")
            return 1
        seconds = time.monotonic() - start
        print(f"walk passed: {args.actions} actions, seed {args.seed}, {seconds:.0f} s, "
              f"{walk.context_checks} context-menu checks, {walk.probes} editability probes")
        print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

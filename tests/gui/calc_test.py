"""Cells traded between the built program and LibreOffice Calc through the
real X clipboard, both with windows on the same X server, under a Russian
locale made in a private LOCPATH. Calc is driven over UNO (it copies and
pastes through its own window, as Ctrl+C and Ctrl+V there do); the program
with real keys and clicks, read over the accessibility bus.

    dbus-run-session -- python3 calc_test.py PROGRAM [unittest options]

Exits 77 (skipped) with the reason where Calc with a window (libreoffice-calc),
its Python bridge (python3-uno) or localedef (locales) is missing; under
STATEMENT_REQUIRE_ALL=1 that is a failure (cases.skip).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import cases  # noqa: E402
import records  # noqa: E402
from Xlib import X  # noqa: E402
from harness import COLUMN, Failure, Session, wait_equal, wait_for  # noqa: E402

try:
    import uno  # noqa: E402
except ImportError:
    uno = None

PROGRAM = None
LOCALE = "ru_RU.UTF-8"
# A first start without its welcome dialogs.
CALC_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema"
 xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="UseSystemFileDialog" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
"""


def make_locale(folder):
    """ru_RU.UTF-8 compiled into a LOCPATH of the test's own; None if
    localedef cannot make it."""
    path = os.path.join(folder, "locales")
    os.makedirs(path)
    subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", os.path.join(path, LOCALE)], capture_output=True)
    # localedef warns (exit 1) about some definitions yet writes the locale.
    return path if os.path.exists(os.path.join(path, LOCALE, "LC_NUMERIC")) else None


class Calc:
    """LibreOffice Calc on a session's X server, with its UNO bridge."""

    def __init__(self, session, locpath):
        self.session = session
        profile = os.path.join(session.scratch, "calc-profile")
        os.makedirs(os.path.join(profile, "user"))
        with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as f:
            f.write(CALC_SETTINGS)
        pipe = f"statement-calc-{os.getpid()}-{id(self)}"
        env = session._env({"LOCPATH": locpath, "LC_ALL": LOCALE, "LANG": LOCALE, "SAL_USE_VCLPLUGIN": "gen"})
        self.log = open(os.path.join(session.scratch, "calc.log"), "w+")
        self.proc = subprocess.Popen(
            ["soffice", f"-env:UserInstallation=file://{profile}", f"--accept=pipe,name={pipe};urp;",
             "--norestore", "--nologo", "--nodefault", "--nolockcheck"],
            env=env, stdout=self.log, stderr=self.log, start_new_session=True)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)

        def connect():
            if self.proc.poll() is not None:
                raise Failure(f"Calc ended (exit code {self.proc.returncode})")
            try:
                return resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
            except Exception as error:  # noqa: BLE001 - NoConnectException until Calc listens
                return error
        self.ctx = wait_for("Calc's UNO bridge", connect, timeout=Session.START_TIMEOUT)
        smgr = self.ctx.ServiceManager
        self.desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", self.ctx)
        self.dispatcher = smgr.createInstanceWithContext("com.sun.star.frame.DispatchHelper", self.ctx)
        self.docs = []

    def close(self):
        try:
            for doc in self.docs:  # closed without the question whether to save
                doc.setModified(False)
            self.desktop.terminate()
        except Exception:  # noqa: BLE001 - gone already
            pass
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.log.close()

    def new_sheet(self):
        """A new spreadsheet in a window of its own; its first sheet."""
        doc = self.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, ())
        self.docs.append(doc)
        return doc, doc.Sheets.getByIndex(0)

    def run(self, doc, command):
        self.dispatcher.executeDispatch(doc.CurrentController.Frame, command, "", 0, ())

    def paste(self, doc):
        """Calc's paste, as Ctrl+V there: an HTML table on the clipboard
        brings Calc's question of the locale to read it with, answered as a
        user does, with Enter on its "Automatic" (the locale Calc runs in)."""
        done = threading.Event()
        failed = []

        def run():
            try:
                self.run(doc, ".uno:Paste")
            except Exception as error:  # noqa: BLE001 - reported below
                failed.append(error)
            done.set()
        threading.Thread(target=run, daemon=True).start()
        s = self.session
        # Enter again while the question stays up: a key that comes while
        # Calc is still building its dialog goes nowhere.
        deadline = time.monotonic() + Session.START_TIMEOUT
        while not done.wait(0.5):
            if time.monotonic() > deadline:
                raise Failure("Calc's paste did not end" + (", its question up" if self.focused_dialog("Import Options")
                                                             else ""))
            if self.focused_dialog("Import Options"):
                s.Key("Return")
        if failed:
            raise Failure(f"Calc's paste failed: {failed[0]}")

    def focused_dialog(self, title):
        """The window titled `title` if it, or a window inside it, has the
        keyboard focus."""
        s = self.session
        w = s.x.get_input_focus().focus
        while not isinstance(w, int) and w.id != s.root.id:
            if s.Title(w) == title:
                return w
            w = w.query_tree().parent
        return None

    def select(self, doc, sheet, cells):
        doc.CurrentController.select(sheet.getCellRangeByName(cells))

    @staticmethod
    def format_key(doc, index):
        """The key of one of the locale's built-in number formats
        (com.sun.star.i18n.NumberFormatIndex)."""
        locale = uno.createUnoStruct("com.sun.star.lang.Locale")
        locale.Language, locale.Country = "ru", "RU"
        return doc.NumberFormats.getFormatIndex(uno.getConstantByName(f"com.sun.star.i18n.NumberFormatIndex.{index}"),
                                                locale)


class CalcClipboard(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="statement-calc-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.folder = folder
        self.locpath = make_locale(folder)
        env = {"LOCPATH": self.locpath, "LC_ALL": LOCALE, "LANG": LOCALE}
        self.s = Session(PROGRAM, env=env, args=self.args())
        self.addCleanup(self.s.close)
        self.calc = Calc(self.s, self.locpath)
        self.addCleanup(self.calc.close)

    def args(self):
        return []

    def front(self):
        """Brings the program's window in front of Calc's, active, as a click
        on its taskbar button does."""
        s = self.s
        s.Activate()

        def on_top():
            frame = s.window
            while frame.query_tree().parent.id != s.root.id:
                frame = frame.query_tree().parent
            shown = [w for w in s.root.query_tree().children if w.get_attributes().map_state == X.IsViewable
                     and not w.get_attributes().override_redirect]
            return shown and shown[-1].id == frame.id and s.Active()
        wait_for("the program's window in front of Calc's, active", on_top)
        s.Sync()

    # Calc's cells: (value, the locale's built-in format or None); text for names.
    # A column a row does not give is 0.
    CALC_ROWS = [
        {"name": "Иванов И.И.", "grade": (12, None), "coefficient": (1.5, None)},
        {"name": "Петров-Водкин К.", "grade": (12000, "NUMBER_1000INT"),  # "12 000"
         "coefficient": (0.25, None)},
        {"name": "Ёлкина А.", "grade": (-3, None), "coefficient": (2.5, "NUMBER_1000DEC2")},  # "2,50"
    ]
    # The columns of Calc's block: the window's, from the name to the coefficient.
    CALC_KEYS = list(COLUMN)[COLUMN["name"]:COLUMN["coefficient"] + 1]

    def test_a_range_copied_in_calc_pastes_as_cells_processing_can_use(self):
        s, calc = self.s, self.calc
        doc, sheet = calc.new_sheet()
        for r, row in enumerate(self.CALC_ROWS):
            for c, key in enumerate(self.CALC_KEYS):
                cell = sheet.getCellByPosition(c, r)
                if key == "name":
                    cell.setString(row[key])
                    continue
                value, form = row.get(key, (0, None))
                cell.setValue(value)
                if form:
                    cell.NumberFormat = calc.format_key(doc, form)
        last = chr(ord("A") + len(self.CALC_KEYS) - 1)
        calc.select(doc, sheet, f"A1:{last}{len(self.CALC_ROWS)}")
        calc.run(doc, ".uno:Copy")
        wait_for("Calc's cells on the clipboard", lambda: "UTF8_STRING" in s.ClipboardTargets()
                 or "text/plain;charset=utf-8" in s.ClipboardTargets())
        copied = s.Clipboard("UTF8_STRING").decode()
        self.assertIn("12\u00a0000", copied.replace(" ", "\u00a0"), "Calc copies the number as formatted")
        # Into the statement table, from its first cell.
        self.front()
        s.ClickOn(s.CellAccessible(1, COLUMN["name"]))
        s.Key("ctrl+v")
        wait_equal("the rows of Calc's block", s.Rows, len(self.CALC_ROWS))
        keys = ("number", "name", "grade", "coefficient")
        shown = [[s.Cell(r, COLUMN[key]) for key in keys] for r in range(1, len(self.CALC_ROWS) + 1)]
        self.assertEqual(shown, [[str(r + 1), row["name"], str(row["grade"][0]),
                                  str(row["coefficient"][0]).replace(".", ",")]
                                 for r, row in enumerate(self.CALC_ROWS)])
        self.assertEqual(s.Text("Label4"), str(len(self.CALC_ROWS)))
        # Processing takes them: no message, every row processed.
        s.ClickOn(s.c["SpeedButton4"])
        wait_for("the selection count set", lambda: s.Text("Label7") != "...")
        self.assertIsNone(s.Window(), "processing reported no bad data")
        self.assertTrue(all(s.Cell(r, COLUMN["accrued"]) for r in range(1, len(self.CALC_ROWS) + 1)))
        # Saved, the file holds Calc's values.
        path = os.path.join(s.files, "from-calc.dat")
        s.SaveAs(path)
        with open(path, "rb") as f:
            saved = records.decode_all(f.read())
        self.assertEqual([(r.name, r.grade, r.coefficient) for r in saved],
                         [(row["name"], row["grade"][0], row["coefficient"][0]) for row in self.CALC_ROWS])

    def test_a_range_copied_from_either_table_pastes_into_calc_as_numbers_and_names(self):
        s, calc = self.s, self.calc
        rows = [("Иванов И.И.", 12, 1.5), ("Петров П.П.", 20, 1.0), ("Сидорова А.", 3, 2.25)]
        path = os.path.join(s.files, "staff.dat")
        with open(path, "wb") as f:
            for i, (name, grade, coefficient) in enumerate(rows, start=1):
                f.write(records.encode(number=i, name=name, grade=grade, coefficient=coefficient))
        s.ClickOn(s.c["SpeedButton2"])
        s.Dialog()
        s.Key("ctrl+a")
        s.Type(path)
        s.Key("Return")
        wait_equal("the loaded rows", s.Rows, len(rows))
        # Threshold 0: a run selects every row, whose amounts are positive.
        s.ClickOn(s.c["Edit2"])
        s.Key("ctrl+a")
        s.Type("0")
        wait_equal("the threshold typed", lambda: s.Text("Edit2"), "0")
        s.ClickOn(s.c["SpeedButton4"])
        wait_equal("the selection of the run", lambda: s.Rows("StringGrid2"), len(rows))
        # Whole rows of the statement table (with their numbers), three columns of the selection.
        data_columns = len(COLUMN) - 1
        for grid, last, columns in (("StringGrid1", (len(rows), data_columns), range(0, data_columns + 1)),
                                    ("StringGrid2", (s.Rows("StringGrid2"), 3), range(1, 4))):
            with self.subTest(grid):
                self.front()
                s.ClickOn(s.CellAccessible(1, 1, grid))
                wait_equal("the first cell current", lambda: s.CurrentCell(grid), (1, 1))
                for key, steps in (("Down", last[0] - 1), ("Right", last[1] - 1)):
                    for _ in range(steps):
                        s.Key("shift+" + key)
                s.Key("ctrl+c")
                shown = [[s.Cell(r, c, grid) for c in columns] for r in range(1, last[0] + 1)]
                text = "".join("\t".join(line) + "\n" for line in shown).encode()
                wait_for("the window's copy on the clipboard", lambda: s.Clipboard("UTF8_STRING") == text)
                doc, sheet = calc.new_sheet()
                calc.select(doc, sheet, "A1")
                calc.paste(doc)
                for r, line in enumerate(shown):
                    for c, (column, text) in enumerate(zip(columns, line)):
                        cell = sheet.getCellByPosition(c, r)
                        kind = cell.getType().value
                        if column == COLUMN["name"]:
                            self.assertEqual((kind, cell.getString()), ("TEXT", text), f"cell {r + 1},{c + 1}")
                        else:
                            self.assertEqual((kind, cell.getValue()), ("VALUE", float(text.replace(",", "."))),
                                             f"cell {r + 1},{c + 1}: {text!r}")
                self.assertEqual(sheet.getCellByPosition(0, len(shown)).getType().value, "EMPTY")
                self.assertEqual(sheet.getCellByPosition(len(columns), 0).getType().value, "EMPTY")


def missing():
    """Why the cases cannot run here, or None."""
    if shutil.which("soffice") is None:
        return "no LibreOffice Calc (libreoffice-calc)"
    if uno is None:
        return "no Python bridge to LibreOffice (python3-uno)"
    if shutil.which("xclip") is None:
        return "no xclip (xclip)"
    if shutil.which("localedef") is None:
        return "no localedef (locales)"
    with tempfile.TemporaryDirectory() as folder:
        if make_locale(folder) is None:
            return "localedef cannot make ru_RU.UTF-8 (locales)"
    # libreoffice-calc-nogui has no window; its Calc ends when it makes one.
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "libreoffice-calc"], capture_output=True, text=True)
    if shutil.which("dpkg-query") and "install ok installed" not in status.stdout:
        return "no LibreOffice Calc with a window (libreoffice-calc)"
    return None


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    reason = missing()
    if reason:
        cases.skip(reason)
    cases.main(PROGRAM)

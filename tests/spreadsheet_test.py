#!/usr/bin/env python3
"""Opens statement-tool's CSV and XLSX tables in a real spreadsheet.

    spreadsheet_test.py STATEMENT-TOOL

A statement with odd names (quotes, formulas, leading zeros, a date, Ё, №,
blanks), negative and huge values, INF and NAN is written as CSV and XLSX
under a Russian and an English locale (made with localedef in a private
LOCPATH), opened by LibreOffice Calc headless under the same locale and
saved again as XLSX, which is read back with openpyxl: every cell's type and
value is checked, and so is the XLSX as Gnumeric's ssconvert reads it, where
it is at hand. Names that look like the workbook format's escapes or
hold control characters go through an XLSX workbook that Calc saves as CSV:
each must come back as it was. Exit 77 (skipped) with one line when Calc,
openpyxl or localedef is missing; under STATEMENT_REQUIRE_ALL=1, which
scripts/install-deps would have provided them for, that is a failure (exit 1).
"""
import csv
import math
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import records  # noqa: E402


def skip(what):
    """Exit status for `what` missing: a skip, or a failure where it is required."""
    if os.environ.get("STATEMENT_REQUIRE_ALL") == "1":
        print(f"failed: no {what}, which STATEMENT_REQUIRE_ALL=1 requires (scripts/install-deps)")
        return 1
    print(f"skipped: no {what}")
    return 77


try:
    import openpyxl
except ImportError:
    # The system's Python has Debian's openpyxl where another Python comes first.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    sys.exit(skip("openpyxl (python3-openpyxl)"))

# Gnumeric's workbooks have no default style, which openpyxl says each time.
warnings.filterwarnings("ignore", message="Workbook contains no default style")
TOOL = os.path.abspath(sys.argv[1])
INF = float("inf")
NAN = float("nan")
R = records.Record
ROWS = [
    R(number=1, name='"quoted', grade=2, coefficient=1.5),
    R(number=2, name="=1+2", grade=-3, coefficient=2.5, accrued=-1e15),
    R(number=3, name="0012345", grade=1, coefficient=1e300),
    R(number=4, name="Ёлкин №5", grade=20, coefficient=1.0, accrued=INF),
    R(number=5, name="  blanks  ", grade=1, coefficient=0.5, accrued=7.0),
    R(number=6, name='=HYPERLINK("x";"y")', grade=7, coefficient=-2.5, accrued=NAN),
    R(number=7, name="2024-01-02", grade=2147483647, coefficient=3.0, accrued=12345678901.0),
    R(number=8, name="a;b,c", grade=-2147483648, coefficient=0.1, accrued=-INF),
    R(number=9, name="-minus", grade=0, coefficient=1e-300, accrued=123.0),
    R(number=10, name="@at", grade=-1, coefficient=-1e300, accrued=1.5),
    # A tab, a comma or a semicolon, each alone: an import splitting at all three keeps them whole.
    R(number=11, name="tab\tand;semi", grade=1, coefficient=1.0, accrued=2.0),
    R(number=12, name="comma,only", grade=1, coefficient=1.0, accrued=3.0),
    R(number=13, name="semi;only", grade=1, coefficient=1.0, accrued=4.0),
]
# The tables' columns, in order, as the record has them.
COLUMNS = len(records.COLUMNS)
NAME = records.COLUMNS.index("name")
# Names a reader could take for the workbook format's escapes ("_xHHHH_"),
# or that XML cannot hold as they are.
ESCAPED = ["_x000D_ab", "_X0041_", "_x005F_", "a\rb", "\x01x\x1f", "a&b<c>", "\tlead", "trail "]
LOCALES = {"ru": ("ru_RU", ",", ";"), "en": ("en_US", ".", ",")}

failures = []


def check(what, ok):
    if not ok:
        failures.append(what)


def run(argv, env, **kw):
    return subprocess.run(argv, env=env, capture_output=True, text=True, **kw)


def make_locales(folder):
    path = os.path.join(folder, "locales")
    os.makedirs(path)
    for source, _, _ in LOCALES.values():
        r = subprocess.run(["localedef", "-i", source, "-f", "UTF-8", os.path.join(path, source + ".UTF-8")],
                           capture_output=True)
        # localedef warns (exit 1) about some definitions yet writes the locale.
        if not os.path.exists(os.path.join(path, source + ".UTF-8", "LC_NUMERIC")):
            return None
    return path


def write_statement(path, rows=ROWS):
    with open(path, "wb") as f:
        for row in rows:
            f.write(records.encode(**row._asdict()))


def convert(soffice, profile, env, source, folder, infilter=None, to=("xlsx", "Calc MS Excel 2007 XML")):
    """Calc opens `source` and saves it as XLSX (or `to`, an extension and a
    filter) in `folder`; its path."""
    os.makedirs(folder, exist_ok=True)
    argv = [soffice, "--headless", "--norestore", "-env:UserInstallation=file://" + profile]
    if infilter:
        argv.append("--infilter=" + infilter)
    argv += ["--convert-to", f"{to[0]}:{to[1]}", "--outdir", folder, source]
    run(argv, env, timeout=300)
    out = os.path.join(folder, os.path.splitext(os.path.basename(source))[0] + "." + to[0])
    if not os.path.exists(out):
        raise SystemExit(f"Calc did not convert {source}")
    return out


def header_of(tsv):
    """The header the tool's TSV gives the columns, as a spreadsheet shows it:
    without the texts' leading blanks."""
    return [text.strip() for text in tsv.splitlines()[0].split("\t")]


def selected_numbers(tsv):
    """The numbers of the rows in the selection of process's TSV: the table
    after the blank line, under its header and above the count."""
    selection = tsv.split("\n\n", 1)[1].splitlines()[1:-1]
    return [int(line.split("\t")[0]) for line in selection]


def expected_cells(tsv, separator):
    """Rows of (kind, value) from the tool's TSV of the same statement: numbers
    as the value their text stands for, INF/NAN and names as text."""
    rows = []
    for line, record in zip(tsv.splitlines()[1:], ROWS):
        cells = line.split("\t")
        row = []
        for column, text in enumerate(cells):
            if column == NAME:
                row.append(("s", record.name))
            elif text.lstrip("-") in ("INF", "NAN"):
                row.append(("s", text))
            else:
                row.append(("n", float(text.replace(separator, "."))))
        rows.append(row)
    return rows


def cells_of(sheet):
    return [[(c.data_type, c.value) for c in row] for row in sheet.iter_rows(min_col=1, max_col=COLUMNS)]


def same(kind, value, cell):
    got_kind, got = cell
    if kind == "n":
        return got_kind == "n" and got is not None and math.isclose(float(got), value, rel_tol=1e-15, abs_tol=0)
    # An empty name is an empty cell.
    return (got_kind == "s" and got == value) or (value == "" and got is None)


def check_table(what, sheet, expected, header, columns=range(COLUMNS)):
    rows = cells_of(sheet)
    check(f"{what}: header {rows[0]}", [v for _, v in rows[0]] == header)
    check(f"{what}: {len(rows) - 1} rows", len(rows) - 1 >= len(expected))
    for r, row in enumerate(expected):
        for c in columns:
            kind, value = row[c]
            cell = rows[r + 1][c]
            check(f"{what}: row {r + 1} column {c + 1}: {cell} for {kind} {value!r}", same(kind, value, cell))


def main():
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        return skip("LibreOffice Calc (libreoffice-calc)")
    if shutil.which("localedef") is None:
        return skip("localedef (locales)")
    ssconvert = shutil.which("ssconvert") is not None
    if not ssconvert:
        if os.environ.get("STATEMENT_REQUIRE_ALL") == "1":
            return skip("ssconvert (gnumeric)")
        print("no ssconvert (gnumeric): the XLSX as Gnumeric reads it untested")
    with tempfile.TemporaryDirectory(prefix="statement-spreadsheet-") as folder:
        locpath = make_locales(folder)
        if locpath is None:
            return skip("ru_RU and en_US from localedef (locales)")
        profile = os.path.join(folder, "profile")
        statement = os.path.join(folder, "s.dat")
        write_statement(statement)
        odd = os.path.join(folder, "odd.dat")
        write_statement(odd, [R(number=i + 1, name=name, grade=1, coefficient=1.0) for i, name in enumerate(ESCAPED)])
        for short, (source, separator, delimiter) in LOCALES.items():
            env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
            env.update(LOCPATH=locpath, LC_ALL=source + ".UTF-8", LANG=source + ".UTF-8", HOME=folder)
            here = os.path.join(folder, short)
            os.makedirs(here)
            tsv = run([TOOL, "show", statement], env)
            check(f"{short}: show exits {tsv.returncode}", tsv.returncode == 0)
            check(f"{short}: the locale's separator {separator!r}", "1" + separator + "5" in tsv.stdout)
            expected = expected_cells(tsv.stdout, separator)
            header = header_of(tsv.stdout)
            table = os.path.join(here, "s.csv")
            book = os.path.join(here, "s.xlsx")
            both = os.path.join(here, "p.xlsx")
            for argv in (["show", statement, "--format", "csv", "-o", table],
                         ["show", statement, "--format", "xlsx", "-o", book],
                         ["process", statement, "--base", "1", "--threshold", "5", "--format", "xlsx", "-o", both]):
                r = run([TOOL, *argv], env)
                check(f"{short}: {' '.join(argv[:1] + argv[2:4])} exits {r.returncode}: {r.stderr}",
                      r.returncode in (0, 1))

            # CSV as the import dialog offers it: the delimiter and UTF-8 as the
            # file has them. Every number a number in either locale.
            options = f"CSV:{ord(delimiter)},34,76,1"
            opened = openpyxl.load_workbook(convert(soffice, profile, env, table, os.path.join(here, "csv"), options))
            check_table(f"{short} CSV", opened.worksheets[0], expected, header,
                        columns=[c for c in range(COLUMNS) if c != NAME])
            alone = cells_of(opened.worksheets[0])
            # With the name column set to Text there, every name intact and none a formula.
            text_names = options + "," + "/".join(f"{c + 1}/{2 if c == NAME else 1}" for c in range(COLUMNS))
            opened = openpyxl.load_workbook(
                convert(soffice, profile, env, table, os.path.join(here, "csv-text"), text_names))
            check_table(f"{short} CSV, names as text", opened.worksheets[0], expected, header)

            # CSV as the import dialog first offers it, split at tab, "," and ";"
            # at once whatever the file's delimiter: every cell whole, a row's
            # cells as many as the columns and each as the file's delimiter
            # alone gives it.
            dialog = "CSV:9/44/59,34,76,1"
            opened = openpyxl.load_workbook(convert(soffice, profile, env, table, os.path.join(here, "dialog"), dialog))
            sheet = opened.worksheets[0]
            widths = [max((c.column for c in row if c.value is not None), default=0) for row in sheet.iter_rows()]
            check(f"{short} CSV split at tab, ',' and ';': cells a row {widths}", max(widths) == COLUMNS)
            for r, (row, want) in enumerate(zip(cells_of(sheet), alone)):
                check(f"{short} CSV split at tab, ',' and ';': row {r + 1} {row} for {want}", row == want)

            # XLSX carries its types: nothing to choose.
            opened = openpyxl.load_workbook(convert(soffice, profile, env, book, os.path.join(here, "xlsx")))
            check(f"{short} XLSX sheets {opened.sheetnames}", opened.sheetnames == ["Ведомость"])
            check_table(f"{short} XLSX", opened.worksheets[0], expected, header)
            # Gnumeric reads the same cells, where it is at hand.
            if ssconvert:
                gnumeric = os.path.join(here, "gnumeric.xlsx")
                r = run(["ssconvert", "--export-type=Gnumeric_Excel:xlsx2", book, gnumeric], env, timeout=300)
                check(f"{short}: ssconvert exits {r.returncode}: {r.stderr}", r.returncode == 0)
                if r.returncode == 0:
                    check_table(f"{short} XLSX in Gnumeric", openpyxl.load_workbook(gnumeric).worksheets[0], expected,
                                header)
            # The names as Calc has them, saved as UTF-8 CSV: whole, none
            # decoded as an escape it is not.
            odd_book = os.path.join(here, "odd.xlsx")
            r = run([TOOL, "show", odd, "--format", "xlsx", "-o", odd_book], env)
            check(f"{short}: show odd names exits {r.returncode}: {r.stderr}", r.returncode == 0)
            odd_csv = convert(soffice, profile, env, odd_book, os.path.join(here, "odd"),
                              to=("csv", "Text - txt - csv (StarCalc):44,34,76,1"))
            with open(odd_csv, encoding="utf-8", newline="") as f:
                names = [row[NAME] for row in csv.reader(f)][1:]
            check(f"{short} XLSX names {names!r}", names == ESCAPED)
            opened = openpyxl.load_workbook(convert(soffice, profile, env, both, os.path.join(here, "process")))
            check(f"{short} process XLSX sheets {opened.sheetnames}", opened.sheetnames == ["Ведомость", "Выборка"])
            selection = cells_of(opened["Выборка"])
            numbers = [row[0][1] for row in selection[1:] if row[0][0] == "n" and row[0][1] is not None]
            # The rows the tool's own TSV selects with the same base and threshold.
            shown = run([TOOL, "process", statement, "--base", "1", "--threshold", "5"], env)
            wanted = selected_numbers(shown.stdout)
            check(f"{short} selection numbers {numbers} for {wanted}", wanted and numbers == wanted)
            count = [row for row in selection if row[0][1] == "Количество записей в выборке:"]
            check(f"{short} selection count {count}", count and count[0][1] == ("n", len(wanted)))
    for failure in failures:
        print("FAIL:", failure)
    print(f"{'ok' if not failures else 'FAILED'}: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Prints every cell of an XLSX workbook, one line each, for the tests:

    xlsx_cells.py BOOK.xlsx

    sheet <title> frozen=<cell> widths=<A>,<B>,...
    <title>!<cell>\t<type>\t<value>\t<number format>[\tbold]

type is openpyxl's: n number, s text, f formula, b boolean; numbers print
with repr, so 1.5 and 1 differ from "1.5" and "1". Exit 3 when openpyxl
is missing.
"""
import sys

try:
    import openpyxl
except ImportError:
    sys.exit(3)

book = openpyxl.load_workbook(sys.argv[1])
for sheet in book:
    widths = ",".join(f"{sheet.column_dimensions[c].width:.0f}" for c in "ABCDE")
    print(f"sheet {sheet.title} frozen={sheet.freeze_panes} widths={widths}")
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            value = repr(cell.value) if cell.data_type == "n" else str(cell.value)
            line = f"{sheet.title}!{cell.coordinate}\t{cell.data_type}\t{value}\t{cell.number_format}"
            print(line + ("\tbold" if cell.font.b else ""))

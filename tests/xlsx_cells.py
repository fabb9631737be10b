#!/usr/bin/env python3
"""Prints every cell of an XLSX workbook, one line each, for the tests:

    xlsx_cells.py BOOK.xlsx COLUMNS

    sheet <title> frozen=<cell> widths=<w1>,...,<wCOLUMNS>
    <title>!<cell>\t<type>\t<value>\t<number format>[\tbold]

type is openpyxl's: n number, s text, f formula, b boolean; numbers print
with repr, so 1.5 and 1 differ from "1.5" and "1". A text is printed with
its control characters and backslashes escaped (\\x0d, \\\\), after the file
format's escapes "_xHHHH_" are decoded, which openpyxl leaves in inline
strings. Exit 3 when openpyxl is missing.
"""
import re
import sys

try:
    import openpyxl
    from openpyxl.utils import get_column_letter
except ImportError:
    sys.exit(3)

ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def text(value):
    decoded = ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), value)
    return "".join(f"\\x{ord(c):02x}" if ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 else "\\\\" if c == "\\" else c
                   for c in decoded)


book = openpyxl.load_workbook(sys.argv[1])
columns = int(sys.argv[2])
for sheet in book:
    widths = ",".join(f"{sheet.column_dimensions[get_column_letter(c)].width:.0f}" for c in range(1, columns + 1))
    print(f"sheet {sheet.title} frozen={sheet.freeze_panes} widths={widths}")
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            value = repr(cell.value) if cell.data_type == "n" else text(str(cell.value))
            line = f"{sheet.title}!{cell.coordinate}\t{cell.data_type}\t{value}\t{cell.number_format}"
            print(line + ("\tbold" if cell.font.b else ""))

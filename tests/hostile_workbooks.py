#!/usr/bin/env python3
"""Writes small workbooks, each damaged or hostile in one way, into FOLDER.

    hostile_workbooks.py FOLDER

Each is a valid XLSX or ODS package but for its one fault; import must
refuse every one with a clear text and write nothing.
"""
import sys
import zipfile
from pathlib import Path

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"

HEADER = ('<row r="1"><c r="A1" t="inlineStr"><is><t>ФИО</t></is></c>'
          '<c r="B1" t="inlineStr"><is><t>Разряд</t></is></c>'
          '<c r="C1" t="inlineStr"><is><t>Коэф. ставки</t></is></c></row>')


def sheet(rows, before=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?>{before}'
            f'<worksheet xmlns="{MAIN}"><sheetData>{HEADER}{rows}</sheetData></worksheet>')


def xlsx(path, sheet_xml, shared=None, target="worksheets/sheet1.xml"):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels",
                   f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" '
                   'Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",
                   f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
                   '<sheet name="Лист1" sheetId="1" r:id="rId1"/></sheets></workbook>')
        rels = f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="{target}"/>'
        if shared is not None:
            rels += f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
            z.writestr("xl/sharedStrings.xml",
                       f'<sst xmlns="{MAIN}">' + "".join(f"<si><t>{s}</t></si>" for s in shared) + "</sst>")
        z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PKG}">{rels}</Relationships>')
        if callable(sheet_xml):
            with z.open("xl/worksheets/sheet1.xml", "w") as entry:
                sheet_xml(entry)
        else:
            z.writestr("xl/worksheets/sheet1.xml", sheet_xml)


def row(n, cells):
    return f'<row r="{n}">{cells}</row>'


def good_cells(n):
    return (f'<c r="A{n}" t="inlineStr"><is><t>Иванов</t></is></c>'
            f'<c r="B{n}"><v>2</v></c><c r="C{n}"><v>1.5</v></c>')


def bomb(entry):
    entry.write(sheet("").encode()[:-len("</sheetData></worksheet>")])
    chunk = b" " * (1 << 20)
    for _ in range(300):  # 300 MiB of blanks, deflated to some 300 KiB
        entry.write(chunk)
    entry.write(b"</sheetData></worksheet>")


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    xlsx(folder / "bomb.xlsx", bomb)
    laughs = ('<!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa">' +
              "".join(f'<!ENTITY {chr(98 + k)} "' + f"&{chr(97 + k)};" * 10 + '">' for k in range(9)) + "]>")
    xlsx(folder / "entities.xlsx", sheet(row(2, '<c r="A2" t="inlineStr"><is><t>&j;</t></is></c>'), laughs))
    xlsx(folder / "nesting.xlsx", sheet(row(2, "<x>" * 100000 + "</x>" * 100000)))
    xlsx(folder / "shared.xlsx", sheet(row(2, '<c r="A2" t="s"><v>7</v></c><c r="B2"><v>1</v></c>')),
         shared=["Иванов"])
    xlsx(folder / "outside.xlsx", sheet(row(2, good_cells(2))), target="../../../etc/passwd")
    xlsx(folder / "cells.xlsx", sheet(row(2, good_cells(2)) +
                                      row(3, '<c r="A3" t="inlineStr"><is><t>Петров</t></is></c>'
                                             '<c r="B3" t="e"><v>#DIV/0!</v></c><c r="C3" t="b"><v>1</v></c>')))
    xlsx(folder / "broken.xlsx", sheet(row(2, good_cells(2))).replace("</sheetData>", ""))
    (folder / "notzip.xlsx").write_text("ФИО\tРазряд\tКоэф. ставки\n")
    with zipfile.ZipFile(folder / "empty.ods", "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Prints what a reader finds in an exported workbook or CSV file, one line
per item, for the export tests:

  sheet NAME                            in workbook order
  freeze NAME CELL                      the sheet's frozen panes
  filter NAME RANGE                     the sheet's autofilter
  width NAME COLUMN WIDTH               a set column width
  cell NAME ROW COLUMN TYPE VALUE FORMAT ALIGN INDENT
                                        a non-empty cell (1-based ROW and COLUMN)
                                        with its number format and alignment
  chart NAME COUNT                      charts on the sheet
  print NAME ORIENTATION FIT_WIDTH FIT_HEIGHT TITLE_ROWS
                                        the sheet's page set-up
  conditional NAME RANGE FORMULA        a conditional format rule
  breaks NAME ROWS                      manual page breaks, above these 1-based rows
  anchor NAME FIRST_ROW LAST_ROW        the rows a chart covers (1-based)

TYPE is n (number; VALUE as repr), d (date), t (time), dt (date and time;
ISO text), s (text) or f (formula). With --csv FILE the file is read with
the csv module as sheet "csv", every field as a text cell (empty ones too).
Texts have backslash, tab and line breaks escaped.
"""
import csv
import datetime
import sys


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def typed(value, number_format, data_type="s"):
    if isinstance(value, bool):
        return "s", str(value)
    if isinstance(value, (int, float)):
        return "n", repr(float(value))
    if isinstance(value, datetime.datetime):
        if "h" in number_format.lower():
            return "dt", value.strftime("%Y-%m-%d %H:%M:%S")
        return "d", value.strftime("%Y-%m-%d")
    if isinstance(value, datetime.date):
        return "d", value.strftime("%Y-%m-%d")
    if isinstance(value, datetime.time):
        return "t", value.strftime("%H:%M:%S")
    text = str(value)
    # A text cell may begin with "=" too; only the cell's type makes a formula.
    if data_type == "f":
        return "f", text
    return "s", text


def dump_workbook(path, out):
    import openpyxl
    from openpyxl.utils import get_column_letter

    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        name = sheet.title
        out.write(f"sheet\t{name}\n")
        if sheet.freeze_panes:
            out.write(f"freeze\t{name}\t{sheet.freeze_panes}\n")
        if sheet.auto_filter and sheet.auto_filter.ref:
            out.write(f"filter\t{name}\t{sheet.auto_filter.ref}\n")
        for letter, dimension in sorted(sheet.column_dimensions.items()):
            if dimension.width:
                first = dimension.min or 0
                last = dimension.max or 0
                for column in range(first, last + 1):
                    out.write(f"width\t{name}\t{column}\t{dimension.width}\n")
        out.write(f"chart\t{name}\t{len(getattr(sheet, '_charts', []))}\n")
        setup = sheet.page_setup
        fit = sheet.sheet_properties.pageSetUpPr
        fitting = fit is not None and fit.fitToPage
        out.write(f"print\t{name}\t{setup.orientation}\t{(1 if setup.fitToWidth is None else setup.fitToWidth) if fitting else ''}"
                  f"\t{setup.fitToHeight if fitting else ''}\t{sheet.print_title_rows or ''}\n")
        breaks = [str(brk.id + 1) for brk in sheet.row_breaks.brk]
        out.write(f"breaks\t{name}\t{','.join(breaks)}\n")
        for chart in getattr(sheet, '_charts', []):
            anchor = chart.anchor
            first = anchor._from.row + 1
            last = anchor.to.row + 1 if getattr(anchor, 'to', None) is not None else first
            out.write(f"anchor\t{name}\t{first}\t{last}\n")
        for conditional in sheet.conditional_formatting:
            for rule in conditional.rules:
                formula = ";".join(rule.formula or [])
                out.write(f"conditional\t{name}\t{conditional.sqref}\t{escape(formula)}\n")
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                kind, value = typed(cell.value, cell.number_format or "", cell.data_type)
                align = cell.alignment.horizontal or "general"
                indent = int(cell.alignment.indent or 0)
                out.write(f"cell\t{name}\t{cell.row}\t{cell.column}\t{kind}\t{escape(value)}"
                          f"\t{escape(cell.number_format or '')}\t{align}\t{indent}\n")


def dump_csv(path, out):
    out.write("sheet\tcsv\n")
    with open(path, newline="", encoding="utf-8") as file:
        for number, row in enumerate(csv.reader(file), start=1):
            for column, field in enumerate(row, start=1):
                out.write(f"cell\tcsv\t{number}\t{column}\ts\t{escape(field)}\n")


def main(argv):
    out = sys.stdout
    if len(argv) == 3 and argv[1] == "--csv":
        dump_csv(argv[2], out)
    elif len(argv) == 2:
        dump_workbook(argv[1], out)
    else:
        sys.stderr.write("usage: read_workbook.py WORKBOOK | --csv FILE\n")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

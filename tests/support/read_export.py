#!/usr/bin/env python3
"""Reads an exported file back with readers that are not the program's own, for the tests.

  read_export.py csv FILE     the rows as Python's csv module reads them (UTF-16 with its BOM)
  read_export.py xlsx FILE    every sheet as openpyxl reads it: name, then rows of [type, value]
                              (openpyxl leaves the _xHHHH_ escapes of inline strings as they are;
                              they are decoded here as a spreadsheet program decodes them)
  read_export.py sheets FILE  per sheet from the zip's own XML: name, row count, the first cell
                              of its first, second and last row, and every cell type seen

Prints JSON on standard output."""
import csv
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
ESCAPE = re.compile('_x([0-9A-Fa-f]{4})_')


def unescape(text):
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)


def read_csv(path):
    with open(path, encoding='utf-16', newline='') as f:
        return list(csv.reader(f))


def read_xlsx(path):
    import openpyxl
    book = openpyxl.load_workbook(path)
    sheets = []
    for ws in book.worksheets:
        rows = []
        for row in ws.iter_rows():
            rows.append([[c.data_type, None if c.value is None else unescape(str(c.value))]
                         for c in row])
        sheets.append({'name': ws.title, 'rows': rows})
    return sheets


ROW = re.compile(rb'<row [^>]*>(.*?)</row>', re.S)
CELL = re.compile(rb'<c( [^>]*)>(.*?)</c>', re.S)
TYPE = re.compile(rb' t="([^"]*)"')
TEXT = re.compile(rb'<t[^>]*>(.*?)</t>', re.S)


def first_cell(row):
    m = CELL.search(row)
    if not m:
        return None
    t = TEXT.search(m.group(2))
    return None if t is None else unescape(ET.fromstring(b'<t>' + t.group(1) + b'</t>').text or '')


def read_sheets(path):
    # Sheets of a million rows: the rows are counted in the decompressed stream, and only the
    # first two and the last are parsed.
    z = zipfile.ZipFile(path)
    book = ET.fromstring(z.read('xl/workbook.xml'))
    names = [s.get('name') for s in book.iter(NS + 'sheet')]
    out = []
    for i, name in enumerate(names, 1):
        rows, types, tail = [], set(), b''
        count = 0
        with z.open('xl/worksheets/sheet%d.xml' % i) as f:
            while True:
                chunk = f.read(1 << 22)
                if not chunk:
                    break
                data = tail + chunk
                cut = data.rfind(b'</row>')
                whole, tail = (data[:cut + 6], data[cut + 6:]) if cut >= 0 else (b'', data)
                found = ROW.findall(whole)
                count += len(found)
                for r in found:
                    types.update((TYPE.search(m.group(1)) or [None, b''])[1] for m in CELL.finditer(r))
                if found:
                    if len(rows) < 2:
                        rows.extend(found[:2 - len(rows)])
                    last = found[-1]
        out.append({'name': name, 'rows': count,
                    'first': first_cell(rows[0]) if rows else None,
                    'second': first_cell(rows[1]) if len(rows) > 1 else None,
                    'last': first_cell(last) if count else None,
                    'types': sorted(t.decode() for t in types)})
    return out


if __name__ == '__main__':
    mode, path = sys.argv[1], sys.argv[2]
    result = {'csv': read_csv, 'xlsx': read_xlsx, 'sheets': read_sheets}[mode](path)
    json.dump(result, sys.stdout, ensure_ascii=True)

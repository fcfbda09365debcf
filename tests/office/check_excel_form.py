"""Holds an Excel file of the distribution to what Excel stores (excel_form.py).

usage: python3 check_excel_form.py FILE PROJECT --kind workbook|addin
                                   --document NAME=workbook|worksheet... --module SOURCE...

The file is read with vba_file_reader.py. The modules are the --document
names, then the --module files (as the VBA editor exports them) in the order
given. Each module's stored source must open with its kind's Attribute lines
and go on with the file's code byte for byte; the dir stream must hold every
record of the table in its order with its value; the compound file's
directory, the PROJECT and PROJECTwm streams and the workbook view must be
as the table says. Every check prints "ok ..." or "FAIL ..."; the last line
is the verdict. Exit status 0 when all pass.
"""

import argparse
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import excel_form as table  # noqa: E402
from vba_file_reader import FREE, STORAGE, ExcelFile, FormatError, decompress, dir_records  # noqa: E402

ATTRIBUTE_LINE = re.compile(r"^Attribute (VB_\w+) = (.*)$")
PRIVATE_MODULE = re.compile(r"^[ \t]*Option[ \t]+Private[ \t]+Module[ \t]*('.*)?$", re.IGNORECASE)

problems = []


def ok(text):
    print("ok    " + text)


def fail(text):
    problems.append(text)
    print("FAIL  " + text)


class Module:
    def __init__(self, name, kind, code=b"", values=None, private=False):
        self.name, self.kind, self.code = name, kind, code
        self.values = values or {}
        self.private = private


def source_module(path):
    """A module file as the editor exports it: its kind, its class values, its code."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    kind = "standard"
    if lines[0] == b"VERSION 1.0 CLASS":
        kind = "class"
        lines = lines[lines.index(b"END") + 1:]
    values = {}
    first_code = 0
    while first_code < len(lines):
        match = ATTRIBUTE_LINE.match(lines[first_code].decode("cp1252"))
        if not match:
            break
        values[match.group(1)] = match.group(2)
        first_code += 1
    name = values["VB_Name"].strip('"')
    code = b"\r\n".join(lines[first_code:])
    private = any(PRIVATE_MODULE.match(line.decode("cp1252")) for line in lines[first_code:])
    return Module(name, kind, code, values, private)


def filled(value, **names):
    whole = re.match(r"^\{(\w+)\}$", value) if isinstance(value, str) else None
    if whole and whole.group(1) in names:
        return names[whole.group(1)]  # a number stays a number
    if isinstance(value, str):
        return value.format(**names)
    return value


def check_workbook_view(excel, kind):
    xml = excel.parts["xl/workbook.xml"].decode("utf-8")
    views = re.findall(r"<workbookView\b[^>]*>", xml)
    want = table.WORKBOOK_VIEW_VISIBILITY[kind]
    if len(views) != 1:
        fail("xl/workbook.xml has %d workbook views, not 1" % len(views))
        return
    found = re.search(r'\bvisibility="(\w+)"', views[0])
    have = found.group(1) if found else "visible"
    if have != want:
        fail("xl/workbook.xml: the workbook view is %s (%s), an %s's is %s" %
             (have, views[0], kind, want))
    else:
        ok("xl/workbook.xml: the workbook view is %s" % want)


def check_directory(cfb, modules):
    bad = 0
    for entry in cfb.entries:
        if entry.type == FREE:
            links = (entry.left, entry.right, entry.child)
            rest = entry.raw[:68] + entry.raw[80:]
            if links != (table.NOSTREAM,) * 3 or any(rest):
                fail("directory entry %d (free): siblings and child %s, other bytes %s; "
                     "NOSTREAM and zeros expected" %
                     (entry.index, ["0x%X" % x for x in links], "zero" if not any(rest) else "set"))
                bad += 1
        elif entry.type == STORAGE:
            if (entry.start, entry.size) != (table.STORAGE_START, table.STORAGE_SIZE):
                fail("directory entry %d (the storage %s): start sector 0x%X and size %d, "
                     "not %d and %d" % (entry.index, entry.name, entry.start, entry.size,
                                        table.STORAGE_START, table.STORAGE_SIZE))
                bad += 1
    paths = set(cfb.paths())
    want = {"PROJECT", "PROJECTwm", "VBA", "VBA/_VBA_PROJECT", "VBA/dir"}
    want |= {"VBA/" + m.name for m in modules}
    if paths != want:
        fail("the compound file holds %s, not %s" % (sorted(paths), sorted(want)))
        bad += 1
    if not bad:
        ok("the compound file: %d directory entries, free ones and the storage as the format "
           "asks, the streams %s" % (len(cfb.entries), ", ".join(sorted(paths))))


def check_project_streams(cfb, modules):
    vba_project = cfb.stream("VBA/_VBA_PROJECT")
    if len(vba_project) != table.VBA_PROJECT_SIZE or \
            not vba_project.startswith(table.VBA_PROJECT_START):
        fail("_VBA_PROJECT is %s, not %s and 2 bytes" %
             (vba_project.hex(), table.VBA_PROJECT_START.hex()))
    else:
        ok("_VBA_PROJECT: %d bytes, version 0xFFFF, no compiled code" % len(vba_project))
    text = cfb.stream("PROJECT").decode("cp1252").split("\r\n")
    lines = [line for line in text if re.match(r"^(Module|Class|Document)=", line)]
    want = [table.PROJECT_LINE[m.kind].format(name=m.name) for m in modules]
    if lines != want:
        fail("PROJECT names the modules %s, not %s" % (lines, want))
    else:
        ok("PROJECT names each module with its kind's line")
    wm = b"".join(m.name.encode("cp1252") + b"\0" + m.name.encode("utf-16-le") + b"\0\0"
                  for m in modules) + b"\0\0"
    if cfb.stream("PROJECTwm") != wm:
        fail("PROJECTwm is not each module's name in code page 1252 and in UTF-16, then 0000")
    else:
        ok("PROJECTwm: each module's name twice")


def expected_records(project, modules):
    """[(row, values)] of every record that the table asks, in its order."""
    rows = [(row, {"project": project}) for row in table.PROJECT_INFORMATION]
    for name, libid in table.REFERENCES:
        rows += [(row, {"name": name, "libid": libid}) for row in table.REFERENCE]
    rows += [(row, {"count": len(modules)}) for row in table.PROJECT_MODULES]
    for module in modules:
        for ident, what, form, value in table.MODULE:
            if ident == 0x0028 and not module.private:
                continue
            if ident == "type":
                ident = table.MODULE_TYPE[module.kind]
            rows.append(((ident, what, form, value), {"name": module.name, "module": module}))
    rows += [(row, {}) for row in table.END]
    return rows


def read_value(form, data):
    """(the record's value, None), or (None, why its data has the wrong form)."""
    sizes = {"u16": 2, "u32": 4, "reserved": 4, "version": 10}
    if form in sizes and len(data) != sizes[form]:
        return None, "%d bytes, not %d" % (len(data), sizes[form])
    if form == "u16":
        return struct.unpack("<H", data)[0], None
    if form in ("u32", "reserved"):
        return struct.unpack("<I", data)[0], None
    if form == "text":
        return data.decode("cp1252"), None
    if form == "utf16":
        if len(data) % 2:
            return None, "an odd number of bytes"
        return data.decode("utf-16-le"), None
    if form == "version":
        size, major, minor = struct.unpack("<IIH", data)
        return ((major, minor), None) if size == 4 else (None, "a size field of %d" % size)
    if form == "libid":
        size, = struct.unpack("<I", data[:4]) if len(data) >= 4 else (len(data),)
        if 4 + size + 6 != len(data):
            return None, "a libid's sizes that do not add up"
        return data[4:4 + size].decode("cp1252"), None
    raise ValueError(form)


def check_dir(records, project, modules):
    rows = expected_records(project, modules)
    for number, ((ident, what, form, value), names) in enumerate(rows):
        where = " of module %s" % names["name"] if "module" in names else ""
        if number >= len(records):
            fail("dir record %d: the stream ends where %s (0x%04X)%s belongs" %
                 (number + 1, what, ident, where))
            return
        have_id, data = records[number]
        if have_id != ident:
            fail("dir record %d: 0x%04X where %s (0x%04X)%s belongs" %
                 (number + 1, have_id, what, ident, where))
            return
        have, malformed = read_value(form, data)
        if malformed:
            fail("dir record %d, %s%s: %s" % (number + 1, what, where, malformed))
            return
        want = filled(value, **{k: v for k, v in names.items() if k != "module"})
        if want is None:
            good = True  # the format leaves the value free
        elif form == "libid":
            good = have.startswith("*\\G" + want + "#")
        elif isinstance(want, tuple):
            good = have in want
        else:
            good = have == want
        if not good:
            fail("dir record %d, %s%s: %r, not %r" % (number + 1, what, where, have, want))
            return
    if len(records) != len(rows):
        fail("the dir stream has %d records after its terminator" % (len(records) - len(rows)))
        return
    ok("the dir stream: all %d records of the table in their order, with their values" %
       len(rows))


def check_module_sources(cfb, records, modules):
    offsets, name = {}, None
    for ident, data in records:
        if ident == 0x0019:
            name = data.decode("cp1252")
        elif ident == 0x0031 and len(data) == 4:
            offsets[name] = struct.unpack("<I", data)[0]
    for module in modules:
        try:
            stream = cfb.stream("VBA/" + module.name)
            source = decompress(stream[offsets.get(module.name, 0):])
        except (FormatError, KeyError) as error:
            fail("module %s: its source cannot be read: %s" % (module.name, error))
            continue
        lines = source.split(b"\r\n")
        attributes = []
        while len(attributes) < len(lines) and lines[len(attributes)].startswith(b"Attribute "):
            attributes.append(lines[len(attributes)].decode("cp1252"))
        want = ["Attribute %s = %s" % (attribute, filled(value, name=module.name, **module.values))
                for attribute, value in table.ATTRIBUTES[module.kind]]
        code = b"\r\n".join(lines[len(attributes):])
        wrong = next((i for i, (a, b) in enumerate(zip(attributes, want)) if a != b), None)
        if wrong is None and len(attributes) != len(want):
            wrong = min(len(attributes), len(want))
        if wrong is not None:
            fail("module %s (%s), Attribute line %d: %r, Excel stores %r" %
                 (module.name, module.kind, wrong + 1,
                  attributes[wrong] if wrong < len(attributes) else "(none)",
                  want[wrong] if wrong < len(want) else "(none)"))
        elif code != module.code:
            fail("module %s: its code after the Attribute lines is not the source file's" %
                 module.name)
        else:
            ok("module %s (%s): the %d Attribute lines that Excel stores, then the source's code "
               "(%d bytes)" % (module.name, module.kind, len(want), len(code)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("project")
    parser.add_argument("--kind", choices=("workbook", "addin"), required=True)
    parser.add_argument("--document", action="append", default=[])
    parser.add_argument("--module", action="append", default=[])
    args = parser.parse_args()
    modules = []
    for document in args.document:
        name, kind = document.split("=")
        modules.append(Module(name, kind))
    modules += [source_module(path) for path in args.module]

    try:
        excel = ExcelFile(args.file)
        cfb = excel.project
        check_workbook_view(excel, args.kind)
        check_directory(cfb, modules)
        check_project_streams(cfb, modules)
        records = dir_records(decompress(cfb.stream("VBA/dir")))
        check_dir(records, args.project, modules)
        check_module_sources(cfb, records, modules)
    except (FormatError, KeyError, struct.error) as error:
        fail("%s cannot be read: %s" % (args.file, error))
    if problems:
        print("VERDICT: FAIL - %s: %d problem(s)" % (args.file, len(problems)))
        return 1
    print("VERDICT: PASS - %s" % args.file)
    return 0


if __name__ == "__main__":
    sys.exit(main())

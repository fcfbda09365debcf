"""Opens an Excel file of the distribution in LibreOffice and checks its VBA project.

usage: /usr/bin/python3 check_workbook.py FILE PROJECT --kind workbook|addin --module SOURCE...
                                         [--document NAME...] [--reference-sum MODULE.FUNCTION]
                                         [--instructions WORD...]

Each --module file (as the VBA editor exports it) must be a module of the
project PROJECT with the same source line for line, allowing only what
LibreOffice's import changes (below); each --document NAME a document module
with no code; and no other module may be there. --reference-sum runs that
function of the file's own module with several counts and compares its
result with the in-order sum of 1/1 .. 1/n computed here. --kind names the
package's main content type, which must be the macro-enabled workbook's or
add-in's, with the VBA project as the workbook's part; each --instructions
text must be in a cell of the first sheet's column A.

Every check prints a line, "ok ..." or "FAIL ...", naming the module and line
that is wrong; the last line is the verdict. Exit status 0 when all pass.
"""

import argparse
import os
import re
import shutil
import struct
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "libreoffice"))
from lo_session import LibreOffice  # noqa: E402

ADDIN_TYPE = "application/vnd.ms-excel.addin.macroEnabled.main+xml"
WORKBOOK_TYPE = "application/vnd.ms-excel.sheet.macroEnabled.main+xml"

# What LibreOffice 7.4 puts before a module's source, by the module's kind.
IMPORT_PREFIX = {
    "standard": ["Rem Attribute VBA_ModuleType=VBAModule", "Option VBASupport 1"],
    "class": ["Rem Attribute VBA_ModuleType=VBAClassModule", "Option VBASupport 1",
              "Option ClassModule"],
    "document": ["Rem Attribute VBA_ModuleType=VBADocumentModule", "Option VBASupport 1"],
}
# A Sub or Function line that LibreOffice cannot pair inside #If/#Else
# comes back behind this text; only such lines may.
UNMATCHED = "Rem removed unmatched Sub/End: "
PROCEDURE_LINE = re.compile(
    r"^(?:(?:Public|Private|Friend)\s+)?(?:Static\s+)?(?:Sub|Function|Property\s+(?:Get|Let|Set))\s"
    r"|^End\s+(?:Sub|Function|Property)\s*$")
ATTRIBUTE_LINE = re.compile(r'^Attribute VB_\w+ = ')

problems = []


def ok(text):
    print("ok    " + text)


def fail(text):
    problems.append(text)
    print("FAIL  " + text)


def exported_module(path):
    """(name, kind, code lines) of a module file as the VBA editor exports it."""
    with open(path, "rb") as f:
        text = f.read().decode("cp1252")
    lines = text.split("\r\n")
    kind = "standard"
    if lines and lines[0] == "VERSION 1.0 CLASS":
        kind = "class"
        lines = lines[lines.index("END") + 1:]
    match = re.match(r'^Attribute VB_Name = "(\w+)"$', lines[0] if lines else "")
    if not match:
        raise SystemExit("%s does not start with Attribute VB_Name" % path)
    # The import drops the Attribute lines that open the module.
    first_code = 0
    while first_code < len(lines) and ATTRIBUTE_LINE.match(lines[first_code]):
        first_code += 1
    return match.group(1), kind, lines[first_code:]


def trimmed(lines):
    while lines and lines[-1] == "":
        lines = lines[:-1]
    return lines


def compare(name, kind, expected, imported):
    """Line for line, after the prefix that the import adds."""
    actual = imported.replace("\r\n", "\n").split("\n")
    prefix = IMPORT_PREFIX[kind]
    if actual[:len(prefix)] != prefix:
        fail("module %s: LibreOffice's import does not start with %s but %r" %
             (name, " / ".join(prefix), actual[:len(prefix)]))
        return
    actual = trimmed(actual[len(prefix):])
    expected = trimmed(expected)
    if not actual and expected:
        fail("module %s: LibreOffice found no source in it (%d lines expected): its stream or "
             "its MODULEOFFSET is wrong" % (name, len(expected)))
        return
    for number, (want, got) in enumerate(zip(expected, actual), 1):
        if got == want:
            continue
        if got == UNMATCHED + want and PROCEDURE_LINE.match(want):
            continue
        fail("module %s, line %d of its code: expected %r, LibreOffice has %r" %
             (name, number, want, got))
        return
    if len(actual) != len(expected):
        fail("module %s: %d lines of code expected, LibreOffice has %d" %
             (name, len(expected), len(actual)))
        return
    ok("module %s: its %d lines of code are the source's" % (name, len(expected)))


def check_package(path, kind):
    """The main content type of `kind` and the VBA project as a part of the workbook."""
    with zipfile.ZipFile(path) as package:
        types = package.read("[Content_Types].xml").decode("utf-8")
        relations = package.read("xl/_rels/workbook.xml.rels").decode("utf-8")
        names = package.namelist()
        # Extra fields of each local header: only the Unix time (0x5455).
        with open(path, "rb") as raw:
            data = raw.read()
        for item in package.infolist():
            at = item.header_offset
            name_length, extra_length = struct.unpack("<HH", data[at + 26:at + 30])
            extra = data[at + 30 + name_length:at + 30 + name_length + extra_length]
            while len(extra) >= 4:
                tag, size = struct.unpack("<HH", extra[:4])
                if tag != 0x5455:
                    fail("%s: the entry %s has an extra field 0x%04X in its local header" %
                         (path, item.filename, tag))
                    return
                extra = extra[4 + size:]
            if item.is_dir():
                fail("%s: the package has a folder entry %s" % (path, item.filename))
                return
    want = ADDIN_TYPE if kind == "addin" else WORKBOOK_TYPE
    if ('PartName="/xl/workbook.xml" ContentType="%s"' % want) not in types:
        fail("%s: [Content_Types].xml does not give xl/workbook.xml the type %s" % (path, want))
    elif 'Extension="bin" ContentType="application/vnd.ms-office.vbaProject"' not in types:
        fail("%s: [Content_Types].xml has no type for the VBA project's .bin" % path)
    elif ('Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" '
          'Target="vbaProject.bin"') not in relations or "xl/vbaProject.bin" not in names:
        fail("%s: the workbook has no relationship to xl/vbaProject.bin" % path)
    else:
        ok("the package: %s, with xl/vbaProject.bin as its VBA project" % want)


def check_instructions(doc, words):
    sheet = doc.Sheets.getByIndex(0)
    texts = [sheet.getCellByPosition(0, row).String for row in range(60)]
    for word in words:
        if not any(word in text for text in texts):
            fail("the first sheet, %s, says nowhere in column A: %s" % (sheet.Name, word))
            return
    ok("the first sheet, %s, says: %s" % (sheet.Name, "; ".join(words)))


def openable_copy(path, folder):
    """The file itself, or for an add-in a copy that names the workbook content type.

    LibreOffice 7.4 does not open the add-in content type; the copy differs from
    the file in that one string of [Content_Types].xml and nothing else.
    """
    with zipfile.ZipFile(path) as package:
        types = package.read("[Content_Types].xml").decode("utf-8")
        if ADDIN_TYPE not in types:
            return path
        copy = os.path.join(folder, os.path.splitext(os.path.basename(path))[0] + ".xlsm")
        with zipfile.ZipFile(copy, "w", zipfile.ZIP_DEFLATED) as out:
            for item in package.infolist():
                data = package.read(item.filename)
                if item.filename == "[Content_Types].xml":
                    data = types.replace(ADDIN_TYPE, WORKBOOK_TYPE).encode("utf-8")
                out.writestr(item, data)
    ok("an add-in: opened as a copy whose [Content_Types].xml names the workbook content type")
    return copy


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("project")
    parser.add_argument("--module", action="append", default=[])
    parser.add_argument("--document", action="append", default=[])
    parser.add_argument("--reference-sum")
    parser.add_argument("--kind", choices=("workbook", "addin"), required=True)
    parser.add_argument("--instructions", action="append", default=[])
    args = parser.parse_args()
    check_package(args.file, args.kind)

    expected = {}
    for path in args.module:
        name, kind, code = exported_module(path)
        expected[name] = (kind, code)
    for name in args.document:
        expected[name] = ("document", [])

    folder = tempfile.mkdtemp(prefix="dblbridge-check-workbook-")
    try:
        # One file opened and a few functions run: seconds on an idle
        # machine, 120 s leaves room for a loaded one.
        with LibreOffice(timeout=120) as office:
            try:
                doc = office.open(openable_copy(args.file, folder))
            except Exception as error:
                fail("LibreOffice could not open %s: %s" % (args.file, error))
                doc = None
            if doc is not None:
                check_document(office, doc, args, expected)
                if args.instructions:
                    check_instructions(doc, args.instructions)
                doc.close(True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    if problems:
        print("VERDICT: FAIL - %s: %d problem(s)" % (args.file, len(problems)))
        return 1
    print("VERDICT: PASS - %s" % args.file)
    return 0


def check_document(office, doc, args, expected):
    libraries = office.basic_modules(doc)
    if args.project not in libraries:
        fail("no Basic library %s (the VBA project's name); LibreOffice has %s" %
             (args.project, sorted(libraries)))
        return
    found = libraries[args.project]
    for name, (kind, code) in expected.items():
        if name not in found:
            fail("module %s: not in the project %s (LibreOffice found %s)" %
                 (name, args.project, sorted(found)))
        else:
            compare(name, kind, code, found[name])
    for name in sorted(set(found) - set(expected)):
        fail("module %s: in the project but not expected" % name)
    if args.reference_sum:
        if args.reference_sum.split(".")[0] in found:
            run_reference_sum(office, doc, args.project, args.reference_sum, expected)
        else:
            fail("%s: its module is not in the project" % args.reference_sum)


def run_reference_sum(office, doc, project, procedure, expected):
    # LibreOffice Basic has no AddressOf: a module that uses it does not
    # compile there, and then nothing of its library runs. Those modules
    # are taken out of the opened copy in memory (it is never saved).
    library = doc.BasicLibraries.getByName(project)
    module = procedure.split(".")[0]
    for name, (kind, code) in expected.items():
        if name != module and any(re.search(r"\bAddressOf\b", line.split("'")[0]) for line in code):
            library.removeByName(name)
    for count in (1, 10, 1000, 100000):
        want = 0.0
        for k in range(1, count + 1):
            want += 1.0 / k
        got = office.run(doc, "%s.%s" % (project, procedure), count)
        if got != want:
            fail("%s(%d) ran in LibreOffice and gave %r, not %r" % (procedure, count, got, want))
            return
    ok("%s ran from the file in LibreOffice: the in-order sums of 1/k for 1, 10, 1000 and "
       "100000 elements" % procedure)


if __name__ == "__main__":
    sys.exit(main())

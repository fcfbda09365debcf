"""Runs the decisions of vba/DblBridge.bas in LibreOffice's VBA mode.

Every row of ROWS sets up Windows as the module sees it (files, modules
loaded by other projects, memory regions), the host (what Application.Caller
gives, which workbook is active), runs steps against a fresh copy of the
module, and compares what the last step gives (its error number and words)
and what Windows was left with (open handles, the thread's error mode, the
system dialogs, calls into the library, references held) with the row.

    /usr/bin/python3 module_decisions.py [--mutants [--record FILE]]

The rows run for 64-bit Office (with the Mac rows, which keep the Mac
branch), then for 32-bit Office, whose branches take the module from x86.

--mutants runs the rows (64-bit Office) against copies of the module each broken in one
decision, and fails unless every copy fails at least one row. A copy is
judged by its first failing row; with --record, the row that caught each copy
is kept in FILE and tried first the next time. The copies are shared among a
few LibreOffice sessions that run side by side, each with its own profile.
"""

import argparse
import json
import os
import queue
import subprocess
import sys
import threading

# Nothing is written into the source tree while the test runs.
sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "libreoffice"))
sys.path.insert(0, HERE)

import module_text  # noqa: E402
from lo_session import LibreOffice  # noqa: E402

# Err.Number of a DblBridgeError: vbObjectError (-2147221504, as VBA
# defines it) plus the value's offset, as docs/vba.md lists them.
def dbl(offset):
    return -2147221504 + offset


FILE_MISSING, NOT_LOADED, NO_PROCEDURE, WEB_FOLDER = dbl(513), dbl(516), dbl(518), dbl(521)
COUNT_TOO_LARGE, TOO_MANY_DIMENSIONS = dbl(517), dbl(519)
LOAD_FAILED, DEPENDENCY_MISSING, CALLED_FROM_CELL = dbl(515), dbl(522), dbl(523)
OTHER_MODULE, PATH_TOO_LONG = dbl(524), dbl(525)
NOT_FULL_PATH, UNREADABLE, FILE_WITHOUT_MACROS = dbl(526), dbl(527), dbl(528)
NOT_EXECUTABLE, MAC, NOT_THIS_PROJECTS = dbl(529), dbl(530), dbl(531)

MODULE_A = r"C:\Tools\db\x64\dblbridge.dll"
MODULE_B = r"C:\Tools\db-2\x64\dblbridge.dll"
COPY_OF_A = r"D:\Copies\db\x64\dblbridge.dll"


# The error mode bits that keep Windows' dialogs away: a file's dialog is
# the one whose bit must be set, or loading it shows a dialog.
SEM_FAILCRITICALERRORS, SEM_NOOPENFILEERRORBOX = 0x1, 0x8000


def file(path, identity=1, size=100, first=77, open_error=0, held=False, info_error=0,
         load_error=0, dialog=0, attributes_error=0, volume=1234, index_high=0):
    """A file as Windows has it: identity is the low part of its file index;
    each error is what Windows says to that request for it."""
    return (path, identity, size, first, open_error, held, info_error, load_error, dialog,
            attributes_error, volume, index_high)


A = file(MODULE_A, identity=1, first=77)
B = file(MODULE_B, identity=2, first=78)
A_COPY = file(COPY_OF_A, identity=3, first=77)

MEM_COMMIT, MEM_RESERVE = 0x1000, 0x2000
EXECUTABLE = 0x500000


def region(protect, state=MEM_COMMIT):
    return (EXECUTABLE - 0x1000, 0x10000, state, protect)


def row(name, steps, expect=None, words=(), files=(A,), elsewhere=(), caller="Error",
        active="own", regions=(), native="", loaded=None, kernel=None, mac=False, read_raises=0,
        result=None, shapes=(), caller_name="Button 1", sheet="sheet", loads=None, mode=0,
        no_error_mode=False, elements=None):
    return dict(name=name, steps=steps, expect=expect, words=words, files=files,
                elsewhere=elsewhere, caller=caller, active=active, regions=regions,
                native=native, loaded=loaded, kernel=kernel, mac=mac, read_raises=read_raises,
                result=result, shapes=shapes, caller_name=caller_name, sheet=sheet, loads=loads,
                mode=mode, no_error_mode=no_error_mode, elements=elements)


LOAD_A = ("load", r"C:\Tools\db")


# A shape's macro text (OnAction) as Excel keeps it: a macro of another
# project named with its file, arguments after it.
XLAM_LOAD = "'DblBridge.xlam'!DblBridgeLoad \"\\\\host\\share\""
USER_MACRO = "'Book.xlsm'!RunImport"


def shape_row(name, shapes, active="macros", steps=(LOAD_A,), refused=None, **more):
    """A shape (Caller a String) on the active sheet; refused names the module's
    procedure that the refusal must say was named, None when the call goes on."""
    if refused is None:
        return row(name, list(steps), caller="String", active=active, shapes=shapes,
                   result=more.pop("result", MODULE_A if steps == (LOAD_A,) else None), **more)
    return row(name, list(steps), FILE_WITHOUT_MACROS,
               ['"Button 1"', "names " + refused, "not this project's own",
                "macros Office disabled"],
               caller="String", active=active, shapes=shapes, loaded="", native="", **more)


BUFFER = 5000000  # where a procedure of the callback operations was given its buffer


def array_row(procedure, shape, count, expect):
    """A row that hands an array of shape with count to procedure; expect is
    the first element's value that the call is given, or the error."""
    steps = ([LOAD_A] if procedure in ("receive", "deliver") else []) + \
        [("array", (procedure, shape, count, BUFFER))]
    bounds = shape.replace(":", " To ").replace(",", ", ")
    name = "%s: values(%s) with %d element(s)" % (procedure, bounds, count)
    if expect in (COUNT_TOO_LARGE, TOO_MANY_DIMENSIONS):
        words = ["is larger than the array, which has 9 elements"] \
            if expect == COUNT_TOO_LARGE else ["The array has 3 dimensions"]
        return row(name + " is refused", steps, expect, words, elements="")
    given = {"receive": "receive(%d,%d);" % (expect, count),
             "deliver": "deliver(%d,%d);" % (expect, count),
             "read-buffer": "copy(%d<-%d,%d);" % (expect, BUFFER, 8 * count),
             "write-buffer": "copy(%d<-%d,%d);" % (BUFFER, expect, 8 * count)}[procedure]
    return row(name + " starts at its first element", steps, elements=given,
               native={"receive": "receiveVBA;", "deliver": "deliverVBA;"}.get(
                   procedure, "RtlMoveMemory;"))


ROWS = [
    # The folder: a full path only, resolved once, and that file loaded.
    row("a full path from a drive loads that file", [LOAD_A], result=MODULE_A,
        loaded=MODULE_A + "*1;"),
    row("a network share's full path loads", [("load", r"\\server\share\db")],
        files=(file(r"\\server\share\db\x64\dblbridge.dll"),),
        result=r"\\server\share\db\x64\dblbridge.dll"),
    row("forward slashes are backslashes", [("load", "C:/Tools/db/")], result=MODULE_A),
    row("dots are resolved once, and that path loaded", [("load", r"C:\Tools\other\..\db")],
        result=MODULE_A, loaded=MODULE_A + "*1;"),
    row("a relative folder is refused, not searched for",
        [("load", "db")], NOT_FULL_PATH, ['"db" is not a full path'],
        files=(A, file(r"C:\Users\someone\Documents\db\x64\dblbridge.dll"),
               file(r"C:\Program Files\Microsoft Office\root\Office16\dblbridge.dll")),
        loaded="", kernel=0),
    row("a folder relative to a drive's current folder is refused", [("load", r"C:Tools\db")],
        NOT_FULL_PATH, ["not a full path"], loaded="", kernel=0),
    row("a folder from the current drive's root is refused", [("load", r"\Tools\db")],
        NOT_FULL_PATH, ["not a full path"], loaded="", kernel=0),
    row("a device path with a drive is refused", [("load", "\\\\?\\C:\\Tools\\db")],
        NOT_FULL_PATH, ["not a full path"], loaded="", kernel=0),
    row("a device path to a share is refused", [("load", "\\\\?\\UNC\\server\\share\\db")],
        NOT_FULL_PATH, ["not a full path"], loaded="", kernel=0),
    row("a path in the device namespace is refused", [("load", "\\\\.\\GLOBALROOT\\Device\\db")],
        NOT_FULL_PATH, ["not a full path"], loaded="", kernel=0),
    row("a server without a share is refused", [("load", r"\\server")], NOT_FULL_PATH,
        ["not a full path"], loaded="", kernel=0),
    row("a stream name after the drive is refused", [("load", r"C:\Tools\db:hidden")],
        NOT_FULL_PATH, ["not a full path"], loaded="", kernel=0),
    row("a web address is refused", [("load", "https://contoso.sharepoint.com/db")], WEB_FOLDER,
        ["is a web address"], loaded="", kernel=0),
    row("a web address in capitals is refused, named as given",
        [("load", "HTTPS://CONTOSO.SHAREPOINT.COM/db")], WEB_FOLDER,
        ["HTTPS://CONTOSO.SHAREPOINT.COM/db is a web address"], loaded="", kernel=0),
    row("an http address is refused too", [("load", "http://intranet/db")], WEB_FOLDER,
        ["is a web address"], loaded="", kernel=0),
    row("a path of MAX_PATH characters is too long, not missing, and not loaded",
        [("load", "C:\\" + "d" * 239)], PATH_TOO_LONG,
        ["is 260 characters long", "fewer than 260 characters", "shorter path"], loaded="",
        loads=0),
    row("a path one character shorter is missing", [("load", "C:\\" + "d" * 238)],
        FILE_MISSING, ["does not exist"], loaded=""),
    row("a long path that only the loader finds too long is too long",
        [("load", "C:\\" + "e" * 250)], PATH_TOO_LONG, ["shorter path"],
        files=(file("C:\\" + "e" * 250 + r"\x64\dblbridge.dll", load_error=206),), loaded=""),
    row("a path the loader cannot find is missing", [LOAD_A], FILE_MISSING,
        [MODULE_A + " does not exist"], files=(file(MODULE_A, load_error=3),), loaded=""),
    row("126 for a file that is there names a module that it needs", [LOAD_A],
        DEPENDENCY_MISSING, [MODULE_A + " is there", "a module that it needs"],
        files=(file(MODULE_A, load_error=126),), loaded=""),
    row("126 for a file that could not be looked at is a missing file", [LOAD_A], FILE_MISSING,
        [MODULE_A + " does not exist"], files=(file(MODULE_A, attributes_error=5, load_error=126),),
        loaded=""),
    row("a folder without the module says where it looked", [("load", r"C:\Tools\none")],
        FILE_MISSING, [r"C:\Tools\none\x64\dblbridge.dll does not exist"], loaded="", loads=0),
    row("an empty folder is refused in words", [("load", "")], FILE_MISSING,
        ["needs the folder that holds the x86 and x64 subfolders"], loaded="", kernel=0),
    row("a file the loader says is not there is missing", [LOAD_A], FILE_MISSING,
        [MODULE_A + " does not exist"], files=(file(MODULE_A, load_error=2),), loaded=""),

    # A module loaded already: the same file, or the same bytes, or refused.
    row("another project loaded the same file, named in another case",
        [("load", r"c:\TOOLS\db")], result=MODULE_A, elsewhere=(MODULE_A,),
        loaded=MODULE_A + "*2;"),
    row("another project loaded a copy with the same bytes", [("load", r"D:\Copies\db")],
        files=(A, A_COPY), elsewhere=(MODULE_A,), result=MODULE_A, loaded=MODULE_A + "*2;"),
    row("another project loaded another release", [("load", r"C:\Tools\db-2")], OTHER_MODULE,
        ["by another project", MODULE_A, MODULE_B + " is a different file", "one shared folder"],
        files=(A, B), elsewhere=(MODULE_A,), loaded=MODULE_A + "*1;", loads=0),
    row("a copy that starts with the same bytes but is longer is another file",
        [("load", r"D:\Copies\db")], OTHER_MODULE, [COPY_OF_A + " is a different file"],
        files=(A, file(COPY_OF_A, identity=3, size=200, first=77)), elsewhere=(MODULE_A,),
        loaded=MODULE_A + "*1;"),
    row("the same file index on another volume is another file", [("load", r"D:\Copies\db")],
        OTHER_MODULE, [COPY_OF_A + " is a different file"],
        files=(A, file(COPY_OF_A, identity=1, first=78, volume=5678)), elsewhere=(MODULE_A,)),
    row("the same low file index with another high part is another file",
        [("load", r"D:\Copies\db")], OTHER_MODULE, [COPY_OF_A + " is a different file"],
        files=(A, file(COPY_OF_A, identity=1, first=78, index_high=1)), elsewhere=(MODULE_A,)),
    row("a file index that two files share (ReFS) with other sizes is not the same file",
        [("load", r"C:\Tools\db-2")], OTHER_MODULE, [MODULE_B + " is a different file"],
        files=(A, file(MODULE_B, identity=1, size=200, first=78)), elsewhere=(MODULE_A,)),
    row("a sync client holds the loaded file open for writing", [("load", r"D:\Copies\db")],
        files=(file(MODULE_A, identity=1, first=77, held=True), A_COPY), elsewhere=(MODULE_A,),
        result=MODULE_A),
    row("this folder's file cannot be opened: the Windows error in words",
        [("load", r"D:\Copies\db")], UNREADABLE,
        [COPY_OF_A + " could not be read", "Windows error 5: Access is denied)"],
        files=(A, file(COPY_OF_A, identity=3, open_error=5)), elsewhere=(MODULE_A,),
        loaded=MODULE_A + "*1;"),
    row("the loaded file's identity cannot be read", [("load", r"D:\Copies\db")], UNREADABLE,
        [MODULE_A + " could not be read",
         "Windows error 1117: The request could not be performed because of an I/O device error)"],
        files=(file(MODULE_A, info_error=1117), A_COPY), elsewhere=(MODULE_A,)),
    row("a VBA error while reading closes the handle", [("load", r"D:\Copies\db")], UNREADABLE,
        ["could not be read", "VBA error 7"], files=(A, A_COPY), elsewhere=(MODULE_A,),
        read_raises=1),
    row("this project loaded one release, then asks for another",
        [LOAD_A, ("load", r"C:\Tools\db-2")], OTHER_MODULE,
        ["This project loaded " + MODULE_A, MODULE_B + " is a different file"], files=(A, B),
        loaded=MODULE_A + "*1;"),
    row("loading the same folder again keeps one reference", [LOAD_A, LOAD_A], result=MODULE_A,
        loaded=MODULE_A + "*1;"),
    row("DblBridgeUnload gives the reference back", [LOAD_A, ("unload", None)], loaded=""),

    # The wrappers run only on the module this project accepted.
    row("nothing loaded: the wrapper says to load first", [("receive", None)], NOT_LOADED,
        ["is not loaded"], loaded=""),
    row("another project's module is not this project's", [("receive", None)], NOT_THIS_PROJECTS,
        [MODULE_A + " is loaded", "has not accepted it"], elsewhere=(MODULE_A,)),
    row("a trigger on another project's module calls nothing", [("trigger", EXECUTABLE)],
        NOT_THIS_PROJECTS, ["has not accepted it"], elsewhere=(MODULE_A,),
        regions=(region(0x20),)),
    row("after a Reset the wrappers wait for DblBridgeLoad", [LOAD_A, ("reset", None),
                                                              ("receive", None)],
        NOT_THIS_PROJECTS, ["Reset or End"]),
    row("after a Reset the same folder is taken again", [LOAD_A, ("reset", None), LOAD_A,
                                                         ("receive", None)],
        result="7", native="receiveVBA;", loaded=MODULE_A + "*2;"),
    row("after a Reset another folder names this project's Reset too",
        [LOAD_A, ("reset", None), ("load", r"C:\Tools\db-2")], OTHER_MODULE,
        ["before a Reset or End", MODULE_A], files=(A, B)),
    row("the accepted module runs the wrapper", [LOAD_A, ("receive", None)], result="7",
        native="receiveVBA;"),

    # The loader's dialogs.
    row("an empty removable drive shows no dialog and the mode comes back",
        [("load", r"E:\db")], LOAD_FAILED, ["Windows error 21: The device is not ready)"],
        files=(file(r"E:\db\x64\dblbridge.dll", load_error=21, dialog=SEM_FAILCRITICALERRORS),),
        loaded=""),
    row("the mode that Office had comes back", [LOAD_A], result=MODULE_A, mode=0x4,
        loaded=MODULE_A + "*1;"),
    row("a Windows without SetThreadErrorMode loads all the same", [LOAD_A], result=MODULE_A,
        no_error_mode=True, loaded=MODULE_A + "*1;"),
    row("a file Windows may not open shows no message box and the mode comes back", [LOAD_A],
        LOAD_FAILED, ["Windows could not load " + MODULE_A, "Windows error 5: Access is denied)"],
        files=(file(MODULE_A, load_error=5, dialog=SEM_NOOPENFILEERRORBOX),), loaded=""),

    # The guard: who called.
    row("VBA code (an error value) loads", [LOAD_A], caller="Error", result=MODULE_A),
    row("a shape of the project's own file loads", [LOAD_A], caller="String", active="own",
        result=MODULE_A),
    row("a shape of another file with macros loads", [LOAD_A], caller="String",
        active="macros", result=MODULE_A),
    row("a shape of a file without macros loads nothing", [LOAD_A], FILE_WITHOUT_MACROS,
        ["file without macros"], caller="String", active="none", loaded="", kernel=0),
    row("a shape where Excel has no HasVBProject loads", [LOAD_A], caller="String", active="old",
        result=MODULE_A),
    row("a shape where asking for the project fails loads nothing", [LOAD_A],
        FILE_WITHOUT_MACROS, ["file without macros"], caller="String", active="broken",
        loaded=""),
    row("a shape with no active workbook loads nothing", [LOAD_A], FILE_WITHOUT_MACROS, [],
        caller="String", active="nothing", loaded=""),
    row("a formula is refused", [LOAD_A], CALLED_FROM_CELL, ["Application.Caller is of type Range"],
        caller="Range", loaded="", kernel=0),
    row("a formula's DblBridgeTriggerWrite is refused before anything else",
        [("trigger", EXECUTABLE)], CALLED_FROM_CELL, ["DblBridgeTriggerWrite runs from VBA code"],
        caller="Range", regions=(region(0x20),), native="", kernel=0),
    row("a formula's DblBridgeTriggerRead is refused before anything else",
        [("trigger-read", EXECUTABLE)], CALLED_FROM_CELL, ["DblBridgeTriggerRead runs from VBA code"],
        caller="Range", regions=(region(0x20),), native="", kernel=0),
    row("an old menu's array is refused", [LOAD_A], CALLED_FROM_CELL,
        ["Application.Caller is of type Variant()"], caller="Variant()", loaded=""),
    row("an Empty caller is refused in plain words", [LOAD_A], CALLED_FROM_CELL,
        ["Application.Caller is of type Empty"], caller="Empty", loaded=""),
    row("a host without Caller loads", [LOAD_A], caller="raise:438", result=MODULE_A),
    row("another error asking for Caller is refused", [LOAD_A], CALLED_FROM_CELL,
        ["asking for Application.Caller gave error 1004"], caller="raise:1004", loaded=""),
    # An object (a Shape, a ChartObject, a Name) is an Object to LibreOffice.
    *[row("a caller of type %s is refused" % kind, [LOAD_A], CALLED_FROM_CELL,
          ["Application.Caller is of type " + kind], caller=given, loaded="", kernel=0)
      for given, kind in (("Double", "Double"), ("Nothing", "Nothing"), ("String()", "String()"),
                          ("Boolean", "Boolean"), ("StandInWorkbook", "Object"))],
    *[row("error %d asking for Caller is refused" % number, [LOAD_A], CALLED_FROM_CELL,
          ["asking for Application.Caller gave error %d" % number], caller="raise:%d" % number,
          loaded="", kernel=0)
      for number in (91, 13, 5, 424)],

    # The guard: the text of the shape that called. A file whose macros are
    # disabled still has a project, but cannot run a macro of its own.
    shape_row("a shape of a file with macros that names DblBridgeLoad itself loads nothing",
              (("Button 1", XLAM_LOAD),), refused="DblBridgeLoad", kernel=0),
    shape_row("the same shape in the project's own file loads", (("Button 1", XLAM_LOAD),),
              active="own"),
    shape_row("a shape that names a macro of the file's own loads",
              (("Button 1", USER_MACRO), ("Button 2", XLAM_LOAD))),
    shape_row("the name after a file and module, with a trigger's arguments",
              (("Button 1", "'Book.xlsm'!DblBridge.DblBridgeTriggerWrite 1, 2"),),
              steps=(("trigger", EXECUTABLE),), refused="DblBridgeTriggerWrite",
              regions=(region(0x20),)),
    shape_row("the name in another case, the whole text quoted",
              (("Button 1", "'dblbridge.xlam!dblbridgeload \"C:\\Tools\\db\"'"),),
              refused="DblBridgeLoad"),
    shape_row("the name in a user macro's argument counts",
              (("Button 1", "'Book.xlsm'!RunLater \"DblBridgeLoad\""),), refused="DblBridgeLoad"),
    shape_row("a longer name that starts with DblBridgeLoad is another macro",
              (("Button 1", "'Book.xlsm'!DblBridgeLoadSettings"),)),
    shape_row("a longer name that ends with DblBridgeLoad is another macro",
              (("Button 1", "'Book.xlsm'!MyDblBridgeLoad 1"),)),
    shape_row("every shape of the caller's name is read",
              (("Button 1", USER_MACRO), ("Button 1", XLAM_LOAD)), refused="DblBridgeLoad"),
    shape_row("a shape inside a group is read",
              (("Group 3", "group", 0), ("Button 2", USER_MACRO, 1), ("Button 1", XLAM_LOAD, 1)),
              refused="DblBridgeLoad"),
    shape_row("a shape drawn inside a chart is read",
              (("Chart 4", "chart", 0), ("Button 1", XLAM_LOAD, 1)), refused="DblBridgeLoad"),
    shape_row("a shape's name is matched in any case",
              (("BUTTON 1", XLAM_LOAD),), refused="DblBridgeLoad"),
    shape_row("Auto_Open (the document's name, no such shape) of a file with macros loads",
              (("Button 1", XLAM_LOAD),), caller_name="Book2.xlsm"),
    row("Auto_Open of a file without macros loads nothing", [LOAD_A], FILE_WITHOUT_MACROS,
        ["file without macros"], caller="String", active="none", caller_name="Book2.xlsm",
        shapes=(("Button 1", USER_MACRO),), loaded=""),
    shape_row("no active sheet: the file with macros decides", (("Button 1", XLAM_LOAD),),
              sheet="raise:91"),
    shape_row("a sheet without Shapes: the file with macros decides", (("Button 1", XLAM_LOAD),),
              sheet="no-shapes"),
    shape_row("a macro text that cannot be read: the file with macros decides",
              (("Button 1", "raise:1004"),)),
    row("a shape naming a user macro in a file without macros loads nothing", [LOAD_A],
        FILE_WITHOUT_MACROS, ["file without macros"], caller="String", active="none",
        shapes=(("Button 1", USER_MACRO),), loaded="", kernel=0),
    row("a shape of a file without macros triggers nothing",
        [("trigger", EXECUTABLE)], FILE_WITHOUT_MACROS, [], caller="String", active="none",
        regions=(region(0x20),), native=""),

    # The address a trigger calls.
    row("an address in executable, readable memory is called", [LOAD_A, ("trigger", EXECUTABLE)],
        result="10", regions=(region(0x20),), native="trigger_writeVBA(%d);" % EXECUTABLE),
    row("executable and writable memory is called", [LOAD_A, ("trigger", EXECUTABLE)],
        result="10", regions=(region(0x40),), native="trigger_writeVBA(%d);" % EXECUTABLE),
    row("execute-only memory is called", [LOAD_A, ("trigger", EXECUTABLE)], result="10",
        regions=(region(0x10),), native="trigger_writeVBA(%d);" % EXECUTABLE),
    row("executable copy-on-write memory is called", [LOAD_A, ("trigger", EXECUTABLE)],
        result="10", regions=(region(0x80),), native="trigger_writeVBA(%d);" % EXECUTABLE),
    row("executable memory with the no-cache modifier is called",
        [LOAD_A, ("trigger", EXECUTABLE)], result="10", regions=(region(0x220),),
        native="trigger_writeVBA(%d);" % EXECUTABLE),
    row("read-write memory is not called", [LOAD_A, ("trigger", EXECUTABLE)], NOT_EXECUTABLE,
        ["not in executable memory"], regions=(region(0x04),), native=""),
    row("a guard page is not called", [LOAD_A, ("trigger", EXECUTABLE)], NOT_EXECUTABLE,
        ["not in executable memory"], regions=(region(0x120),), native=""),
    row("reserved memory is not called", [LOAD_A, ("trigger", EXECUTABLE)], NOT_EXECUTABLE,
        ["not in executable memory"], regions=(region(0x20, MEM_RESERVE),), native=""),
    row("free memory is not called", [LOAD_A, ("trigger", 1234)], NOT_EXECUTABLE,
        ["address 1234 is not in executable memory"], regions=(region(0x20),), native=""),
    row("trigger_readVBA is held to the same rule", [LOAD_A, ("trigger-read", EXECUTABLE)],
        NOT_EXECUTABLE, ["not in executable memory"], regions=(region(0x02),), native=""),
    row("address 0 is no procedure", [LOAD_A, ("trigger", 0)], NO_PROCEDURE, ["No procedure"],
        native=""),

    # Arrays: one or two dimensions, handed on from the first element in
    # memory order (values(2, 1) of values(2 To 4, 1 To 3), which the driver
    # fills with 201), all their elements counted; a buffer helper copies the
    # way its name says (CopyMemory takes the destination first).
    *[array_row(procedure, shape, count, expect)
      for procedure in ("receive", "deliver", "read-buffer", "write-buffer")
      for shape, count, expect in (("3:6", 4, 3), ("2:4,1:3", 9, 201),
                                   ("2:4,1:3", 10, COUNT_TOO_LARGE),
                                   ("1:2,1:2,1:2", 1, TOO_MANY_DIMENSIONS))],

    # Office for Mac: refused before any call into Windows.
    row("Office for Mac: DblBridgeLoad", [LOAD_A], MAC, ["Office for Mac"], mac=True, kernel=0),
    row("Office for Mac: a formula's DblBridgeLoad meets the guard first", [LOAD_A],
        CALLED_FROM_CELL, ["Application.Caller is of type Range"], caller="Range", mac=True,
        kernel=0),
    row("Office for Mac: a wrapper", [("receive", None)], MAC, ["Office for Mac"], mac=True,
        kernel=0),
    row("Office for Mac: a buffer helper", [("read-buffer", EXECUTABLE)], MAC, ["Office for Mac"],
        mac=True, kernel=0),
]

WEB_TEST = r'If LCase$(Left$(libraryFolder, 7)) = "http:\\" Or LCase$(Left$(libraryFolder, 8)) = "https:\\" Then'

MUTANTS = [
    ("relative folders accepted",
     "    If Not IsFullPath(libraryFolder) Then RaiseNotFullPath givenFolder\n", "\n"),
    ("device paths accepted", 'If serverName = "?" Or serverName = "." Then Exit Function',
     "If False Then Exit Function"),
    ("files opened without sharing writes",
     "FILE_SHARE_READ Or FILE_SHARE_WRITE Or FILE_SHARE_DELETE",
     "FILE_SHARE_READ Or FILE_SHARE_DELETE"),
    ("the handler leaves the handle open",
     "    KernelCloseHandle fileHandle\n    On Error GoTo 0\n    RaiseUnreadable filePath, failureText",
     "    On Error GoTo 0\n    RaiseUnreadable filePath, failureText"),
    ("a shape of any file passes the guard",
     "If ActiveFileRunsMacros(hostApplication) Then Exit Sub", "Exit Sub"),
    ("a shape naming the module let through",
     "            RefuseShapeNamingModule hostApplication, procName\n", ""),
    ("the own file's shapes refused too", "    If ownFile Then Exit Sub\n", ""),
    ("the character after a name not looked at", "If Not wordBefore And Not wordAfter Then",
     "If Not wordBefore Then"),
    ("the character before a name not looked at", "If Not wordBefore And Not wordAfter Then",
     "If Not wordAfter Then"),
    ("the macro text read in one case",
     "foundAt = InStr(1, actionText, procedureNames(nameIndex), vbTextCompare)",
     "foundAt = InStr(1, actionText, procedureNames(nameIndex), vbBinaryCompare)"),
    ("DblBridgeTriggerWrite left out of the names", "DblBridgeDeliver DblBridgeTriggerWrite ",
     "DblBridgeDeliver "),
    ("only the first shape of the name read",
     "        If Len(namedProcedure) > 0 Then Exit For\n    Next shapeIndex",
     "        If StrComp(candidateName, shapeName, vbTextCompare) = 0 Then Exit For\n    Next shapeIndex"),
    ("any shape's text taken for the caller's",
     "If StrComp(candidateName, shapeName, vbTextCompare) = 0 Then", "If True Then"),
    ("group items not read", "ShapeTextNamingModule(sheetShapes, shapeName, 1)",
     "ShapeTextNamingModule(sheetShapes, shapeName, 0)"),
    ("charts not read", "Set innerShapes = someShape.Chart.Shapes", "Set innerShapes = Nothing"),
    ("shape names matched in one case",
     "If StrComp(candidateName, shapeName, vbTextCompare) = 0 Then",
     "If StrComp(candidateName, shapeName, vbBinaryCompare) = 0 Then"),
    ("a missing HasVBProject taken as no project",
     "    Case VBA_NO_SUCH_MEMBER\n        ActiveFileRunsMacros = True",
     "    Case VBA_NO_SUCH_MEMBER\n        ActiveFileRunsMacros = False"),
    ("guard pages called",
     "If regionInfo.regionState = MEM_COMMIT And (regionInfo.regionProtect And PAGE_GUARD) = 0 Then",
     "If regionInfo.regionState = MEM_COMMIT Then"),
    ("reserved memory called",
     "If regionInfo.regionState = MEM_COMMIT And (regionInfo.regionProtect And PAGE_GUARD) = 0 Then",
     "If (regionInfo.regionProtect And PAGE_GUARD) = 0 Then"),
    ("any loaded module accepted", "    If mModule = 0 Or loadedModule <> mModule Then",
     "    If False Then"),
    ("a file taken as the same by its index alone",
     "If firstIdentity = secondIdentity And firstSize = secondSize Then",
     "If firstIdentity = secondIdentity Then"),
    ("the error mode not given back",
     "    If modeSet Then KernelSetThreadErrorMode previousMode, unusedMode\n", "\n"),
    ("no error mode around the load",
     "    modeSet = (KernelSetThreadErrorMode(SEM_FAILCRITICALERRORS Or SEM_NOOPENFILEERRORBOX, previousMode) <> 0)",
     "    modeSet = False"),
    ("this project's load called another's",
     "RaiseOtherModule modulePath, loadedPath, (loadedModule = mModule)",
     "RaiseOtherModule modulePath, loadedPath, False"),
    ("the old wording of the caller", '"Application.Caller is of type "',
     '"Application.Caller is a "'),
    ("no Mac check", "Private Sub RefuseMac(ByVal procName As String)\n#If Mac Then",
     "Private Sub RefuseMac(ByVal procName As String)\n#If Not VBA7 Then"),
    ("Windows' words dropped", 'WindowsErrorText = "Windows error " & windowsError & ": " & wordsText',
     'WindowsErrorText = "Windows error " & windowsError'),
    # The folder as given: web addresses, slashes.
    ("web addresses not refused", WEB_TEST, "If False Then"),
    ("web addresses matched in one case", WEB_TEST, WEB_TEST.replace("LCase$(", "(")),
    ("http addresses not refused", WEB_TEST,
     r'If LCase$(Left$(libraryFolder, 8)) = "https:\\" Then'),
    ("web addresses looked for before the slashes are backslashes", WEB_TEST,
     WEB_TEST.replace("libraryFolder", "givenFolder")),
    ("slashes kept", '    libraryFolder = Replace$(libraryFolder, "/", "\\")\n', ""),
    ("the full-path test given the folder with its slashes",
     "If Not IsFullPath(libraryFolder) Then", "If Not IsFullPath(givenFolder) Then"),
    ("the path built from the folder with its slashes",
     "modulePath = ResolvedPath(libraryFolder & ", "modulePath = ResolvedPath(givenFolder & "),

    # Paths that Windows says are not there, or too long.
    ("MAX_PATH characters taken as short enough", "If Len(modulePath) >= MAX_PATH Then",
     "If Len(modulePath) > MAX_PATH Then"),
    ("MAX_PATH off by one", "Private Const MAX_PATH As Long = 260",
     "Private Const MAX_PATH As Long = 261"),
    ("ERROR_FILENAME_EXCED_RANGE misnumbered", "Private Const ERROR_FILENAME_EXCED_RANGE As Long = 206",
     "Private Const ERROR_FILENAME_EXCED_RANGE As Long = 208"),
    ("206 from the look goes on to the load",
     "        Case ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE\n"
     "            RaiseNotFound modulePath\n        End Select\n    ElseIf",
     "        Case ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND\n"
     "            RaiseNotFound modulePath\n        End Select\n    ElseIf"),
    ("the look's missing path raised as missing whatever its length",
     "            RaiseNotFound modulePath\n        End Select\n    ElseIf",
     '            Err.Raise dblBridgeFileMissing, "DblBridgeLoad", modulePath & " does not exist."\n'
     "        End Select\n    ElseIf"),
    ("206 from the load not a missing path",
     "        Case ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE\n"
     "            RaiseNotFound modulePath\n        Case ERROR_ACCESS",
     "        Case ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND\n"
     "            RaiseNotFound modulePath\n        Case ERROR_ACCESS"),
    ("3 from the load not a missing path",
     "        Case ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE\n"
     "            RaiseNotFound modulePath\n        Case ERROR_ACCESS",
     "        Case ERROR_FILE_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE\n"
     "            RaiseNotFound modulePath\n        Case ERROR_ACCESS"),
    ("a too long path without what to do",
     r'"folder to a shorter path, such as C:\Tools\dblbridge, and pass that folder."', '"folder."'),
    ("126 always a missing import", "            If Not filePresent Then RaiseNotFound modulePath\n",
     ""),
    ("126 always a missing file",
     "            If Not filePresent Then RaiseNotFound modulePath\n",
     "            RaiseNotFound modulePath\n"),
    ("ERROR_MOD_NOT_FOUND misnumbered", "Private Const ERROR_MOD_NOT_FOUND As Long = 126",
     "Private Const ERROR_MOD_NOT_FOUND As Long = 127"),

    # A module loaded already, and the load.
    ("a different loaded module used anyway",
     "        If Not SameFile(modulePath, loadedPath) Then RaiseOtherModule modulePath, loadedPath, "
     "(loadedModule = mModule)\n", ""),
    ("the loaded module's own path not taken", "        modulePath = loadedPath\n", ""),
    ("the loaded module asked for after the load",
     "    loadedModule = KernelModuleHandle(StrPtr(libraryName))\n    If loadedModule <> 0 Then\n"
     "        loadedPath = ModuleFilePath(loadedModule)\n",
     "    newModule = LoadWithoutDialogs(modulePath, windowsError)\n"
     "    loadedModule = KernelModuleHandle(StrPtr(libraryName))\n    If loadedModule <> 0 Then\n"
     "        loadedPath = ModuleFilePath(loadedModule)\n"),
    ("the load's error read after the mode is given back",
     "    windowsError = Err.LastDllError\n    If modeSet Then KernelSetThreadErrorMode previousMode, "
     "unusedMode\n",
     "    If modeSet Then KernelSetThreadErrorMode previousMode, unusedMode\n"
     "    windowsError = Err.LastDllError\n"),
    ("critical-error dialogs left on", "Private Const SEM_FAILCRITICALERRORS As Long = &H1",
     "Private Const SEM_FAILCRITICALERRORS As Long = &H2"),
    ("open-file message boxes left on", "Private Const SEM_NOOPENFILEERRORBOX As Long = &H8000&",
     "Private Const SEM_NOOPENFILEERRORBOX As Long = &H4000&"),
    ("the refusal names only the loaded file", 'use that module. " & modulePath & _',
     'use that module. The file asked for" & _'),
    ("the refusal does not say what to do",
     '" is a different file. Load the same folder in every project (one shared folder, such "',
     '" is a different file. ("'),
    ("the bytes not compared",
     "        If firstBytes(byteIndex) <> secondBytes(byteIndex) Then Exit Function\n", ""),
    ("the sizes not compared", "    If firstSize <> secondSize Then Exit Function\n", ""),
    ("the identity without the volume",
     'ReadWholeFile = Hex$(fileInfo.volumeSerial) & ":" & Hex$(fileInfo.indexHigh)',
     'ReadWholeFile = Hex$(fileInfo.indexHigh)'),
    ("the identity without the index's high part",
     'Hex$(fileInfo.volumeSerial) & ":" & Hex$(fileInfo.indexHigh) & ":" & _',
     'Hex$(fileInfo.volumeSerial) & ":" & _'),
    ("the handle left open after a read",
     "    On Error GoTo 0\n    KernelCloseHandle fileHandle\n    If windowsError",
     "    On Error GoTo 0\n    If windowsError"),

    # The guard: who called.
    ("VBA code's callers refused", '        Case "Error"\n            Exit Sub\n', ""),
    ("any other type let through",
     '"Call it from a macro of your own file, an event or Workbook_Open."\n        End Select',
     '"Call it from a macro of your own file, an event or Workbook_Open."\n'
     "        Case Else\n            Exit Sub\n        End Select"),
    ("any other error let through", "    Case VBA_NO_SUCH_MEMBER\n        Exit Sub\n    End Select",
     "    Case Else\n        Exit Sub\n    End Select"),
    ("no object taken for a host without Caller", "    Case VBA_NO_SUCH_MEMBER\n        Exit Sub\n",
     "    Case VBA_NO_SUCH_MEMBER, 91\n        Exit Sub\n"),
    ("VBA_NO_SUCH_MEMBER misnumbered", "Private Const VBA_NO_SUCH_MEMBER As Long = 438",
     "Private Const VBA_NO_SUCH_MEMBER As Long = 439"),
    ("the caller asked without a handler",
     "    On Error Resume Next\n    Set hostApplication = Application\n",
     "    Set hostApplication = Application\n"),
    ("an empty folder goes on", "    If Len(libraryFolder) = 0 Then\n        Err.Raise dblBridgeFileMissing",
     "    If False Then\n        Err.Raise dblBridgeFileMissing"),
    ("2 from the look goes on to the load",
     "        Case ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE\n"
     "            RaiseNotFound modulePath\n        End Select\n    ElseIf",
     "        Case ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE\n"
     "            RaiseNotFound modulePath\n        End Select\n    ElseIf"),
    ("2 from the load not a missing path",
     "        Case ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE\n"
     "            RaiseNotFound modulePath\n        Case ERROR_ACCESS",
     "        Case ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE\n"
     "            RaiseNotFound modulePath\n        Case ERROR_ACCESS"),
    ("a missing SetThreadErrorMode stops the load",
     "    On Error Resume Next\n    modeSet = (KernelSetThreadErrorMode(",
     "    modeSet = (KernelSetThreadErrorMode("),
    ("the mode given back is not Office's",
     "    If modeSet Then KernelSetThreadErrorMode previousMode, unusedMode\n",
     "    If modeSet Then KernelSetThreadErrorMode 0, unusedMode\n"),
    ("the refusal names only the file asked for", '"Reset or End: " & loadedPath', '"Reset or End"'),
    ("another project's load called this one's",
     "RaiseOtherModule modulePath, loadedPath, (loadedModule = mModule)",
     "RaiseOtherModule modulePath, loadedPath, True"),
    ("one file read twice for the comparison",
     "secondIdentity = ReadWholeFile(secondPath,", "secondIdentity = ReadWholeFile(firstPath,"),
    ("files opened without sharing deletes",
     "FILE_SHARE_READ Or FILE_SHARE_WRITE Or FILE_SHARE_DELETE",
     "FILE_SHARE_READ Or FILE_SHARE_WRITE"),
    ("files opened without sharing reads",
     "FILE_SHARE_READ Or FILE_SHARE_WRITE Or FILE_SHARE_DELETE",
     "FILE_SHARE_WRITE Or FILE_SHARE_DELETE"),

    # Arrays.
    ("a 1-D array handed on from its last element",
     "NativeReceive(sourceArray(LBound(sourceArray)), elementCount)",
     "NativeReceive(sourceArray(UBound(sourceArray)), elementCount)"),
    ("a 2-D array handed on from the end of its first column",
     "                sourceArray(LBound(sourceArray, 1), LBound(sourceArray, 2)), elementCount)",
     "                sourceArray(UBound(sourceArray, 1), LBound(sourceArray, 2)), elementCount)"),
    ("a 1-D target handed on from its second element",
     "NativeDeliver(targetArray(LBound(targetArray)), elementLimit)",
     "NativeDeliver(targetArray(LBound(targetArray) + 1), elementLimit)"),
    ("a 2-D target handed on from its second column",
     "                targetArray(LBound(targetArray, 1), LBound(targetArray, 2)), elementLimit)",
     "                targetArray(LBound(targetArray, 1), LBound(targetArray, 2) + 1), elementLimit)"),
    ("DblBridgeReadBuffer copies into the buffer",
     "        CopyMemory targetArray(LBound(targetArray)), ByVal bufferAddress, ByteCount(elementCount)",
     "        CopyMemory ByVal bufferAddress, targetArray(LBound(targetArray)), ByteCount(elementCount)"),
    ("DblBridgeReadBuffer starts a 2-D array at its last row",
     "        CopyMemory targetArray(LBound(targetArray, 1), LBound(targetArray, 2)), ByVal bufferAddress",
     "        CopyMemory targetArray(UBound(targetArray, 1), LBound(targetArray, 2)), ByVal bufferAddress"),
    ("DblBridgeWriteBuffer copies into the array",
     "        CopyMemory ByVal bufferAddress, sourceArray(LBound(sourceArray)), ByteCount(elementCount)",
     "        CopyMemory sourceArray(LBound(sourceArray)), ByVal bufferAddress, ByteCount(elementCount)"),
    ("DblBridgeWriteBuffer starts a 2-D array at its last column",
     "        CopyMemory ByVal bufferAddress, sourceArray(LBound(sourceArray, 1), LBound(sourceArray, 2))",
     "        CopyMemory ByVal bufferAddress, sourceArray(LBound(sourceArray, 1), UBound(sourceArray, 2))"),
    ("the bytes copied are the count", "    ByteCount = CLngPtr(elementCount) * DOUBLE_BYTES",
     "    ByteCount = CLngPtr(elementCount)"),
    ("only the first dimension counted", "    For dimensionIndex = 1 To dimensionCount\n",
     "    For dimensionIndex = 1 To 1\n"),
    ("a bound taken without its dimension", "(CDbl(UBound(someArray, dimensionIndex))",
     "(CDbl(UBound(someArray))"),
    ("the last element of a dimension not counted",
     "CDbl(LBound(someArray, dimensionIndex)) + 1)", "CDbl(LBound(someArray, dimensionIndex)))"),
    ("three dimensions taken", "    If dimensionCount > 2 Then\n", "    If dimensionCount > 3 Then\n"),
    *[("%s's count not checked" % name,
       "        CheckCount %s, dimensionCount, %s, \"%s\"\n" % (array, count, name), "")
      for name, array, count in (("DblBridgeReceive", "sourceArray", "elementCount"),
                                 ("DblBridgeDeliver", "targetArray", "elementLimit"))],
    *[("%s's count not checked" % name,
       "    CheckCount %s, dimensionCount, elementCount, \"%s\"\n" % (array, name), "")
      for name, array in (("DblBridgeReadBuffer", "targetArray"),
                          ("DblBridgeWriteBuffer", "sourceArray"))],

    # The guard comes first.
    ("DblBridgeTriggerWrite's guard after its load check",
     '    RefuseWorksheetCall "DblBridgeTriggerWrite"\n    EnsureLoaded "DblBridgeTriggerWrite"\n',
     '    EnsureLoaded "DblBridgeTriggerWrite"\n    RefuseWorksheetCall "DblBridgeTriggerWrite"\n'),
    ("DblBridgeTriggerRead unguarded", '    RefuseWorksheetCall "DblBridgeTriggerRead"\n', ""),
    ("DblBridgeLoad's guard after the Mac check",
     '    RefuseWorksheetCall "DblBridgeLoad"\n    RefuseMac "DblBridgeLoad"\n',
     '    RefuseMac "DblBridgeLoad"\n    RefuseWorksheetCall "DblBridgeLoad"\n'),
]

# The #If constants of each Office that the rows run for.
OFFICES = {
    "64-bit": {"VBA7": True, "Win64": True, "Mac": False},
    "32-bit": {"VBA7": True, "Win64": False, "Mac": False},
    "Mac": {"VBA7": True, "Win64": True, "Mac": True},
}


def for_32_bit(value):
    """A row's paths as 32-bit Office has them: the module in x86, not x64."""
    if isinstance(value, str):
        return value.replace("\\x64\\", "\\x86\\")
    if isinstance(value, (list, tuple)):
        return type(value)(for_32_bit(item) for item in value)
    if isinstance(value, dict):
        return {key: for_32_bit(item) for key, item in value.items()}
    return value


# The stand-ins' files and the Basic modules that they become.
STAND_INS = (("windows_stand_ins", "WindowsStandIns"), ("stand_in_host", "StandInHost"),
             ("stand_in_workbook", "StandInWorkbook"), ("stand_in_sheet", "StandInSheet"),
             ("stand_in_shapes", "StandInShapes"), ("stand_in_shape", "StandInShape"),
             ("stand_in_chart", "StandInChart"),
             ("driver", "Driver"))


class Bench:
    """One LibreOffice document per platform, with the stand-ins and the driver."""

    def __init__(self, office, source, mutation=None, windows="64-bit"):
        self.office = office
        self.windows = windows
        self.docs = {}
        self.texts = {}
        self.scripts = {}
        for mac in (False, True):
            doc = office.new_calc()
            for module, name in STAND_INS:
                with open(os.path.join(HERE, module + ".bas")) as handle:
                    office.add_module(doc, "Standard", name, handle.read())
            self.docs[mac] = doc
        self.use(source, mutation)

    def use(self, source, mutation=None):
        """The module (mutation applied) that every row from now on starts
        from; each row puts a fresh copy of it in place."""
        for mac, constants in ((False, OFFICES[self.windows]), (True, OFFICES["Mac"])):
            self.texts[mac] = module_text.runnable(source, constants, mutation)

    def close(self):
        for doc in self.docs.values():
            doc.close(True)

    def call(self, mac, procedure, *args):
        # A script found once serves every row: finding it costs two more
        # round trips to soffice than the call itself.
        key = (mac, procedure)
        if key not in self.scripts:
            self.scripts[key] = self.office.script(self.docs[mac], "Standard." + procedure)
        return self.office.invoke(self.scripts[key], *args)

    def fresh_module(self, mac):
        self.office.add_module(self.docs[mac], "Standard", "DblBridge", self.texts[mac])

    def run_row(self, item):
        mac = item["mac"]
        self.call(mac, "WindowsStandIns.StandInBegin", item["caller"], item["active"],
                  item["caller_name"], item["sheet"], item["read_raises"], item["mode"],
                  item["no_error_mode"])
        self.fresh_module(mac)
        for entry in item["files"]:
            self.call(mac, "WindowsStandIns.StandInAddFile", *entry)
        for path in item["elsewhere"]:
            self.call(mac, "WindowsStandIns.StandInLoadElsewhere", path)
        for entry in item["regions"]:
            self.call(mac, "WindowsStandIns.StandInAddRegion", *(float(x) for x in entry[:2]),
                      *entry[2:])
        for shape in item["shapes"]:
            # (name, macro text[, the index from 1 of the group that holds it])
            self.call(mac, "WindowsStandIns.StandInAddShape", *(tuple(shape) + (0,))[:3])
        self.call(mac, "WindowsStandIns.StandInStartRow")
        outcome = None
        for at, (action, argument) in enumerate(item["steps"]):
            if action == "reset":
                self.fresh_module(mac)  # VBA forgets the module's variables
                continue
            if action == "load":
                outcome = self.call(mac, "Driver.CallLoad", argument)
            elif action == "unload":
                outcome = self.call(mac, "Driver.CallUnload")
            elif action == "receive":
                outcome = self.call(mac, "Driver.CallReceive")
            elif action == "trigger":
                outcome = self.call(mac, "Driver.CallTriggerWrite", float(argument))
            elif action == "trigger-read":
                outcome = self.call(mac, "Driver.CallTriggerRead", float(argument))
            elif action == "read-buffer":
                outcome = self.call(mac, "Driver.CallReadBuffer", float(argument))
            elif action == "array":
                procedure, shape, count, address = argument
                outcome = self.call(mac, "Driver.CallArray", procedure, shape, count, float(address))
            if at < len(item["steps"]) - 1 and not str(outcome).startswith("ok|"):
                return ["step %d (%s) gave %s" % (at + 1, action, outcome)]
        state = dict(part.split("=", 1) for part in
                     self.call(mac, "WindowsStandIns.StandInState").split("|"))
        return judge(item, str(outcome), state)


def judge(item, outcome, state):
    problems = []
    parts = outcome.split("|", 3)
    if item["expect"] is None:
        if parts[0] != "ok":
            problems.append("expected success, got %s" % outcome)
        elif item["result"] is not None and parts[1] != item["result"]:
            problems.append("returned %r, expected %r" % (parts[1], item["result"]))
    elif parts[0] != "error" or int(parts[1]) != item["expect"]:
        problems.append("expected error %d, got %s" % (item["expect"], outcome))
    else:
        for words in item["words"]:
            if words not in parts[3]:
                problems.append("the description lacks %r: %s" % (words, parts[3]))
    if state["handles"] != "0":
        problems.append("%s file handles left open" % state["handles"])
    if int(state["mode"]) != item["mode"]:
        problems.append("the thread's error mode left at %s, not %d" % (state["mode"], item["mode"]))
    if state["dialogs"] != "0":
        problems.append("Windows showed %s dialogs" % state["dialogs"])
    if state["native"] != item["native"] and (item["native"] or item["expect"] is not None):
        problems.append("calls into the library: %r, expected %r" % (state["native"],
                                                                     item["native"]))
    if item["loaded"] is not None and state["loaded"] != item["loaded"]:
        problems.append("modules loaded: %r, expected %r" % (state["loaded"], item["loaded"]))
    if item["kernel"] is not None and int(state["kernel"]) != item["kernel"]:
        problems.append("%s kernel32 calls, expected %d" % (state["kernel"], item["kernel"]))
    if item["elements"] is not None and state["elements"] != item["elements"]:
        problems.append("the array calls were given %r, expected %r" % (state["elements"],
                                                                      item["elements"]))
    if item["loads"] is not None and int(state["loads"]) != item["loads"]:
        problems.append("LoadLibraryW called %s times, expected %d" % (state["loads"],
                                                                     item["loads"]))
    return problems


def run_rows(bench, with_mac=True):
    failed = {}
    for item in ROWS:
        if item["mac"] and not with_mac:
            continue
        if bench.windows == "32-bit" and not item["mac"]:
            item = for_32_bit(item)
        problems = bench.run_row(item)
        if problems:
            failed[item["name"]] = problems
    return failed


def read_source():
    with open(os.path.join(SOURCE, "vba", "DblBridge.bas"), newline="") as handle:
        return handle.read()


def run_decisions(source):
    """Every row for 64-bit Office with the Mac rows, then every row but
    those for 32-bit Office, which takes the module from x86: each must agree
    with the sound module."""
    status = 0
    # The rows of both Offices take about 8 s on an idle machine; a loaded
    # one may take several times as long.
    with LibreOffice(timeout=120) as office:
        for windows, with_mac in (("64-bit", True), ("32-bit", False)):
            failed = run_rows(Bench(office, source, windows=windows), with_mac)
            rows = [item for item in ROWS if with_mac or not item["mac"]]
            print("%s Office:" % windows)
            for item in rows:
                verdict = "FAIL" if item["name"] in failed else "ok"
                print("  %-4s %s" % (verdict, item["name"]))
                for problem in failed.get(item["name"], []):
                    print("         " + problem)
            print("  %d of %d rows agree with the module" % (len(rows) - len(failed), len(rows)))
            status = 1 if failed else status
    return status


def first_failing_row(bench, first=None):
    """(row name, its problems, rows run) for the first row that fails,
    trying the row named first before the others; (None, [], rows run) when
    every row passes."""
    order = sorted(ROWS, key=lambda item: item["name"] != first)
    for count, item in enumerate(order, 1):
        problems = bench.run_row(item)
        if problems:
            return item["name"], problems, count
    return None, [], len(order)


def judge_copies():
    """A worker: one LibreOffice session that judges broken copies, each by
    its first failing row. Reads [copy's index, row to try first] lines on
    stdin and answers each with a line [row, problems, rows run, error]."""
    source = read_source()
    # A worker judges at most every copy, each with every row in the worst
    # case: about 60 s on an idle machine, several times that on a loaded one.
    with LibreOffice(timeout=280) as office:
        bench = Bench(office, source)
        for line in sys.stdin:
            index, first = json.loads(line)
            name, old, new = MUTANTS[index]
            try:
                bench.use(source, (old, new))
                answer = list(first_failing_row(bench, first)) + [None]
            except Exception as error:  # a copy that cannot be made or run
                answer = [None, [], 0, "%s: %s" % (type(error).__name__, error)]
            print(json.dumps(answer), flush=True)
        bench.close()
    return 0


def feed_worker(tasks, verdicts):
    """Starts a worker and hands it copies from tasks until none is left."""
    worker = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--judge-copies"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    with worker:
        while True:
            try:
                index, first = tasks.get_nowait()
            except queue.Empty:
                break
            try:
                worker.stdin.write(json.dumps([index, first]) + "\n")
                worker.stdin.flush()
            except BrokenPipeError:
                break
            answer = worker.stdout.readline()
            if not answer:
                break  # the worker ended: this copy stays unjudged
            verdicts[index] = json.loads(answer)
        try:
            worker.stdin.close()
        except BrokenPipeError:
            pass
    verdicts[("session", id(worker))] = worker.returncode


def read_record(path):
    """{copy: the row that caught it last time} from the record file, or {}."""
    if not path or not os.path.exists(path):
        return {}
    try:
        with open(path) as handle:
            record = json.load(handle)
        return record if isinstance(record, dict) else {}
    except (OSError, ValueError):
        return {}


def write_record(path, record):
    if not path:
        return
    partial = path + ".new"
    with open(partial, "w") as handle:
        json.dump(record, handle, indent=1, sort_keys=True)
    os.replace(partial, path)


def session_count(copies):
    """Sessions side by side: one per core this process may use, at most 4
    (each soffice takes a core and a few hundred MB), never more than copies."""
    return max(1, min(4, len(os.sched_getaffinity(0)), copies))


def run_mutants(record_path):
    """Every broken copy must fail some row. Each copy is judged by its first
    failing row, trying first the row that caught it last time (from the
    record file, when one is given), in a few sessions side by side."""
    record = read_record(record_path)
    rows = {item["name"] for item in ROWS}
    tasks = queue.Queue()
    for index, (name, _, _) in enumerate(MUTANTS):
        last = record.get(name)
        tasks.put((index, last if last in rows else None))
    sessions = session_count(len(MUTANTS))
    verdicts = {}
    feeders = [threading.Thread(target=feed_worker, args=(tasks, verdicts))
               for _ in range(sessions)]
    for feeder in feeders:
        feeder.start()
    for feeder in feeders:
        feeder.join()

    status = 0
    caught = {}
    for index, (name, _, _) in enumerate(MUTANTS):
        if index not in verdicts:
            print("UNJUDGED %s: its session ended first" % name)
            status = 1
            continue
        row_name, problems, count, error = verdicts[index]
        if error:
            print("BROKEN %s: %s" % (name, error))
            status = 1
        elif row_name is None:
            print("MISSED %s: all %d rows pass" % (name, count))
            status = 1
        else:
            print("caught %s: by %r after %d row(s) (%s)" % (name, row_name, count,
                                                            problems[0][:120]))
            caught[name] = row_name
    for key, value in verdicts.items():
        if isinstance(key, tuple) and value != 0:
            print("a session ended with status %s" % value)
            status = 1
    print("%d of %d broken copies caught, in %d sessions" % (len(caught), len(MUTANTS), sessions))
    write_record(record_path, dict(record, **caught))
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mutants", action="store_true",
                        help="judge the broken copies of the module instead")
    parser.add_argument("--record", metavar="FILE",
                        help="with --mutants: the file that keeps the row that caught each copy")
    parser.add_argument("--judge-copies", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.judge_copies:
        return judge_copies()
    # The record and the reports know rows and copies by their names.
    for kind, names in (("rows", [item["name"] for item in ROWS]),
                        ("broken copies", [name for name, _, _ in MUTANTS])):
        repeated = sorted({name for name in names if names.count(name) > 1})
        if repeated:
            print("%s share a name: %s" % (kind, "; ".join(repeated)))
            return 1
    if args.mutants:
        return run_mutants(args.record)
    return run_decisions(read_source())


if __name__ == "__main__":
    sys.exit(main())

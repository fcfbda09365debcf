"""What Excel stores for a VBA project, one row per module kind and per record.

Written by hand from the documentation of the VBA project format (the dir
stream's records, their order and values), of the compound file format and
of SpreadsheetML, and from files that Excel wrote: a class module's eight
Attribute lines, MODULEPRIVATE for each module that says Option Private
Module, an add-in's very hidden workbook view. Nothing here is taken from
the project's writer. check_excel_form.py holds a file to these rows.
"""

# The Attribute lines that open a module's stored source, by kind, in order.
# "{name}" is the module's name; "{VB_Creatable}" and "{VB_Exposed}" are
# the values in the class's .cls file.
ATTRIBUTES = {
    "standard": [
        ("VB_Name", '"{name}"'),
    ],
    "class": [
        ("VB_Name", '"{name}"'),
        ("VB_Base", '"0{{FCFB3D2A-A0FA-1068-A738-08002B3371B5}}"'),
        ("VB_GlobalNameSpace", "False"),
        ("VB_Creatable", "{VB_Creatable}"),
        ("VB_PredeclaredId", "False"),
        ("VB_Exposed", "{VB_Exposed}"),
        ("VB_TemplateDerived", "False"),
        ("VB_Customizable", "False"),
    ],
    "workbook": [
        ("VB_Name", '"{name}"'),
        ("VB_Base", '"0{{00020819-0000-0000-C000-000000000046}}"'),
        ("VB_GlobalNameSpace", "False"),
        ("VB_Creatable", "False"),
        ("VB_PredeclaredId", "True"),
        ("VB_Exposed", "True"),
        ("VB_TemplateDerived", "False"),
        ("VB_Customizable", "True"),
    ],
    "worksheet": [
        ("VB_Name", '"{name}"'),
        ("VB_Base", '"0{{00020820-0000-0000-C000-000000000046}}"'),
        ("VB_GlobalNameSpace", "False"),
        ("VB_Creatable", "False"),
        ("VB_PredeclaredId", "True"),
        ("VB_Exposed", "True"),
        ("VB_TemplateDerived", "False"),
        ("VB_Customizable", "True"),
    ],
}

# The PROJECT stream's line for a module, by kind.
PROJECT_LINE = {
    "standard": "Module={name}",
    "class": "Class={name}",
    "workbook": "Document={name}/&H00000000",
    "worksheet": "Document={name}/&H00000000",
}

# The dir stream's records in their order: (id, name, form, value).
# form: "u16"/"u32" a size field of 2/4 and a number; "text" a size field
# and code page bytes; "utf16" the same in UTF-16LE; "reserved" 4 bytes of
# zero after the id, no size field; "version" a size field of 4, then a
# 32-bit major and a 16-bit minor version; "libid" a registered reference.
# value: what the record holds ("{project}", "{name}" and "{count}" filled
# in per file), a tuple of allowed numbers, or None where the format leaves
# it free.
PROJECT_INFORMATION = [
    (0x0001, "PROJECTSYSKIND", "u32", (0, 1, 2, 3)),
    (0x0002, "PROJECTLCID", "u32", 0x0409),
    (0x0014, "PROJECTLCIDINVOKE", "u32", 0x0409),
    (0x0003, "PROJECTCODEPAGE", "u16", 1252),
    (0x0004, "PROJECTNAME", "text", "{project}"),
    (0x0005, "PROJECTDOCSTRING", "text", None),
    (0x0040, "PROJECTDOCSTRING, its Unicode form", "utf16", None),
    (0x0006, "PROJECTHELPFILEPATH", "text", None),
    (0x003D, "PROJECTHELPFILEPATH, its second path", "text", None),
    (0x0007, "PROJECTHELPCONTEXT", "u32", None),
    (0x0008, "PROJECTLIBFLAGS", "u32", 0),
    (0x0009, "PROJECTVERSION", "version", None),
    (0x000C, "PROJECTCONSTANTS", "text", None),
    (0x003C, "PROJECTCONSTANTS, its Unicode form", "utf16", None),
]
# Every project that Excel saves references OLE Automation and the Office
# object library, each a REFERENCENAME and a REFERENCEREGISTERED record.
REFERENCES = [
    ("stdole", "{00020430-0000-0000-C000-000000000046}"),
    ("Office", "{2DF8D04C-5BFA-101B-BDE5-00AA0044DE52}"),
]
REFERENCE = [
    (0x0016, "REFERENCENAME", "text", "{name}"),
    (0x003E, "REFERENCENAME, its Unicode form", "utf16", "{name}"),
    (0x000D, "REFERENCEREGISTERED", "libid", "{libid}"),
]
PROJECT_MODULES = [
    (0x000F, "PROJECTMODULES", "u16", "{count}"),
    (0x0013, "PROJECTCOOKIE", "u16", 0xFFFF),
]
# One MODULE record per module, in the order of the PROJECT stream's lines.
MODULE = [
    (0x0019, "MODULENAME", "text", "{name}"),
    (0x0047, "MODULENAMEUNICODE", "utf16", "{name}"),
    (0x001A, "MODULESTREAMNAME", "text", "{name}"),
    (0x0032, "MODULESTREAMNAME, its Unicode form", "utf16", "{name}"),
    (0x001C, "MODULEDOCSTRING", "text", None),
    (0x0048, "MODULEDOCSTRING, its Unicode form", "utf16", None),
    (0x0031, "MODULEOFFSET", "u32", None),
    (0x001E, "MODULEHELPCONTEXT", "u32", None),
    (0x002C, "MODULECOOKIE", "u16", 0xFFFF),
    # MODULETYPE: 0x0021 for a standard module, 0x0022 for the others.
    ("type", "MODULETYPE", "reserved", 0),
    # Only for a module whose source says Option Private Module.
    (0x0028, "MODULEPRIVATE", "reserved", 0),
    (0x002B, "MODULE's terminator", "reserved", 0),
]
MODULE_TYPE = {"standard": 0x0021, "class": 0x0022, "workbook": 0x0022, "worksheet": 0x0022}
END = [(0x0010, "the dir stream's terminator", "reserved", 0)]

# The start of the _VBA_PROJECT stream of a project without compiled code:
# 0x61CC, version 0xFFFF, a zero byte, then two bytes more and no cache.
VBA_PROJECT_START = bytes([0xCC, 0x61, 0xFF, 0xFF, 0x00])
VBA_PROJECT_SIZE = 7

# The compound file's directory: a free entry is all zero but for its
# left sibling, right sibling and child, each NOSTREAM; a storage's start
# sector and size are 0.
NOSTREAM = 0xFFFFFFFF
STORAGE_START = 0
STORAGE_SIZE = 0

# The visibility of xl/workbook.xml's workbook view, by the kind of file
# (without the attribute a view is visible).
WORKBOOK_VIEW_VISIBILITY = {"workbook": "visible", "addin": "veryHidden"}

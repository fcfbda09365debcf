"""vba/DblBridge.bas as LibreOffice's VBA mode can run it.

LibreOffice 7.4 compiles every branch of #If and knows no Declare target,
LongPtr, StrPtr, AddressOf, vbObjectError or Err.LastDllError. So the text
is changed in these ways only, each a plain substitution that leaves the
module's decisions as they are:
  - one branch of each #If is kept, for the given constants (VBA7 and Win64
    by default; Mac as asked) and the #If lines go;
  - Attribute lines and Declare statements go: the stand-in module holds a
    function of each Declare's name;
  - LongPtr becomes Double and CLngPtr CDbl (a Double holds every address
    that the rows use exactly);
  - StrPtr(x) becomes x: the stand-ins take the String itself by reference,
    as Windows takes the memory that StrPtr points at;
  - vbObjectError + n becomes its value (vbObjectError is -2147221504);
  - LenB(v) of a user-defined type becomes 48, the size of the 64-bit
    MEMORY_BASIC_INFORMATION (LibreOffice cannot size a Type; the stand-in
    does not read it);
  - a shape's .Type becomes .ShapeType (Type is a keyword to LibreOffice's
    Basic, even after a dot);
  - Err.LastDllError becomes StandInLastDllError(), the Application that the
    guard binds becomes StandInApplication(), AddressOf p becomes
    StandInAddressOf("p").
"""

import re

VBOBJECTERROR = -2147221504


def _condition(text, constants):
    text = text.strip()
    negate = False
    if text.lower().startswith("not "):
        negate, text = True, text[4:].strip()
    if text not in constants:
        raise ValueError("no value given for #If %s" % text)
    return constants[text] != negate


def choose_branches(lines, constants):
    kept = []
    stack = []  # (this branch is taken, some branch of the block was taken)
    for line in lines:
        stripped = line.strip()
        m = re.match(r"#If\s+(.+?)\s+Then$", stripped, re.I)
        if m:
            taken = _condition(m.group(1), constants)
            stack.append([taken, taken])
            continue
        m = re.match(r"#ElseIf\s+(.+?)\s+Then$", stripped, re.I)
        if m:
            taken = not stack[-1][1] and _condition(m.group(1), constants)
            stack[-1] = [taken, stack[-1][1] or taken]
            continue
        if re.match(r"#Else$", stripped, re.I):
            stack[-1] = [not stack[-1][1], True]
            continue
        if re.match(r"#End\s+If$", stripped, re.I):
            stack.pop()
            continue
        if all(level[0] for level in stack):
            kept.append(line)
    if stack:
        raise ValueError("an #If block is not closed")
    return kept


def drop_declares(lines):
    kept = []
    continuing = False
    for line in lines:
        if continuing or re.match(r"\s*(Private\s+|Public\s+)?Declare\s", line, re.I):
            continuing = line.rstrip().endswith(" _")
            continue
        kept.append(line)
    return kept


def runnable(source, constants=None, mutation=None):
    """The module's text for LibreOffice; mutation is (old, new) applied first."""
    if constants is None:
        constants = {"VBA7": True, "Win64": True, "Mac": False}
    source = source.replace("\r\n", "\n")
    if mutation:
        old, new = mutation
        if source.count(old) != 1:
            raise ValueError("the mutation's text is %s in the module: %r" %
                             ("not" if old not in source else "more than once", old))
        source = source.replace(old, new, 1)
    lines = [line for line in source.split("\n") if not re.match(r"Attribute\s", line)]
    lines = drop_declares(choose_branches(lines, constants))
    text = "\n".join(lines)
    text = re.sub(r"\bCLngPtr\(", "CDbl(", text)
    text = re.sub(r"\bLongPtr\b", "Double", text)
    text = re.sub(r"\bStrPtr\((\w+)\)", r"\1", text)
    text = re.sub(r"\bvbObjectError\s*\+\s*(\d+)", lambda m: str(VBOBJECTERROR + int(m.group(1))),
                  text)
    text = re.sub(r"\bLenB\(regionInfo\)", "48", text)
    text = re.sub(r"\bErr\.LastDllError\b", "StandInLastDllError()", text)
    text = re.sub(r"\b(someShape)\.Type\b", r"\1.ShapeType", text)
    text = re.sub(r"^(\s*Set\s+\w+\s*=\s*)Application\s*$", r"\1StandInApplication()", text,
                  flags=re.M)
    text = "\n".join(_outside_strings(line, lambda code: re.sub(
        r"\bAddressOf\s+(\w+)", r'StandInAddressOf("\1")', code)) for line in text.split("\n"))
    return "Option VBASupport 1\n" + text


def _outside_strings(line, change):
    """line with change applied to its code, not to its string literals."""
    pieces = line.split('"')
    return '"'.join(change(piece) if at % 2 == 0 else piece for at, piece in enumerate(pieces))

"""The LibreOffice of the tests: it runs Basic, ends with its block, and is
killed when it hangs, leaving no process and no profile behind; a hang after
soffice's first answer is not retried (session_retry_test.py shows the
retries before it)."""

import contextlib
import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lo_session import LibreOffice  # noqa: E402

PROBE = """Option VBASupport 1
Option Explicit
Public Function Scaled(ByVal count As Long, ByVal factor As Double, ByVal label As String) As String
    Scaled = label & "=" & CStr(count * factor)
End Function
Public Function Forever() As Long
    Do
    Loop
End Function
"""

# A session here makes a document and runs one procedure: a few seconds on
# an idle machine, 120 s leaves room for a loaded one.
SESSION_TIMEOUT = 120
# The hung procedure is given this long before the session is killed: the
# document and the module before it take well under a second on an idle
# machine.
HUNG_TIMEOUT = 5

AGAIN = "; starting it again"

failures = []


def expect(what, good):
    print(("ok    " if good else "FAIL  ") + what)
    if not good:
        failures.append(what)


def gone(office):
    return (office.process.poll() is not None and not office.group_alive() and
            not os.path.exists(office.profile))


with LibreOffice(SESSION_TIMEOUT) as office:
    doc = office.new_calc()
    office.add_module(doc, "Probes", "Probe", PROBE)
    expect("a procedure of an added module runs with typed arguments",
           office.run(doc, "Probes.Probe.Scaled", 6, 0.5, "three") == "three=3")
    expect("the module is listed with its source",
           office.basic_modules(doc)["Probes"]["Probe"] == PROBE)
expect("soffice and its profile are gone after the block", gone(office))
expect("a soffice that answers is started once", office.starts == 1)

# A hang after the first answer is the test's: killed, raised, not retried.
hung = LibreOffice(HUNG_TIMEOUT)
said = io.StringIO()
try:
    with contextlib.redirect_stderr(said):
        with hung:
            doc = hung.new_calc()
            hung.add_module(doc, "Probes", "Probe", PROBE)
            hung.run(doc, "Probes.Probe.Forever")
    expect("a hung LibreOffice raises", False)
except Exception as error:  # the bridge's own error, or OfficeError
    expect("a hung LibreOffice raises (%s)" % type(error).__name__,
           hung.timed_out)
expect("a hung soffice is killed and its profile removed", gone(hung))
expect("a hang after the first answer is not retried",
       hung.starts == 1 and AGAIN not in said.getvalue())

sys.exit(1 if failures else 0)

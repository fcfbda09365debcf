"""A soffice that ends or stays silent before its first answer is started
again, at most twice, saying why on stderr, with a stand-in soffice whose
first starts fail; when every start fails, the session fails after three,
saying so, and leaves no process and no profile behind."""

import contextlib
import io
import os
import shlex
import shutil
import stat
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lo_session import STARTS, LibreOffice, OfficeError  # noqa: E402

PROBE = """Option VBASupport 1
Option Explicit
Public Function Scaled(ByVal count As Long, ByVal factor As Double, ByVal label As String) As String
    Scaled = label & "=" & CStr(count * factor)
End Function
"""

# A session here makes a document and runs one procedure: a few seconds on
# an idle machine, 120 s leaves room for a loaded one.
SESSION_TIMEOUT = 120
# A stand-in that never answers is given up on after this long, each start.
SILENT_WITHIN = 1

AGAIN = "; starting it again"

failures = []


def expect(what, good):
    print(("ok    " if good else "FAIL  ") + what)
    if not good:
        failures.append(what)


def gone(office):
    return (office.process.poll() is not None and not office.group_alive() and
            not os.path.exists(office.profile))


def stand_in(folder, failing, fault):
    """A soffice whose first `failing` starts end with status 134 (fault
    "abort") or never answer ("silent"); later starts run the real one. It
    counts its starts in a file beside it."""
    real = shutil.which("soffice")
    path = os.path.join(folder, "soffice-" + fault)
    action = "exit 134" if fault == "abort" else "exec sleep 600"
    with open(path, "w") as script:
        script.write('#!/bin/sh\n'
                     'count=$(cat "$0.count" 2>/dev/null || echo 0)\n'
                     'count=$((count + 1))\n'
                     'echo "$count" > "$0.count"\n'
                     'if [ "$count" -le %d ]; then %s; fi\n'
                     'exec %s "$@"\n' % (failing, action, shlex.quote(real)))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def starts_of(path):
    with open(path + ".count") as count:
        return int(count.read())


def probe_runs(office):
    doc = office.new_calc()
    office.add_module(doc, "Probes", "Probe", PROBE)
    return office.run(doc, "Probes.Probe.Scaled", 6, 0.5, "three") == "three=3"


folder = tempfile.mkdtemp(prefix="dblbridge-stand-in-soffice-")
try:
    # Starts that end before they answer are retried; the session then works.
    for failing in (1, STARTS - 1):
        command = stand_in(folder, failing, "abort")
        said = io.StringIO()
        with contextlib.redirect_stderr(said):
            with LibreOffice(SESSION_TIMEOUT, soffice=command) as retried:
                works = probe_runs(retried)
        lines = said.getvalue().splitlines()
        expect("%d start(s) ending with 134: the session runs on start %d" %
               (failing, failing + 1), works and retried.starts == failing + 1 and
               starts_of(command) == failing + 1)
        expect("each retry says why: %r" % lines,
               lines == ["soffice ended with status 134 before it answered" + AGAIN] * failing)
        expect("the retried session leaves nothing behind", gone(retried))
        os.remove(command + ".count")

    # Every start fails: the session fails after STARTS starts, saying so.
    failing_starts = (("abort", "ends with 134", "ended with status 134 before it answered", 60),
                      ("silent", "stays silent",
                       "did not answer on its pipe within %d s" % SILENT_WITHIN, SILENT_WITHIN))
    for fault, how, words, within in failing_starts:
        command = stand_in(folder, STARTS + 1, fault)
        said = io.StringIO()
        doomed = LibreOffice(SESSION_TIMEOUT, soffice=command, answer_within=within)
        error = None
        with contextlib.redirect_stderr(said):
            try:
                with doomed:
                    pass
            except OfficeError as raised:
                error = str(raised)
        lines = said.getvalue().splitlines()
        expect("a soffice that always %s fails after %d starts: %s" % (how, STARTS, error),
               error is not None and words in error and
               ("start %d of %d" % (STARTS, STARTS)) in error and
               starts_of(command) == STARTS and doomed.starts == STARTS)
        expect("the %d starts before the last say why: %r" % (STARTS - 1, lines),
               lines == ["soffice " + words + AGAIN] * (STARTS - 1))
        expect("a soffice that always %s leaves nothing behind" % how, gone(doomed))
finally:
    shutil.rmtree(folder, ignore_errors=True)


sys.exit(1 if failures else 0)

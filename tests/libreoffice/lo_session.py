"""LibreOffice for one test: started headless with a profile of its own, ended with the test.

    with LibreOffice() as office:
        doc = office.open("Book.xlsm")          # hidden, macros allowed
        sources = office.basic_modules(doc)     # {library: {module: source}}
        value = office.run(doc, "Library.Module.Procedure", 2, "text")

Run it with Debian's /usr/bin/python3, which has the uno module (python3-uno).
Every soffice started here gets its own profile folder and pipe name, so tests
can run side by side; the folder goes when the block ends. A LibreOffice that
has not finished within `timeout` seconds of its first answer is killed, and
the block raises: each test gives its own figure, with its reason.

A soffice that ends, or does not answer within `answer_within` seconds,
before its first answer is started again, at most twice, with a fresh
profile, saying why on stderr: on a machine where LibreOffice never ran, the
first start can end with SIGABRT (status 134) while it sets itself up. A
failure after the first answer is the test's own, and is not retried.
"""

import os
import shutil
import signal
import sys
import subprocess
import tempfile
import threading
import time
import uuid

import uno
from com.sun.star.beans import PropertyValue

# css.document.MacroExecMode.ALWAYS_EXECUTE_NO_WARN
ALWAYS_EXECUTE_NO_WARN = 4


class OfficeError(RuntimeError):
    """LibreOffice did not start, did not answer, or refused a request."""


class _NoAnswer(OfficeError):
    """soffice ended or stayed silent before its first answer: worth a new start."""


# A start that fails before its first answer is tried this many times in all.
STARTS = 3


def _properties(**values):
    result = []
    for name, value in values.items():
        item = PropertyValue()
        item.Name = name
        item.Value = value
        result.append(item)
    return tuple(result)


class LibreOffice:
    def __init__(self, timeout, soffice="soffice", answer_within=60):
        """timeout: seconds that the session may take after soffice first
        answers. answer_within: seconds a start may take to answer (a first
        start on a fresh machine builds its profile, which takes a while)."""
        self.soffice = shutil.which(soffice) or soffice
        self.timeout = timeout
        self.answer_within = answer_within
        self.process = None
        self.profile = None
        self.desktop = None
        self._watchdog = None
        self.timed_out = False
        self.starts = 0

    def __enter__(self):
        while True:
            self.starts += 1
            try:
                self.desktop = self._start()
                break
            except _NoAnswer as error:
                self._kill()
                self._end()
                if self.starts >= STARTS:
                    raise OfficeError("%s (start %d of %d); giving up" %
                                      (error, self.starts, STARTS)) from None
                print("%s; starting it again" % error, file=sys.stderr, flush=True)
            except BaseException:
                self._end()
                raise
        self._watchdog = threading.Timer(self.timeout, self._expire)
        self._watchdog.daemon = True
        self._watchdog.start()
        return self

    def _start(self):
        """Starts soffice with a fresh profile and pipe; its Desktop once it answers."""
        self.profile = tempfile.mkdtemp(prefix="dblbridge-office-")
        self.desktop = None
        pipe = "dblbridge-office-" + uuid.uuid4().hex
        command = [
            self.soffice, "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
            "--nolockcheck", "-env:UserInstallation=" + uno.systemPathToFileUrl(self.profile),
            "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe
        ]
        # A session of its own, so that ending it ends every process it started.
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        # A bridge call that blocks on a silent soffice returns once it is
        # killed, a little after the deadline that _connect keeps.
        silent = threading.Timer(self.answer_within + 5, self._kill)
        silent.daemon = True
        silent.start()
        try:
            return self._connect(pipe)
        finally:
            silent.cancel()

    def __exit__(self, kind, value, trace):
        self._end()
        if self.timed_out and kind is None:
            raise OfficeError("LibreOffice did not finish within %d s" % self.timeout)
        return False

    def _connect(self, pipe):
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        url = "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe
        deadline = time.monotonic() + self.answer_within
        while True:
            if time.monotonic() > deadline:
                raise _NoAnswer("soffice did not answer on its pipe within %g s" %
                                self.answer_within)
            if self.process.poll() is not None:
                status = self.process.returncode
                raise _NoAnswer("soffice ended with status %d before it answered" % status
                                if status >= 0 else
                                "soffice ended with signal %d before it answered" % -status)
            try:
                context = resolver.resolve(url)
                break
            except Exception:
                time.sleep(0.2)
        return context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop",
                                                                context)

    def _expire(self):
        self.timed_out = True
        self._kill()

    def _kill(self):
        if self.process and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def _end(self):
        if self._watchdog:
            self._watchdog.cancel()
        if self.process and self.process.poll() is None:
            try:
                if self.desktop is not None:
                    self.desktop.terminate()
            except Exception:
                pass  # it may end before answering
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self._kill()
                self.process.wait()
        # soffice may leave a child behind in its session
        self._kill_group()
        if self.profile:
            shutil.rmtree(self.profile, ignore_errors=True)

    def _kill_group(self):
        if not self.process:
            return
        deadline = time.monotonic() + 10
        while self.group_alive() and time.monotonic() < deadline:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            time.sleep(0.1)

    def group_alive(self):
        """Whether a process of soffice's session still runs (a zombie, which an
        init that does not reap leaves behind, does not count)."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] != "Z" and int(fields[2]) == self.process.pid:
                return True
        return False

    def open(self, path, read_only=True):
        """The document at path, hidden, with its macros allowed to run."""
        url = uno.systemPathToFileUrl(os.path.abspath(path))
        doc = self.desktop.loadComponentFromURL(
            url, "_blank", 0,
            _properties(Hidden=True, ReadOnly=read_only,
                        MacroExecutionMode=ALWAYS_EXECUTE_NO_WARN))
        if doc is None:
            raise OfficeError("LibreOffice could not open %s" % path)
        return doc

    def new_calc(self):
        """An empty spreadsheet document, hidden, for modules added with add_module."""
        return self.desktop.loadComponentFromURL(
            "private:factory/scalc", "_blank", 0,
            _properties(Hidden=True, MacroExecutionMode=ALWAYS_EXECUTE_NO_WARN))

    @staticmethod
    def basic_modules(doc):
        """Every Basic module of the document, as {library: {module: source}}."""
        libraries = doc.BasicLibraries
        found = {}
        for name in libraries.ElementNames:
            libraries.loadLibrary(name)
            library = libraries.getByName(name)
            found[name] = {module: library.getByName(module) for module in library.ElementNames}
        return found

    @staticmethod
    def add_module(doc, library, module, source):
        """Adds a Basic module (start its source with Option VBASupport 1 for VBA mode)."""
        libraries = doc.BasicLibraries
        if not libraries.hasByName(library):
            libraries.createLibrary(library)
        libraries.loadLibrary(library)
        container = libraries.getByName(library)
        if container.hasByName(module):
            container.replaceByName(module, source)
        else:
            container.insertByName(module, source)

    @staticmethod
    def run(doc, name, *args):
        """Runs Library.Module.Procedure of the document with args; its result.

        Arguments go as Basic's Long (an int that fits, else a 64-bit
        integer), Double, String and Boolean, and LibreOffice converts none of
        them to a parameter's type: pass an int to a Long, a float to a
        Double (an int reaches a ByVal Double as 0). A Basic error that the procedure does not
        handle does not come back: headless, LibreOffice drops it and the call
        returns the procedure's value so far. A procedure that a test calls
        must therefore catch its errors itself (On Error) and return them.
        """
        return LibreOffice.invoke(LibreOffice.script(doc, name), *args)

    @staticmethod
    def script(doc, name):
        """Library.Module.Procedure of the document, to invoke many times."""
        return doc.getScriptProvider().getScript(
            "vnd.sun.star.script:%s?language=Basic&location=document" % name)

    @staticmethod
    def invoke(script, *args):
        """Runs a script that script() gave with args, as run() does; its result."""
        result, _, _ = uno.invoke(
            script, "invoke",
            (tuple(_basic_value(arg) for arg in args), uno.Any("[]short", ()),
             uno.Any("[]any", ())))
        return result


def _basic_value(value):
    if isinstance(value, bool):
        return uno.Any("boolean", value)
    if isinstance(value, int):
        return uno.Any("long" if -2**31 <= value < 2**31 else "hyper", value)
    if isinstance(value, float):
        return uno.Any("double", value)
    if isinstance(value, str):
        return uno.Any("string", value)
    return value

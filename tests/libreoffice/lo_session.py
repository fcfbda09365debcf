"""LibreOffice for one test: started headless with a profile of its own, ended with the test.

    with LibreOffice() as office:
        doc = office.open("Book.xlsm")          # hidden, macros allowed
        sources = office.basic_modules(doc)     # {library: {module: source}}
        value = office.run(doc, "Library.Module.Procedure", 2, "text")

Run it with Debian's /usr/bin/python3, which has the uno module (python3-uno).
Every soffice started here gets its own profile folder and pipe name, so tests
can run side by side; the folder goes when the block ends. A LibreOffice that
does not answer within `timeout` seconds is killed, and the block raises.
"""

import os
import shutil
import signal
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


def _properties(**values):
    result = []
    for name, value in values.items():
        item = PropertyValue()
        item.Name = name
        item.Value = value
        result.append(item)
    return tuple(result)


class LibreOffice:
    def __init__(self, soffice="soffice", timeout=120):
        self.soffice = shutil.which(soffice) or soffice
        self.timeout = timeout
        self.process = None
        self.profile = None
        self.desktop = None
        self._watchdog = None
        self.timed_out = False

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="dblbridge-office-")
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
        self._watchdog = threading.Timer(self.timeout, self._expire)
        self._watchdog.daemon = True
        self._watchdog.start()
        try:
            self.desktop = self._connect(pipe)
        except BaseException:
            self._end()
            raise
        return self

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
        deadline = time.monotonic() + 60
        while True:
            if self.process.poll() is not None:
                raise OfficeError("soffice ended with status %d before it answered" %
                                  self.process.returncode)
            try:
                context = resolver.resolve(url)
                break
            except Exception:
                if time.monotonic() > deadline:
                    raise OfficeError("soffice did not answer on its pipe within 60 s")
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
        provider = doc.getScriptProvider()
        script = provider.getScript(
            "vnd.sun.star.script:%s?language=Basic&location=document" % name)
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

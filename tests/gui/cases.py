"""Runs the real-input test cases as unittest.main does, with two changes.

The warnings are those unittest shows, less the libraries' deprecations
(unittest.main would put them back in front of the harness's filter), so a
failing case's output stays readable. And when a case or a subtest fails,
the screen of every session still open is saved as a PNG, whose path is
added to the failure's report.

The screenshots go into GUI_SCREENSHOTS if set, or else into gui-failures/
beside the program, which is the build folder; one file per failing case,
named after it. A run first removes the screenshots its script left there
before, so that what the folder holds is this run's. Each failure's report
ends with the command that runs that case alone.
"""

import os
import re
import sys
import tempfile
import unittest
import warnings

from harness import Session, ignore_library_warnings

_folder = None


def screenshot_folder(program):
    """The folder failures' screenshots go into, created on first use; a
    folder of its own under $TMPDIR where that one cannot be written."""
    global _folder
    if _folder is None:
        wanted = os.environ.get("GUI_SCREENSHOTS") or os.path.join(os.path.dirname(program), "gui-failures")
        try:
            os.makedirs(wanted, exist_ok=True)
            if not os.access(wanted, os.W_OK):
                raise PermissionError(wanted)
            _folder = wanted
        except OSError:
            _folder = tempfile.mkdtemp(prefix="statement-gui-failures-")
    return _folder


def clear_screenshots(program, prefix):
    """Removes the screenshots named `prefix`... that an earlier run left
    (those of other scripts, which may be running now, stay)."""
    folder = screenshot_folder(program)
    for name in os.listdir(folder):
        if name.startswith(prefix) and name.endswith(".png"):
            try:
                os.remove(os.path.join(folder, name))
            except OSError:
                pass


def replay_command(test, program, script):
    """The command that runs this one case again (a subtest: its case)."""
    case = re.sub(r"^__main__\.", "", test.id().split(" ")[0])
    run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run")
    return f"replay: {run} {script}.py {program} {case}"


def screenshot_name(case_id, script):
    """A file name from a case's id: "window_test.Window.test_x-keys=%21" for
    "__main__.Window.test_x (keys='!')"; what a file name should not hold is
    written as %XX, so that no two subtests share a file."""
    name = re.sub(r"^__main__\.", script + ".", case_id)
    name = re.sub(r" \((.*)\)$", r"-\1", name).replace("'", "").replace(", ", ",")
    return "".join(c if c.isalnum() or c in "._=+-,()" else "".join(f"%{b:02X}" for b in c.encode()) for c in name)


class _Result(unittest.TextTestResult):
    program = None
    script = None

    def _photograph(self, test, err):
        error = err[1]
        if error is None or not hasattr(error, "add_note"):
            return
        error.add_note(replay_command(test, self.program, self.script))
        sessions = [s for s in Session.live if getattr(s, "xvfb", None) is not None and s.xvfb.poll() is None]
        if not sessions:
            error.add_note("screenshot: none, no session was open")
            return
        folder = screenshot_folder(self.program)
        base = screenshot_name(test.id(), self.script)
        for i, s in enumerate(sessions):
            path = os.path.join(folder, base + (f"-{i + 1}" if len(sessions) > 1 else "") + ".png")
            try:
                s.Screenshot(path)
                error.add_note(f"screenshot: {path}")
            except Exception as failed:  # noqa: BLE001 - the report matters more than the picture
                error.add_note(f"screenshot: none, {failed!r}")

    def addError(self, test, err):
        self._photograph(test, err)
        super().addError(test, err)

    def addFailure(self, test, err):
        self._photograph(test, err)
        super().addFailure(test, err)

    def addSubTest(self, test, subtest, err):
        if err is not None:
            self._photograph(subtest, err)
        super().addSubTest(test, subtest, err)


class _Runner(unittest.TextTestRunner):
    resultclass = _Result


def skip(reason):
    """Ends a script whose cases cannot run here for `reason` (what is
    missing, and its package): a skip, exit 77, or where
    STATEMENT_REQUIRE_ALL=1 says scripts/install-deps provided everything,
    a failure."""
    if os.environ.get("STATEMENT_REQUIRE_ALL") == "1":
        print(f"failed: {reason}, which STATEMENT_REQUIRE_ALL=1 requires (scripts/install-deps)")
        sys.exit(1)
    print(f"skipped: {reason}")
    sys.exit(77)


def main(program):
    """unittest.main over the calling script's cases, for `program`; the
    rest of the command line selects cases as unittest's does."""
    if not sys.warnoptions:
        warnings.simplefilter("default")
        ignore_library_warnings()
    _Result.program = program
    _Result.script = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    clear_screenshots(program, _Result.script + ".")
    # warnings=False: the runner keeps the filters set above.
    unittest.main(module="__main__", testRunner=_Runner, verbosity=2, warnings=False)

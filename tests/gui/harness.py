"""The real program under a real X server, driven as a user drives it.

Session starts its own Xvfb, a small window manager (openbox) and the built
program, sends input through the X server (XTEST) and reads what the window
shows over the accessibility bus (AT-SPI). It expects to run inside a private
session bus (dbus-run-session), so that parallel runs share nothing.

Nothing here sleeps and hopes. After input, Sync() waits until the program
has answered window-manager pings sent behind that input, so it is alive,
answers, and has as a rule handled the input; a state the input should bring
is still waited for with a bound (wait_for), which fails with what it saw.
A check that something did not change reads at once: it can only pass early,
never fail by chance.
"""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import zlib
import struct

import warnings

import gi

import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import records  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402
from Xlib import X, XK, display, protocol  # noqa: E402
from Xlib.ext import xtest  # noqa: E402
import Xlib.error  # noqa: E402


def ignore_library_warnings():
    """pyatspi calls libatspi's older names; their warnings say nothing about
    the program. Called again by whatever resets the filters (unittest)."""
    warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")


ignore_library_warnings()

CAPTION = "Пример к Тарвик. Меню, панель инструментов и строка состояния."
EDIT_STATUS = " Редактирование"
VIEW_STATUS = " Просмотр"

# A window manager without key or mouse bindings: it grabs nothing, so every
# key and click goes straight to the program, in order.
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
"""


class Described(str):
    """An accessible description that finds a control whose name changes (a
    count label, a status panel)."""


# The controls the cases use, by the program's names: where each is (the
# client area, the toolbar, the status bar, the "Файл" or "Вид" menu, the
# statement table's context menu), its role and the accessible name, or
# description, it is found by there. A new control is one more line; no case counts items or
# takes them by their place on the screen.
CONTROLS = {
    "Label1": ("client", "label", "Ведомость начисления заработной платы."),
    "Label2": ("client", "label", "Размер базовой величины (руб.):"),
    "Label3": ("client", "label", "Количество записей в базе:"),
    "Label4": ("client", "label", Described("Количество записей в базе")),
    "Label5": ("client", "label", "Выборка записей с начислением >= "),
    "Label8": ("client", "label", "руб."),
    "Label6": ("client", "label", "Количество записей в выборке: "),
    "Label7": ("client", "label", Described("Количество записей в выборке")),
    "Edit1": ("client", "text", "Размер базовой величины (руб.):"),
    "Edit2": ("client", "text", "Выборка записей с начислением >= "),
    "StringGrid1": ("client", "table", "Ведомость"),
    "StringGrid2": ("client", "table", "Выборка"),
    "Panel1": ("client", "frame", "Панель инструментов"),
    "SpeedButton1": ("toolbar", "button", "Очистить"),
    "SpeedButton2": ("toolbar", "button", "Открыть"),
    "SpeedButton3": ("toolbar", "button", "Сохранить"),
    "SpeedButton4": ("toolbar", "button", "Обработка"),
    "SpeedButton5": ("toolbar", "button", "Добавить строку"),
    "SpeedButton6": ("toolbar", "button", "Удалить строку"),
    "SpeedButton7": ("toolbar", "button", "Просмотр"),
    "SpeedButton8": ("toolbar", "button", "Редактирование"),
    "SpeedButton9": ("toolbar", "button", "Выход"),
    "StatusBar1": ("window", "status bar", "Строка состояния"),
    "StatusPanel0": ("status", "label", Described("Режим")),
    "StatusPanel1": ("status", "label", Described("Файл")),
    "N1": ("menu bar", "menu item", "Файл"),
    "N2": ("file", "menu item", "Открыть..."),
    "N3": ("file", "menu item", "Сохранить..."),
    "N15": ("file", "menu item", "Обработка"),
    "N5": ("file", "menu item", "Очистить"),
    "N7": ("file", "menu item", "Выход"),
    "N8": ("menu bar", "menu item", "Вид"),
    "N9": ("view", "menu item", "Просмотр"),
    "N10": ("view", "menu item", "Редактирование"),
    "N17": ("view", "menu item", "Добавить строку"),
    "N18": ("view", "menu item", "Удалить строку"),
    "N12": ("view", "menu item", "Панель инструментов"),
    "N13": ("view", "menu item", "Строка сотояния"),
    "N14": ("menu bar", "menu item", "О программе"),
    "N4": ("popup", "menu item", "Добавить строку"),
    "N19": ("popup", "menu item", "Удалить строку"),
    "N20": ("popup", "menu item", "Обработка"),
    "N22": ("popup", "menu item", "Просмотр"),
    "N23": ("popup", "menu item", "Редактирование"),
}
# The context menu shows only while open: its items are found in it then
# (Session.Item), not mapped at start.
POPUP_ITEMS = [name for name, (place, _, _) in CONTROLS.items() if place == "popup"]
TOOLBAR = [name for name, (place, _, _) in CONTROLS.items() if place == "toolbar"]


# The grids' columns by their keys, as Cell() numbers them: column 0 is the
# fixed column of the numbers, and every column has the record's place.
COLUMN = {key: place for place, key in enumerate(records.COLUMNS)}


def processed(program, path, base, threshold):
    """What the program's rule makes of the statement file `path` with
    `base` and `threshold`, as the statement-tool built beside `program`
    prints it (decimal point '.'): the amounts, and how many rows the
    selection holds."""
    tool = os.path.join(os.path.dirname(os.path.abspath(program)), "statement-tool")
    argv = [tool, "--separator", ".", "process", path, "--base", str(base), "--threshold", str(threshold)]
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    statement = out.split("\n\n", 1)[0].splitlines()[1:]
    return [line.split("\t")[COLUMN["accrued"]] for line in statement], int(out.split(": ")[-1])


def rule_amount(program, grade, coefficient, base):
    """The amount the program's rule gives a row of `grade` and
    `coefficient` with `base` (decimal point '.')."""
    with tempfile.TemporaryDirectory(prefix="statement-rule-") as folder:
        path = os.path.join(folder, "one.dat")
        with open(path, "wb") as f:
            f.write(records.encode(number=1, grade=grade, coefficient=coefficient))
        return processed(program, path, base, 0)[0][0]


class Failure(AssertionError):
    pass


def wait_for(what, probe, timeout=30.0):
    """Polls probe() until it returns something true; fails after timeout."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
        except (GLib.Error, RuntimeError) as error:  # an object went away meanwhile
            last = error
        if last and not isinstance(last, Exception):
            return last
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}; last seen: {last!r}")
        time.sleep(0.01)


def wait_equal(what, probe, expected, timeout=30.0):
    """Polls probe() until it returns expected; the failure names what it
    returned last."""
    seen = []

    def matches():
        seen[:] = [probe()]
        return seen[0] == expected
    try:
        wait_for(what, matches, timeout)
    except Failure:
        raise Failure(f"timed out waiting for {what}: expected {expected!r}, last seen {seen[0] if seen else None!r}") from None


class Keyboard:
    """Characters and key names to key codes, with the letters the default
    map lacks (Cyrillic) put on unused key codes before the program starts,
    as a remapped layout would."""

    CYRILLIC = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"

    def __init__(self, x):
        self.x = x
        first = x.display.info.min_keycode
        count = x.display.info.max_keycode - first + 1
        mapping = x.get_keyboard_mapping(first, count)
        spare = [first + i for i, syms in enumerate(mapping)
                 if not any(syms) or all(s == 0 or s >= 0x1008FF00 for s in syms)]
        spare = [code for code in spare if code > first]
        letters = self.CYRILLIC
        if len(spare) < len(letters):
            raise Failure("not enough spare key codes for the Cyrillic letters")
        codes = spare[: len(letters)]
        width = len(mapping[0])
        for code, letter in zip(codes, letters):
            syms = [0x1000000 | ord(letter), 0x1000000 | ord(letter.upper())]
            x.change_keyboard_mapping(code, [tuple(syms + [0] * (width - 2))])
        x.sync()
        self.chars = {}
        mapping = x.get_keyboard_mapping(first, count)
        for i, syms in enumerate(mapping):
            for level, sym in enumerate(syms[:2]):
                if sym == 0:
                    continue
                char = self._char(sym)
                if char is not None and char not in self.chars:
                    self.chars[char] = (first + i, level == 1)

    @staticmethod
    def _char(sym):
        if 0x1000100 <= sym <= 0x110FFFF:
            return chr(sym - 0x1000000)
        if 0x20 <= sym <= 0x7E or 0xA0 <= sym <= 0xFF:
            return chr(sym)
        return None

    def char(self, c):
        if c not in self.chars:
            raise Failure(f"no key types {c!r}")
        return self.chars[c]

    def named(self, name):
        sym = XK.string_to_keysym(name)
        code = self.x.keysym_to_keycode(sym) if sym else 0
        if not code:
            raise Failure(f"no key {name!r}")
        return code


MODIFIERS = {"shift": "Shift_L", "ctrl": "Control_L", "alt": "Alt_L"}


class Session:
    """One run of the program: its X server, window manager and session."""

    # The sessions not yet closed, whose screens a failing case photographs.
    live = []

    def __init__(self, binary, args=(), env=None, name=None, width=1024, height=768, dpi=96):
        self.binary = binary
        # Qt reports places on the accessibility bus in its own pixels, which
        # a scale factor makes larger than the screen's.
        self.scale = float((env or {}).get("QT_SCALE_FACTOR", 1))
        self.dpi = dpi
        self.scratch = tempfile.mkdtemp(prefix="statement-gui-")
        self.home = os.path.join(self.scratch, "home")
        self.runtime = os.path.join(self.scratch, "run")
        self.files = os.path.join(self.scratch, "files")
        for folder in (self.home, self.runtime, self.files):
            os.makedirs(folder, mode=0o700)
        self.procs = []
        self.ping_serial = 0
        self.popups = []
        Session.live.append(self)
        try:
            self._start_x(width, height)
            self._start_wm()
            self.keyboard = Keyboard(self.x)
            self._start_program(args, env or {}, name)
        except BaseException:
            self.close()
            raise

    # --- start and stop -------------------------------------------------

    def _start_x(self, width, height):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-dpi", str(self.dpi),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(self.xvfb)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise Failure("Xvfb did not report a display")
            chunk = os.read(read, 16)
            if not chunk:
                raise Failure("Xvfb ended before it reported a display")
            number += chunk
        os.close(read)
        self.display_name = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display_name
        self.x = display.Display(self.display_name)
        self.root = self.x.screen().root
        # The program's answers to pings arrive as client messages on the root.
        self.root.change_attributes(event_mask=X.StructureNotifyMask)
        self.atom = self.x.intern_atom

    def _start_wm(self):
        rc = os.path.join(self.scratch, "openbox-rc.xml")
        with open(rc, "w") as f:
            f.write(OPENBOX_RC)
        self.wm = subprocess.Popen(["openbox", "--config-file", rc], env=self._env({}),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(self.wm)
        check = self.atom("_NET_SUPPORTING_WM_CHECK")
        wait_for("the window manager", lambda: self.root.get_full_property(check, X.AnyPropertyType))

    def _env(self, extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "XDG_"))}
        env.update(DISPLAY=self.display_name, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"), XDG_RUNTIME_DIR=self.runtime,
                   LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="")
        env.update(extra)
        return env

    def _start_program(self, args, env, name):
        program = self.binary
        if name is not None:  # the same program under another file name
            program = os.path.join(self.scratch, name)
            shutil.copy2(self.binary, program)
        env = self._env(dict({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                              "ASAN_OPTIONS": "detect_leaks=0"}, **env))
        self.log = open(os.path.join(self.scratch, "program.log"), "w+")
        self.app = subprocess.Popen([program, *args], env=env, cwd=self.files, stdout=self.log, stderr=self.log)
        self.procs.append(self.app)
        # Each step of the start has the bound of a loaded two-core machine,
        # with a sanitizer build on it; a failure says which step it was and
        # what the session showed by then.
        started = time.monotonic()
        self.window = self._start_step("the main window mapped", self._find_window, started)
        self.a11y = self._start_step("the program on the accessibility bus", self._find_accessible, started)
        self.a11y.set_cache_mask(Atspi.Cache.NONE)
        # Popup menus are not among the program's windows on the bus: they
        # are found by the event that tells they are shown.
        self._listener = lambda event: self.popups.append(event.source) if event.detail1 else None
        pyatspi.Registry.registerEventListener(self._listener, "object:state-changed:showing")
        self.frame = self._start_step("the main window's accessible",
                                      lambda: self._child(self.a11y, "frame", CAPTION), started)
        self._start_step("the main window's first paint", self._painted, started)
        self._start_step("the window's controls on the accessibility bus", self._try_map, started)
        # At start the window is active, the statement table has the focus,
        # and the X server sends the keys to the window: Qt may call itself
        # active before the window manager has handed it the focus.
        def ready():
            return self.Active() and self.Focused() == "StringGrid1" and self._has_x_focus()
        try:
            wait_for("the main window active", ready, timeout=5)
        except Failure:
            self.Activate()
            self._start_step("the main window active, with the focus in the statement table and the X server's",
                             ready, started)
        self.Sync()

    # The bound of each step of the start (see _start_program).
    START_TIMEOUT = 120.0

    def _start_step(self, what, probe, started):
        try:
            return wait_for(what, probe, timeout=self.START_TIMEOUT)
        except Failure as failure:
            raise Failure(f"{failure}; {time.monotonic() - started:.1f} s after the start, "
                          f"load average {os.getloadavg()[0]:.1f}; {self._start_report()}") from None

    def _start_report(self):
        """What the session shows: the program's windows on the screen and
        whether it is on the accessibility bus, and what it printed."""
        seen = []
        clients = self.root.get_full_property(self.atom("_NET_CLIENT_LIST"), X.AnyPropertyType)
        for wid in clients.value if clients else []:
            win = self.x.create_resource_object("window", wid)
            name = win.get_full_property(self.atom("_NET_WM_NAME"), X.AnyPropertyType)
            state = {X.IsViewable: "viewable", X.IsUnmapped: "unmapped"}.get(win.get_attributes().map_state, "unviewable")
            seen.append(f"{name.value.decode() if name else '(no title)'!r} {state}")
        try:
            on_bus = self._find_accessible() is not None
        except Failure:
            on_bus = False
        said = self.program_output()[-2000:]
        return (f"windows: {', '.join(seen) or 'none'}; on the accessibility bus: {'yes' if on_bus else 'no'}"
                + (f"; the program said:\n{said}" if said else ""))

    def _try_map(self):
        try:
            self._map_controls()
            return True
        except Failure as failure:  # not all there yet: tried again, and reported if it stays so
            return failure

    def _painted(self):
        """Whether the screen shows more than one colour where the main
        window lies: it has been painted, not only mapped."""
        g = self.window.get_geometry()
        at = self.window.translate_coords(self.root, 0, 0)
        screen = self.root.get_geometry()
        left, top = max(0, at.x), max(0, at.y)
        width, height = min(at.x + g.width, screen.width) - left, min(at.y + g.height, screen.height) - top
        if width <= 0 or height <= 0:
            return False
        data = self.root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF).data
        colours = {data[i: i + 3] for i in range(0, len(data) - 3, 4 * 97)}
        return len(colours) > 2

    def Activate(self):
        """Asks the window manager to activate the main window, as a taskbar
        does."""
        event = protocol.event.ClientMessage(window=self.window, client_type=self.atom("_NET_ACTIVE_WINDOW"),
                                             data=(32, [2, X.CurrentTime, 0, 0, 0]))
        self.root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.flush()

    def Active(self):
        return self.frame.getState().contains(pyatspi.STATE_ACTIVE)

    def _has_x_focus(self):
        focus = self.x.get_input_focus().focus
        return not isinstance(focus, int) and focus.id == self.window.id

    def WaitActive(self):
        """Waits until the main window has the keyboard focus: before that,
        keys go nowhere. Qt may not call the window active again after a
        modal dialog closes when the window manager had already handed the
        focus back, so the X server's focus counts too."""
        def focused():
            return self.Active() or self.x.get_input_focus().focus == self.window
        wait_for("the main window focused", focused)
        self.Sync()

    def _find_window(self):
        self.Alive()
        clients = self.root.get_full_property(self.atom("_NET_CLIENT_LIST"), X.AnyPropertyType)
        for wid in clients.value if clients else []:
            win = self.x.create_resource_object("window", wid)
            pid = win.get_full_property(self.atom("_NET_WM_PID"), X.AnyPropertyType)
            name = win.get_full_property(self.atom("_NET_WM_NAME"), X.AnyPropertyType)
            if pid and pid.value[0] == self.app.pid and name and name.value.decode() == CAPTION:
                attributes = win.get_attributes()
                if attributes.map_state == X.IsViewable:
                    return win
        return None

    def _find_accessible(self):
        self.Alive()
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == self.app.pid:
                return app
        return None

    def close(self):
        if self in Session.live:
            Session.live.remove(self)
        if getattr(self, "_listener", None):
            pyatspi.Registry.deregisterEventListener(self._listener, "object:state-changed:showing")
            self._listener = None
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.procs.clear()
        if getattr(self, "log", None):
            self.log.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def program_output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- liveness -------------------------------------------------------

    def Alive(self):
        code = self.app.poll()
        if code is not None:
            how = f"signal {signal.Signals(-code).name}" if code < 0 else f"exit code {code}"
            self.log.seek(0)
            said = self.log.read()[-4000:]
            raise Failure(f"the program ended ({how})" + (f"; it said:\n{said}" if said else ""))

    def Sync(self, timeout=20.0):
        """Waits until the program has handled all input sent so far.

        The program is pinged as a window manager pings it: it answers from
        its event loop, after handling the events queued before the ping.
        The X server hands out queued XTEST input only when it goes round
        its own loop, which a ping sent at once can overtake; a second ping,
        sent once the first is answered, arrives after that round."""
        self.x.sync()
        deadline = time.monotonic() + timeout
        for _ in range(2):
            self._ping(deadline)

    def _ping(self, deadline):
        self.ping_serial += 1
        serial = self.ping_serial
        protocols, ping = self.atom("WM_PROTOCOLS"), self.atom("_NET_WM_PING")
        event = protocol.event.ClientMessage(window=self.window, client_type=protocols,
                                             data=(32, [ping, X.CurrentTime, self.window.id, serial, 0]))
        self.window.send_event(event, event_mask=0)
        self.x.flush()
        while True:
            while self.x.pending_events():
                e = self.x.next_event()
                if (e.type == X.ClientMessage and e.window.id == self.root.id and e.client_type == protocols
                        and e.data[1][0] == ping and e.data[1][3] == serial):
                    return
            self.Alive()
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("the program did not answer a ping (hung)")
            select.select([self.x.fileno()], [], [], min(left, 0.05))

    # --- input ----------------------------------------------------------

    def _press(self, code, down):
        xtest.fake_input(self.x, X.KeyPress if down else X.KeyRelease, code)

    def Key(self, combo, sync=True):
        """A key with modifiers, as "shift+F10", "ctrl+a", "Return"."""
        *mods, key = combo.split("+")
        codes = [self.keyboard.named(MODIFIERS[m]) for m in mods]
        code = self.keyboard.char(key)[0] if len(key) == 1 else self.keyboard.named(key)
        for c in codes:
            self._press(c, True)
        self._press(code, True)
        self._press(code, False)
        for c in reversed(codes):
            self._press(c, False)
        self.x.flush()
        if sync:
            self.Sync()

    def Type(self, text, sync=True):
        shift = self.keyboard.named("Shift_L")
        for c in text:
            code, shifted = self.keyboard.char(c)
            if shifted:
                self._press(shift, True)
            self._press(code, True)
            self._press(code, False)
            if shifted:
                self._press(shift, False)
        self.x.flush()
        if sync:
            self.Sync()

    def Move(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=int(x), y=int(y))

    def Click(self, x, y, button=1, sync=True):
        self.Move(x, y)
        xtest.fake_input(self.x, X.ButtonPress, button)
        xtest.fake_input(self.x, X.ButtonRelease, button)
        self.x.flush()
        if sync:
            self.Sync()

    def Drag(self, x0, y0, x1, y1, steps=4):
        self.Move(x0, y0)
        xtest.fake_input(self.x, X.ButtonPress, 1)
        for i in range(1, steps + 1):
            self.Move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.Sync()

    def ClickOn(self, accessible, button=1, sync=True):
        x, y = self.Centre(accessible)
        self.Click(x, y, button, sync)

    def Resize(self, width, height):
        """Asks the window manager for a new size of the main window and
        waits until the program has it."""
        self.window.configure(width=width, height=height)
        self.x.sync()
        wait_for(f"the window at {width}x{height}",
                 lambda: (lambda g: (g.width, g.height) == (width, height))(self.window.get_geometry()))
        self.Sync()

    # --- reading --------------------------------------------------------

    def Extents(self, accessible):
        """(x, y, width, height) of `accessible` in the screen's pixels."""
        e = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return tuple(round(v * self.scale) for v in (e.x, e.y, e.width, e.height))

    def Centre(self, accessible):
        x, y, width, height = self.Extents(accessible)
        return x + width // 2, y + height // 2

    @staticmethod
    def _child(parent, role, name=None):
        for i in range(parent.childCount):
            c = parent.getChildAtIndex(i)
            if c is not None and c.getRoleName() == role and (name is None or c.name == name):
                return c
        return None

    @staticmethod
    def Children(parent):
        return [parent.getChildAtIndex(i) for i in range(parent.childCount)]

    def _map_controls(self):
        """The window's controls by the program's names (CONTROLS), each
        found by its accessible name or description in its place."""
        self.c = {}
        places = {"window": lambda: self.frame, "client": lambda: self._child(self.frame, "filler"),
                  "menu bar": lambda: self._child(self.frame, "menu bar"), "toolbar": lambda: self.c["Panel1"],
                  "status": lambda: self.c["StatusBar1"], "file": lambda: self.Submenu("N1"),
                  "view": lambda: self.Submenu("N8")}
        for name, (place, role, key) in CONTROLS.items():
            if place == "popup":
                continue
            matches = [c for c in self.Children(places[place]()) if c is not None and self._is(c, role, key)]
            if len(matches) != 1:
                raise Failure(f"{len(matches)} {role}s in the {place} have the accessible "
                              f"{'description' if isinstance(key, Described) else 'name'} {key!r}, wanted one for {name}")
            self.c[name] = matches[0]

    def Submenu(self, name):
        """The menu that a menu-bar item (N1, N8) opens."""
        return self._child(self.c[name], "popup menu")

    @staticmethod
    def _is(accessible, role, key):
        """Whether `accessible` has `role` ("button" and "menu item": of any
        kind) and the name or description `key`."""
        roles = {"button": ("push button", "toggle button", "check box"),
                 "menu item": ("menu item", "check menu item", "radio menu item")}.get(role, (role,))
        if accessible.getRoleName() not in roles:
            return False
        return (accessible.description if isinstance(key, Described) else accessible.name) == key

    def Item(self, menu, name):
        """The item of a menu that CONTROLS names `name` (N22), by its
        accessible name."""
        _, role, key = CONTROLS[name]
        for item in self.Children(menu):
            if item is not None and self._is(item, role, key):
                return item
        raise Failure(f"no {role} {key!r} ({name}) in the menu; it has {[i.name for i in self.Children(menu)]}")

    @staticmethod
    def IsContextMenu(menu):
        """Whether a popup menu is the statement table's context menu (and not,
        say, the cell editor's own): it holds every item CONTROLS gives it."""
        items = [c for c in Session.Children(menu) if c is not None]
        return all(any(Session._is(c, role, key) for c in items)
                   for place, role, key in CONTROLS.values() if place == "popup")

    def _pump(self):
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def Popup(self, context=False, timeout=30.0):
        """The popup menu showing now (the statement table's context menu,
        with `context`), once it shows."""
        def showing():
            self._pump()
            for menu in reversed(self.popups):
                try:
                    if (menu.getRoleName() == "popup menu" and self.Showing(menu)
                            and (not context or self.IsContextMenu(menu))):
                        return menu
                except GLib.Error:
                    pass
            return None
        menu = wait_for("the table's context menu" if context else "a popup menu", showing, timeout)
        self.Sync()  # its keyboard grab is in place before keys are sent
        return menu

    def ContextMenu(self, timeout=30.0):
        return self.Popup(context=True, timeout=timeout)

    def PopupShowing(self):
        """Whether any popup menu of the program shows."""
        self._pump()
        alive = []
        for menu in self.popups:
            try:
                if menu.getRoleName() == "popup menu" and self.Showing(menu):
                    alive.append(menu)
            except GLib.Error:
                pass
        self.popups = alive[-8:]
        return bool(alive)

    @staticmethod
    def States(accessible):
        return accessible.getState()

    @staticmethod
    def Checked(accessible):
        return accessible.getState().contains(pyatspi.STATE_CHECKED)

    @staticmethod
    def Showing(accessible):
        return accessible.getState().contains(pyatspi.STATE_SHOWING)

    def Text(self, name):
        """What a label, panel or edit box shows."""
        a = self.c[name]
        if a.getRoleName() == "text":
            t = a.queryText()
            return t.getText(0, t.characterCount)
        return a.name

    def Rows(self, grid="StringGrid1"):
        """The data rows a grid shows (its fixed row not counted)."""
        return self.c[grid].queryTable().nRows

    def Cell(self, row, column, grid="StringGrid1"):
        """The text of a cell: row 1 is the first data row, column 1 the
        name column (column 0 is the fixed column)."""
        table = self.c[grid].queryTable()
        if column == 0:
            return table.getRowHeader(row - 1).name
        return table.getAccessibleAt(row - 1, column - 1).name

    def Headers(self, grid="StringGrid1"):
        """The texts of a grid's column headers, the name column's first."""
        table = self.c[grid].queryTable()
        return [table.getColumnHeader(c).name for c in range(table.nColumns)]

    def CellAccessible(self, row, column, grid="StringGrid1"):
        return self.c[grid].queryTable().getAccessibleAt(row - 1, column - 1)

    def CurrentCell(self, grid="StringGrid1"):
        """(row, column) of the current cell, as Cell() counts."""
        table = self.c[grid].queryTable()
        for r in range(table.nRows):
            for col in range(table.nColumns):
                if table.getAccessibleAt(r, col).getState().contains(pyatspi.STATE_FOCUSED):
                    return r + 1, col + 1
        return None

    def Focused(self):
        """The name of the control that has the keyboard focus, if it is one
        of the window's controls."""
        for name in ("StringGrid1", "StringGrid2", "Edit1", "Edit2"):
            if self.c[name].getState().contains(pyatspi.STATE_FOCUSED):
                return name
        return None

    def Windows(self):
        """The program's top-level windows other than the main window, by
        role and name (dialogs, the about box)."""
        return [(w.getRoleName(), w.name) for w in self.Children(self.a11y)
                if w is not None and w.name != CAPTION and self.Showing(w)]

    def Dialog(self, role=None, name=None):
        """Waits for a dialog (of that role, with that title) that has the
        keyboard focus: it shows on the bus before the window manager hands
        it the focus, and keys sent meanwhile would go to the main window."""
        def focused():
            w = self.Window(role)
            if w is None or (name is not None and w.name != name):
                return None
            if w.getState().contains(pyatspi.STATE_ACTIVE):
                return w
            focus = self.x.get_input_focus().focus
            if isinstance(focus, int) or focus.id == self.window.id:
                return None
            pid = focus.get_full_property(self.atom("_NET_WM_PID"), X.AnyPropertyType)
            return w if pid and pid.value[0] == self.app.pid else None
        w = wait_for("a dialog with the keyboard focus", focused)
        self.Sync()
        return w

    def SaveAs(self, path):
        """Saves the statement as `path` through the save command's dialog,
        as a user types the name, and closes the message that follows."""
        self.ClickOn(self.c["SpeedButton3"])
        self.Dialog()
        self.Key("ctrl+a")
        self.Type(path)
        self.Key("Return")
        self.Dialog()
        self.Key("Return")
        wait_for("the message closed", lambda: self.Window() is None)

    def Window(self, role=None):
        for w in self.Children(self.a11y):
            if w is not None and w.name != CAPTION and self.Showing(w) and (role is None or w.getRoleName() == role):
                return w
        return None

    def Find(self, root, role, name=None, depth=8):
        """The first descendant with this role (and name)."""
        if depth < 0:
            return None
        for c in self.Children(root):
            if c is None:
                continue
            if c.getRoleName() == role and (name is None or c.name == name):
                return c
            found = self.Find(c, role, name, depth - 1)
            if found is not None:
                return found
        return None

    def Pixels(self, x, y, width, height):
        """The screen's pixels in a rectangle, as rows of (r, g, b)."""
        data = self.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data
        return [[(data[(row * width + col) * 4 + 2], data[(row * width + col) * 4 + 1], data[(row * width + col) * 4])
                 for col in range(width)] for row in range(height)]

    def FrameGeometry(self, window=None):
        """(x, y, width, height) of a window's frame, title bar included, as
        the window manager placed it: of the main window, or of `window`."""
        window = window or self.window
        while True:
            parent = window.query_tree().parent
            if parent.id == self.root.id:
                break
            window = parent
        g = window.get_geometry()
        return g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width

    def FocusWindow(self):
        """The X window that has the keyboard focus."""
        return self.x.get_input_focus().focus

    def Title(self, window):
        """The caption a window asks the window manager to show."""
        name = window.get_full_property(self.atom("_NET_WM_NAME"), X.AnyPropertyType)
        return name.value.decode() if name else None

    # --- the clipboard and drag and drop -------------------------------

    def SetClipboard(self, text, target="UTF8_STRING"):
        """Puts `text` on the X clipboard, owned by an xclip of this session
        that serves it until another client takes the clipboard."""
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"],
                                 env=self._env({}), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.procs.append(owner)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        owner_atom = self.atom("CLIPBOARD")
        wait_for("xclip owning the clipboard", lambda: self.x.get_selection_owner(owner_atom) != X.NONE
                 and self.ClipboardTargets() and target in self.ClipboardTargets())

    def Clipboard(self, target="UTF8_STRING"):
        """What the clipboard's owner gives for `target` (None if it offers
        none), as bytes."""
        r = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], env=self._env({}),
                           capture_output=True, timeout=20)
        return r.stdout if r.returncode == 0 else None

    def ClipboardTargets(self):
        data = self.Clipboard("TARGETS")
        return data.decode().splitlines() if data else []

    def DropFile(self, path, x, y, timeout=20.0):
        """Drags the file `path` (text/uri-list) from a window of the test's
        own onto the screen point (x, y) and drops it there, by the XDND
        protocol, as a file manager does. Returns whether the target took
        it."""
        d = display.Display(self.display_name)
        try:
            return self._drop(d, path, x, y, timeout)
        finally:
            d.close()

    @staticmethod
    def _xdnd_target(d, root, x, y):
        """The XDND-aware window of the top-level window under (x, y) and its
        protocol version, or None; and that top-level window's id."""
        aware_atom = d.intern_atom("XdndAware")
        for child in reversed(root.query_tree().children):
            # A window may be destroyed between the tree's answer and the
            # next question about it (a dialog closing): it is no longer
            # under the point.
            try:
                g = child.get_geometry()
                if child.get_attributes().map_state != X.IsViewable or not (
                        g.x <= x < g.x + g.width and g.y <= y < g.y + g.height):
                    continue
                level = [child]
                for _ in range(4):  # the window manager's frame, then the program's window inside it
                    for w in level:
                        prop = w.get_full_property(aware_atom, X.AnyPropertyType)
                        if prop:
                            return w, prop.value[0], hex(child.id)
                    level = [c for w in level for c in w.query_tree().children]
            except (Xlib.error.BadWindow, Xlib.error.BadDrawable):
                return None, None, hex(child.id)
            return None, None, hex(child.id)
        return None, None, None

    def _drop(self, d, path, x, y, timeout):
        atom = d.intern_atom
        root = d.screen().root
        source = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, X.InputOnly, X.CopyFromParent)
        uri_list, targets = atom("text/uri-list"), atom("TARGETS")
        selection = atom("XdndSelection")
        payload = ("file://" + path + "\r\n").encode()
        source.set_selection_owner(selection, X.CurrentTime)
        # The top-level window under the point that speaks XDND. A window
        # closing over it (a dialog just dismissed) may still be mapped for a
        # moment: looked for again until the bound.
        deadline = time.monotonic() + timeout
        while True:
            target, aware, top = self._xdnd_target(d, root, x, y)
            if target is not None:
                break
            if time.monotonic() > deadline:
                raise Failure(f"no window that takes drops at {x},{y} (the top window there: {top})")
            time.sleep(0.1)
        version = min(5, aware)

        def send(kind, data):
            event = protocol.event.ClientMessage(window=target, client_type=atom(kind), data=(32, data))
            target.send_event(event, event_mask=0)
            d.flush()

        def answer(event):
            """Gives the dragged data to whoever asks for it."""
            if event.type != X.SelectionRequest:
                return
            prop = event.property or event.target
            if event.target == uri_list:
                event.requestor.change_property(prop, uri_list, 8, payload)
            elif event.target == targets:
                event.requestor.change_property(prop, atom("ATOM"), 32, [targets, uri_list])
            else:
                prop = X.NONE
            notify = protocol.event.SelectionNotify(time=event.time, requestor=event.requestor,
                                                    selection=event.selection, target=event.target, property=prop)
            event.requestor.send_event(notify)
            d.flush()

        def wait(kind):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                while d.pending_events():
                    e = d.next_event()
                    answer(e)
                    if e.type == X.ClientMessage and e.client_type == atom(kind):
                        return e
                select.select([d.fileno()], [], [], 0.05)
            raise Failure(f"no {kind} from the drop target within {timeout} s")

        send("XdndEnter", [source.id, version << 24, uri_list, 0, 0])
        send("XdndPosition", [source.id, 0, (int(x) << 16) | int(y), X.CurrentTime, atom("XdndActionCopy")])
        status = wait("XdndStatus")
        if not status.data[1][1] & 1:
            send("XdndLeave", [source.id, 0, 0, 0, 0])
            return False
        send("XdndDrop", [source.id, 0, X.CurrentTime, 0, 0])
        wait("XdndFinished")
        return True

    def Screenshot(self, path):
        """The whole screen as a PNG, for a person to look at."""
        geometry = self.root.get_geometry()
        w, h = geometry.width, geometry.height
        image = self.root.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        rows = b"".join(b"\0" + bytes(b for px in range(w) for b in (data[(y * w + px) * 4 + 2],
                                                                      data[(y * w + px) * 4 + 1],
                                                                      data[(y * w + px) * 4]))
                        for y in range(h))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

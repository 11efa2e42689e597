#!/usr/bin/python3
"""Operates the Korvane Cloud Sync window through AT-SPI, as a screen reader does.

Run by scripts/a11y-check inside Xvfb, a D-Bus session and a network of its own. It makes a
throw-away HOME holding a generated inventory database at the default path, starts the storage
emulator where the build points (127.0.0.1:54321) and the program, and then:

- presses every navigation tab through its accessible action and reads the page: its title
  and card titles are headings, every shown button and every panel that can take the focus has
  a name, no scroll bar and no decorative image is exposed (the QR code is the one image);
- on Settings, flips each switch through its Toggle and its Press action and finds the change
  in the settings file; opens a drop-down by Press and finds it named by its label, its entries
  by their text with the chosen one selected, and chooses an entry by Press;
- tabs through Settings with the keyboard and finds each focused control inside the page's view;
- on Synchronization, starts a run (the emulator holds the upload), presses Stop, and finds the
  focus on Start, the "stopped" bar exposed as an alert and announced as it shows, its Dismiss
  reached with Tab and pressed with Space, and the focus back on Start.

Every wait polls with a deadline; no verdict rests on a fixed sleep. Exit status 0 when all
holds, 1 with the list of faults otherwise."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# Generous: a sanitizer build on a busy two-core machine is slow, and a deadline that passes
# only fails the check; a wait that succeeds returns at once.
DEADLINE = 20.0
EMULATOR_URL = "http://127.0.0.1:54321"
TAB, SPACE = 0xFF09, 0x0020


class Fault(Exception):
    pass


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, predicate, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while True:
        pump()
        try:
            value = predicate()
        except GLib.Error:
            value = None  # the object went while it was read: ask again
        if value:
            return value
        if time.monotonic() > end:
            raise Fault(f"timed out ({timeout:.0f} s) waiting for {what}")
        time.sleep(0.05)


# --- the accessible tree ------------------------------------------------------------------

def children(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return []
    found = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            child = None
        if child:
            found.append(child)
    return found


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def role(node):
    return node.get_role_name()


def name(node):
    return node.get_name() or ""


def has(node, state):
    return node.get_state_set().contains(state)


def shown(node):
    return has(node, Atspi.StateType.SHOWING)


def actions(node):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # its successor is newer than Debian 12's
            return [node.get_action_name(i) for i in range(node.get_n_actions())]
    except GLib.Error:
        return []


def act(node, action):
    names = actions(node)
    if action not in names:
        raise Fault(f"{role(node)} {name(node)!r} has no {action} action (it has {names})")
    node.do_action(names.index(action))


def find(root, role_name, label=None, only_shown=True):
    for node in walk(root):
        if role(node) == role_name and (label is None or name(node) == label) and (not only_shown or shown(node)):
            return node
    return None


def find_all(root, role_name, only_shown=True):
    return [n for n in walk(root) if role(n) == role_name and (not only_shown or shown(n))]


def focused(root):
    # The window's frame says it has the focus too: the control is the deepest that does.
    found = None
    for node in walk(root):
        if has(node, Atspi.StateType.FOCUSED):
            found = node
    return found


def available(node):
    # Qt 6.4 reports no disabled state; the window's buttons say it in their description.
    return "Unavailable" not in (node.get_description() or "")


def describe(node):
    return f"{role(node)} {name(node)!r}" if node else "nothing"


def extents(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.x + box.width, box.y + box.height


def key(keysym):
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)


# --- the world around the program ---------------------------------------------------------

class World:
    """The throw-away HOME, the accessibility bus, the emulator and the program."""

    def __init__(self, args):
        self.args = args
        self.home = tempfile.mkdtemp(prefix="korvane-a11y-")
        self.processes = []
        self.env = dict(os.environ)
        for variable in ("QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                         "XDG_DOCUMENTS_DIR", "QT_ACCESSIBILITY"):
            self.env.pop(variable, None)
        self.env.update(HOME=self.home, XDG_RUNTIME_DIR=os.path.join(self.home, "run"),
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", ASAN_OPTIONS="detect_leaks=0")
        os.mkdir(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.settings_file = os.path.join(self.home, ".config", "Korvane", "Korvane Cloud Sync.conf")
        self.program_log = os.path.join(self.home, "program.log")

    def spawn(self, command, **options):
        process = subprocess.Popen(command, env=self.env, **options)
        self.processes.append(process)
        return process

    def start(self):
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

        def a11y_bus():
            reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                  GLib.VariantType("(s)"), Gio.DBusCallFlags.NO_AUTO_START, 2000, None)
            return reply.unpack()[0]
        wait_for("the accessibility bus", a11y_bus)

        database = os.path.join(self.home, ".local", "share", "Korvane", "Korvane", "_korvane.db")
        os.makedirs(os.path.dirname(database))
        subprocess.run([self.args.fixture, "--output", database, "--rows", "50"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

        cloud = os.path.join(self.home, "cloud")
        os.mkdir(cloud)
        emulator_log = os.path.join(self.home, "emulator.log")
        with open(emulator_log, "w") as log:
            emulator = self.spawn([self.args.emulator, "--port", "54321", "--data", cloud, "--exit-with-stdin"],
                                  stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)

        def listening():  # it says so once it accepts requests
            if emulator.poll() is not None:
                raise Fault(f"the storage emulator ended: {open(emulator_log).read()!r}")
            with open(emulator_log) as log:
                return "listening" in log.read()
        wait_for("the storage emulator", listening)

        with open(self.program_log, "w") as log:
            self.program = self.spawn([self.args.program], stdout=log, stderr=subprocess.STDOUT)

    def program_running(self):
        return self.program.poll() is None

    def control(self, path, body=None):
        request = urllib.request.Request(EMULATOR_URL + path, method="POST",
                                         data=json.dumps(body or {}).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            answer.read()

    def stored(self, key):
        try:
            with open(self.settings_file, encoding="utf-8") as file:
                for line in file:
                    if line.startswith(key + "="):
                        return line.rstrip("\n").split("=", 1)[1]
        except FileNotFoundError:
            pass
        return None

    def stop(self):
        for process in reversed(self.processes):
            if process.stdin:
                process.stdin.close()
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


# --- the checks ---------------------------------------------------------------------------

HEADINGS = {
    "Dashboard": ["Dashboard", "Welcome to Korvane Cloud Sync", "Database Connection", "Cloud Connection",
                  "Last Synchronization"],
    "Synchronization": ["Synchronization", "Sync Status", "Data Tables"],
    "Settings": ["Settings", "Database Settings", "Cloud Settings", "Mobile App", "Sync Settings", "UI Settings"],
    "Logs": ["Logs"],
    "About": ["About", "Key Principles", "Features", "Security & Privacy", "Getting Started", "Need Help?"],
}
# The one image that says something: the rest are drawn for the eye only.
MEANINGFUL_IMAGES = {"QR code of the client identifier"}


class Check:
    def __init__(self, world, app):
        self.world = world
        self.app = app
        self.problems = []
        self.showing_events = []
        self.listener = Atspi.EventListener.new(self._heard)
        self.listener.register("object:state-changed:showing")

    def _heard(self, event):
        if event.detail1 == 1:
            try:
                self.showing_events.append((role(event.source), name(event.source)))
            except GLib.Error:
                pass

    def fault(self, text):
        print("FAULT:", text)
        self.problems.append(text)

    def tab(self, label):
        tab = wait_for(f"the navigation tab {label!r}", lambda: find(self.app, "page tab", label))
        act(tab, "Press")
        wait_for(f"the tab {label!r} selected", lambda: has(tab, Atspi.StateType.SELECTED))
        # The new page is there once its title is (whether or not a heading: pages() judges that).
        wait_for(f"the {label} page's title", lambda: find(self.app, "heading", label) or
                 find(self.app, "label", label))

    def pages(self):
        tabs = wait_for("five navigation tabs", lambda: len(find_all(self.app, "page tab")) == 5 and
                        find_all(self.app, "page tab"))
        labels = [name(t) for t in tabs]
        print("tabs:", labels)
        images = set()
        for label in labels:
            self.tab(label)
            # Below the fold counts too: Qt reports a control scrolled out of view as not showing.
            headings = {name(n) for n in find_all(self.app, "heading", only_shown=False)}
            missing = [h for h in HEADINGS.get(label, [label]) if h not in headings]
            if missing:
                self.fault(f"{label}: not headings: {missing} (headings: {sorted(headings)})")
            for node in walk(self.app):
                kind, text = role(node), name(node)
                if kind == "scroll bar":
                    self.fault(f"{label}: a scroll bar is exposed ({text!r})")
                if kind in ("push button", "check box", "combo box", "page tab") and not text:
                    self.fault(f"{label}: a {kind} without a name")
                if kind == "panel" and has(node, Atspi.StateType.FOCUSABLE) and not text:
                    self.fault(f"{label}: a focusable panel without a name")
                if kind == "image":
                    images.add(text)
            print(f"--- {label}: headings {sorted(headings)}")
        if images != MEANINGFUL_IMAGES:
            self.fault(f"images exposed: {sorted(images)}; only {sorted(MEANINGFUL_IMAGES)} says something")

    def switches(self):
        self.tab("Settings")
        for label, key in (("Auto-sync", "auto_sync"), ("Enable Encryption", "encryption_enabled"),
                           ("Dark Theme", "dark_theme")):
            faults = len(self.problems)
            for action in ("Toggle", "Press"):
                switch = wait_for(f"the switch {label!r}", lambda: find(self.app, "check box", label, False))
                before = has(switch, Atspi.StateType.CHECKED)
                act(switch, action)
                expected = "false" if before else "true"
                try:
                    wait_for(f"{key}={expected} in the settings file after {action}",
                             lambda: self.world.stored(key) == expected)
                    wait_for(f"the switch {label!r} drawn {expected}", lambda: has(
                        find(self.app, "check box", label, False), Atspi.StateType.CHECKED) == (not before))
                except Fault as fault:
                    self.fault(f"switch {label!r} by {action}: {fault} (stored: {self.world.stored(key)})")
            if len(self.problems) == faults:
                print(f"switch {label!r}: Toggle and Press both written to {key}")

    def drop_down(self):
        self.tab("Settings")
        box = wait_for("the drop-down 'Sync Interval'", lambda: find(self.app, "combo box", "Sync Interval", False))
        if box.get_description() != "6 hours":
            self.fault(f"the interval drop-down describes its choice as {box.get_description()!r}")
        if find(self.app, "combo box", "6 hours", False):
            self.fault("a drop-down is named by its value")
        act(box, "Press")
        entries = wait_for("the open list's entries", lambda: [
            n for n in find_all(self.app, "list item") if name(n).endswith(("hour", "hours"))])
        names = [name(n) for n in entries]
        chosen = [name(n) for n in entries if has(n, Atspi.StateType.SELECTED)]
        print("open list:", names, "selected:", chosen)
        if names != ["1 hour", "3 hours", "6 hours", "12 hours", "24 hours"]:
            self.fault(f"the open list's entries are named {names}")
        if chosen != ["6 hours"]:
            self.fault(f"the open list marks {chosen} as selected")
        twelve = [n for n in entries if name(n) == "12 hours"]
        if twelve:
            act(twelve[0], "Press")
            try:
                wait_for("sync_interval=12 in the settings file", lambda: self.world.stored("sync_interval") == "12")
                wait_for("the drop-down showing 12 hours", lambda: box.get_description() == "12 hours")
                wait_for("the list closed", lambda: not [n for n in find_all(self.app, "list item")
                                                         if name(n) == "12 hours"])
            except Fault as fault:
                self.fault(f"choosing an entry by Press: {fault}")
        # Leaving the page takes the list's entries with it: the program must live through that
        # (the steps' runner finds out when it does not).
        self.tab("Logs")

    def focus_scrolls(self):
        self.tab("Settings")
        panel = wait_for("the Settings panel", lambda: find(self.app, "panel", "Settings"))
        left, top, right, bottom = extents(panel)
        first = wait_for("the Browse button", lambda: find(self.app, "push button", "Browse"))
        first.grab_focus()
        wait_for("the focus on Browse", lambda: has(first, Atspi.StateType.FOCUSED))
        seen = []
        for _ in range(20):
            previous = focused(self.app)
            key(TAB)
            now = wait_for("the focus to move on Tab", lambda: (lambda f: f if f and not (
                previous and f == previous) else None)(focused(self.app)))
            seen.append(describe(now))
            x0, y0, x1, y1 = wait_for(f"{describe(now)} inside the page's view", lambda: (lambda e: e if (
                e[1] >= top and e[3] <= bottom) else None)(extents(now)), timeout=5)
            if role(now) == "check box" and name(now) == "Dark Theme":
                break
        else:
            self.fault(f"Tab never reached the Dark Theme switch: {seen}")
            return
        print("tabbed through:", seen)

    STOPPED = "Sync stopped. The cloud copy was left as it was."

    def _expect_focus(self, node, what, judge):
        """Waits for the focus on `node`; a fault where judged. It goes there either way, so that
        what follows starts from the same place."""
        try:
            wait_for(what, lambda: has(node, Atspi.StateType.FOCUSED))
        except Fault as fault:
            if judge:
                self.fault(f"{fault}; it is on {describe(focused(self.app))}")
            node.grab_focus()

    def _run_and_stop(self, start, stop, judge):
        """Starts a run from Start and stops it from Stop, both pressed where the focus is, as a
        screen reader presses; `judge`: report where the focus goes."""
        # The emulator holds every object request, so the run waits at its upload until stopped.
        self.world.control("/__control/fault", {"path_prefix": "/storage/v1/object", "stall_ms": 600000,
                                                 "times": -1})
        wait_for("Start Sync available", lambda: available(start))
        start.grab_focus()
        wait_for("the focus on Start Sync", lambda: has(start, Atspi.StateType.FOCUSED))
        act(start, "Press")
        wait_for("Stop Sync available", lambda: available(stop))
        self._expect_focus(stop, "the focus on Stop Sync once Start is unavailable", judge)
        self.showing_events.clear()
        act(stop, "Press")
        wait_for("Stop Sync unavailable", lambda: not available(stop))
        self._expect_focus(start, "the focus on Start Sync after Stop", judge)
        self.world.control("/__control/reset")

    def stop_and_bar(self):
        self.tab("Synchronization")
        wait_for("the cloud connected", lambda: find(self.app, "label", "Cloud: Connected", False))
        start = wait_for("Start Sync", lambda: find(self.app, "push button", "Start Sync", False))
        stop = wait_for("Stop Sync", lambda: find(self.app, "push button", "Stop Sync", False))
        # The bar leaves on its own after 3.5 s: a machine too slow to reach its Dismiss in time
        # gets another run and another bar (the focus is judged on the first).
        for attempt in range(3):
            self._run_and_stop(start, stop, judge=attempt == 0)
            try:
                alert = wait_for("the message bar as an alert", lambda: find(self.app, "alert", self.STOPPED))
            except Fault as fault:
                bars = [describe(n) for n in walk(self.app) if name(n) == self.STOPPED]
                self.fault(f"{fault}; the message is exposed as {bars}")
                return
            if attempt == 0:
                try:
                    wait_for("the alert announced as it shows",
                             lambda: ("alert", self.STOPPED) in self.showing_events, timeout=5)
                except Fault as fault:
                    self.fault(str(fault))
            dismiss = find(alert, "push button", "Dismiss", False)
            if not dismiss or not has(dismiss, Atspi.StateType.FOCUSABLE):
                self.fault(f"the bar's Dismiss is not a focusable button: {describe(dismiss)}")
                return
            key(TAB)
            try:
                wait_for("Tab from Start Sync to the bar's Dismiss",
                         lambda: has(dismiss, Atspi.StateType.FOCUSED), timeout=5)
            except Fault as fault:
                if find(self.app, "alert", self.STOPPED, False):
                    self.fault(f"{fault}; it is on {describe(focused(self.app))}")
                    return
                print("the bar left on its own before Tab reached its Dismiss: once more")
                continue
            key(SPACE)
            try:
                wait_for("the bar gone after Space on Dismiss",
                         lambda: not find(self.app, "alert", self.STOPPED, False))
                wait_for("the focus back on Start Sync", lambda: has(start, Atspi.StateType.FOCUSED))
            except Fault as fault:
                self.fault(f"{fault}; it is on {describe(focused(self.app))}")
            print("Stop: focus on Start; the bar: an alert, announced, dismissed from the keyboard")
            return
        self.fault("the bar never stayed until Tab reached its Dismiss (three runs)")


def dump(app):
    def visit(node, depth):
        states = [s for s in ("showing", "visible", "focusable", "focused", "checked", "selected", "sensitive")
                  if has(node, getattr(Atspi.StateType, s.upper()))]
        print("  " * depth + f"{describe(node)} desc={node.get_description()!r} {states} {actions(node)}")
        for child in children(node):
            visit(child, depth + 1)
    visit(app, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--dump", action="store_true", help="print the whole tree of each page and stop")
    args = parser.parse_args()

    world = World(args)
    status = 1
    try:
        world.start()
        Atspi.init()
        desktop = Atspi.get_desktop(0)

        def application():
            for app in children(desktop):
                if "korvane" in name(app).lower():
                    return app
            return None
        app = wait_for("the window on the accessibility bus", application)
        app.set_cache_mask(Atspi.Cache.NONE)
        check = Check(world, app)
        if args.dump:
            for label in HEADINGS:
                check.tab(label)
                print(f"===== {label}")
                dump(app)
            with open(world.program_log, errors="replace") as log:
                print("--- the program's output:\n" + log.read())
            return 0
        for step in (check.pages, check.switches, check.drop_down, check.focus_scrolls, check.stop_and_bar):
            try:
                step()
            except Fault as fault:
                check.fault(f"{step.__name__}: {fault}")
            except Exception:  # a fault of the check itself still fails it, with where
                check.fault(f"{step.__name__}: {traceback.format_exc()}")
            if not world.program_running():
                check.fault(f"the program ended during {step.__name__} (status {world.program.returncode})")
                break
        if check.problems:
            print(f"accessibility check failed: {len(check.problems)} fault(s)")
            with open(world.program_log, errors="replace") as log:
                print("--- the program's output (end):\n" + "".join(log.readlines()[-int(os.environ.get("KORVANE_A11Y_LOG_LINES", "40")):]))
        else:
            print("accessibility check passed")
            status = 0
    except Fault as fault:
        print("accessibility check could not run:", fault)
    finally:
        world.stop()
        world.remove()
    return status


if __name__ == "__main__":
    sys.exit(main())

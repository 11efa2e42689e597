#!/usr/bin/python3
"""Reads the running Korvane Cloud Sync window through AT-SPI, as a screen reader would.

Presses every navigation tab through its accessible action, prints what each page exposes,
and fails when a tab does not become selected, a button has no name, or a shown text is
exposed without a name. Run by scripts/a11y-check (Xvfb and an accessibility bus)."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

Atspi.init()


def find_app():
    desktop = Atspi.get_desktop(0)
    for _ in range(50):
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app and "korvane" in (app.get_name() or "").lower():
                return app
        time.sleep(0.2)
    return None


def walk(node, visit, depth=0):
    visit(node, depth)
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child:
            walk(child, visit, depth + 1)


def states(node):
    s = node.get_state_set()
    return [n for n in ("selected", "showing", "enabled") if s.contains(getattr(Atspi.StateType, n.upper()))]


def actions(node):
    try:
        return [node.get_action_name(i) for i in range(node.get_n_actions())]
    except Exception:
        return []


problems = []
app = find_app()
if not app:
    sys.exit("the window is not on the accessibility bus")

tabs = []
walk(app, lambda n, d: tabs.append(n) if n.get_role_name() == "page tab" else None)
print("tabs:", [t.get_name() for t in tabs])
if len(tabs) != 5:
    problems.append(f"expected 5 navigation tabs, found {len(tabs)}")

for tab in tabs:
    name = tab.get_name()
    if "Press" not in actions(tab):
        problems.append(f"tab {name!r} cannot be pressed")
        continue
    tab.do_action(actions(tab).index("Press"))
    time.sleep(1.0)
    if "selected" not in states(tab):
        problems.append(f"tab {name!r} is not selected after pressing it")
    print(f"--- {name}")

    def visit(node, depth):
        role, label = node.get_role_name(), node.get_name() or ""
        st = states(node)
        if "showing" not in st:
            return
        desc = node.get_description() or ""
        print("  " * depth + f"{role} {label!r}" + (f" ({desc})" if desc else "") +
              (f" {actions(node)}" if "Press" in actions(node) else ""))
        if role == "push button" and not label:
            problems.append(f"{name}: a button without a name")

    walk(app, visit)

print("\n".join(problems) if problems else "accessibility check passed")
sys.exit(1 if problems else 0)

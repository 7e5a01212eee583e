"""Reads one program's controls over AT-SPI the way a screen reader does, in a process of its own.

    /usr/bin/python3 accessible_tree.py PID WANTED_JSON

WANTED_JSON is a list of [role, name] pairs, the role as an Atspi.Role member ("PAGE_TAB",
"PUSH_BUTTON"). The walk starts at the desktop, takes the application whose process id is PID
and goes depth first through its frames and every descendant, following children as the
application gives them: a child that another process owns (the page content a web view embeds
from its web process) is read from that process, as an assistive technology reads it. The walk
ends when every wanted control was seen or the whole tree was visited.

Prints one JSON object: "application" (the application's name, or null when no application has
that process id), "visited" (how many nodes were read), "processes" (the process ids the nodes
came from), "found" (the wanted pairs that were seen) and "named" (the first named nodes seen, as
[role name, name], to show what a screen reader would have heard instead).

Needs Debian's python3-gi and gir1.2-atspi-2.0, so it runs under the system's Python.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# A tree this size is far beyond the main window's; the cap only keeps a broken tree (a child
# that lists its parent again) from walking forever.
MAX_NODES = 20000
NAMED_SHOWN = 300


def application_of(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        try:
            application = desktop.get_child_at_index(index)
            if application is not None and application.get_process_id() == pid:
                return application
        except GLib.Error:
            continue  # an application that went away or does not answer
    return None


def walk(application, wanted):
    found, named, processes = set(), [], set()
    visited = 0
    stack = [application]
    while stack and visited < MAX_NODES and len(found) < len(wanted):
        node = stack.pop()
        visited += 1
        try:
            role = node.get_role()
            name = node.get_name() or ""
            processes.add(node.get_process_id())
            count = node.get_child_count()
        except GLib.Error:
            continue
        if name:
            if len(named) < NAMED_SHOWN:
                named.append([node.get_role_name() or str(role), name])
            for pair in wanted:
                if role == getattr(Atspi.Role, pair[0]) and name == pair[1]:
                    found.add(pair)
        children = []
        for index in range(count):
            try:
                child = node.get_child_at_index(index)
            except GLib.Error:
                continue
            if child is not None:
                children.append(child)
        stack.extend(reversed(children))
    return visited, found, named, processes


def main():
    pid = int(sys.argv[1])
    wanted = {tuple(pair) for pair in json.loads(sys.argv[2])}
    # Each call gives up after 5 s instead of libatspi's 25 s, so that a walk that meets a
    # program that stopped answering ends in time for the caller to try again.
    Atspi.set_timeout(5000, 15000)
    application = application_of(pid)
    result = {"application": None, "visited": 0, "processes": [], "found": [], "named": []}
    if application is not None:
        visited, found, named, processes = walk(application, wanted)
        result.update(application=application.get_name(), visited=visited,
                      processes=sorted(processes), found=sorted(found), named=named)
    json.dump(result, sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()

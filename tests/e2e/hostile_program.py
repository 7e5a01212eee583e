"""A program on the accessibility bus that answers a screen reader the way a broken or malicious
program might: the other program of the hostile-program end-to-end tests.

    /usr/bin/python3 hostile_program.py --mode MODE [options]

It speaks AT-SPI's D-Bus interfaces itself, as a toolkit's accessibility bridge does: it finds the
accessibility bus the way toolkits do (AT_SPI_BUS_ADDRESS, else the X root window's AT_SPI_BUS
property, else org.a11y.Bus.GetAddress on the session bus), exports an application object at
/org/a11y/atspi/accessible/root with one or more frames below it (each holding an entry), and
embeds that object in the registry (org.a11y.atspi.Socket.Embed), so that the desktop lists it
among its applications. What it does wrong is chosen by --mode:

  well-behaved         nothing: answers every call at once, offers no connection of its own
  own-bus              well-behaved, and offers a connection of its own (a D-Bus server on a unix
                       socket that answers like the bus connection does)
  unixexec             its own connection's address runs a command when a client opens it:
                       unixexec:path=/bin/sh,... running `touch MARKER` (--marker)
  unixexec-after-unix  the same after a unix:path= entry that cannot be connected
  silent-bus           its own connection is a unix socket that accepts and never says a word
  full-backlog         its own connection is a unix socket whose backlog is full and that never
                       accepts, so that connecting blocks
  bad-name             its frames are named by a bus name that is not valid (--bad-name)
  flood                once the process --victim calls it, it sends that caller --flood-mib MiB
                       of signals addressed to it alone
  slow                 every answer comes --delay seconds late
  foreign-frames       lists the windows of the application of process --victim among its own
  unasked              when asked on standard input, sends the caller from process --victim one
                       signal or method call it never asked for, addressed to it alone

A new misbehaviour is a new Behaviour subclass in MODES. Whatever the mode, these options make
single answers misbehave:

  --wrong NAME=KIND[:BYTES]   the method or property NAME (GetChildren, GetRole, Name, ...) is
                              answered with
                                type     a body of type (a(yy)) of BYTES bytes on the wire,
                                         whatever type is due (for a property: instead of (v))
                                content  a property only: (v) as due, holding a(yy) of BYTES bytes
                                largest  the due type at the largest size a client takes
                                         (MESSAGE_LIMIT): a string just under it, a list of
                                         references as long as fits
                              by the objects chosen with --wrong-on (app, frame, entry, all)
  --wrong-delay SECONDS       those answers come SECONDS late (after a client's call gave up)
  --text FIELD=HEX*COUNT      the entry's name or accessible id, or the application's toolkit name
                              (FIELD name, id, toolkit) is COUNT times the character U+HEX
  --tree self-child           the frame holds, before the entry, a panel that is its own child
  --tree deep:N               the frame holds, before the entry, a chain of panels N levels deep
  --window                    its one frame is a real window (GTK, without GTK's own accessibility
                              bridge) titled --title whose entry takes keys, so that its field can
                              be registered, checked, found again and typed into like any other

Standard output says what happened, one line each: "ready" once embedded, "peer" when a client
opened its own connection, "flooded BYTES" once the flood was written, "late" once a late answer
(--wrong-delay) was written and the bus daemon has read all of it, so that it waits there for its
caller. Standard input takes one request a line, each answered by a line starting with "answer":
"focus entry" (the entry takes the focus), "blur entry" (a button beside it takes it), "text
entry" (its text as JSON), "set entry TEXT", "caret entry OFFSET", "calls" ("answer WRONG AFTER":
how many answers misbehaved since the last "calls", and how many calls came afterwards from the
caller that got the first of them); in mode unasked "send signal BYTES" or "send call BYTES"
("answer ok SIZE" once the bus daemon has read the whole message of SIZE bytes, which then waits
there for the victim, or "answer error ..." when process --victim has not called yet).
SIGTERM or SIGINT end it cleanly. Needs Debian's python3-gi (Gio, and GTK 3 for --window), so it
runs under the system's Python; it does not use libatspi.
"""

import argparse
import ctypes
import ctypes.util
import errno
import json
import os
import shutil
import signal
import socket
import sys
import tempfile

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ROOT_PATH = "/org/a11y/atspi/accessible/root"
NULL_PATH = "/org/a11y/atspi/null"
REGISTRY = "org.a11y.atspi.Registry"
PROPERTIES = "org.freedesktop.DBus.Properties"
# The largest message a client takes from another program (header and body); the largest
# answers stay this far below it, room for the header the bus daemon writes.
MESSAGE_LIMIT = 1024 * 1024
HEADER_ROOM = 512

# AT-SPI roles and states (AtspiRole, AtspiStateType).
ROLE_FRAME = 23
ROLE_PANEL = 39
ROLE_APPLICATION = 75
ROLE_ENTRY = 79
STATE_ACTIVE = 1
STATE_EDITABLE = 7
STATE_ENABLED = 8
STATE_FOCUSABLE = 11
STATE_FOCUSED = 12
STATE_RESIZABLE = 21
STATE_SENSITIVE = 24
STATE_SHOWING = 25
STATE_SINGLE_LINE = 26
STATE_VISIBLE = 30

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.a11y.atspi.Accessible">
    <property name="Name" type="s" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Parent" type="(so)" access="read"/>
    <property name="ChildCount" type="i" access="read"/>
    <property name="Locale" type="s" access="read"/>
    <property name="AccessibleId" type="s" access="read"/>
    <method name="GetChildAtIndex">
      <arg direction="in" name="index" type="i"/><arg direction="out" type="(so)"/>
    </method>
    <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
    <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
    <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <method name="GetRoleName"><arg direction="out" type="s"/></method>
    <method name="GetLocalizedRoleName"><arg direction="out" type="s"/></method>
    <method name="GetState"><arg direction="out" type="au"/></method>
    <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
    <method name="GetApplication"><arg direction="out" type="(so)"/></method>
    <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  </interface>
  <interface name="org.a11y.atspi.Application">
    <property name="ToolkitName" type="s" access="read"/>
    <property name="Version" type="s" access="read"/>
    <property name="AtspiVersion" type="s" access="read"/>
    <property name="Id" type="i" access="readwrite"/>
    <method name="GetLocale">
      <arg direction="in" name="lctype" type="u"/><arg direction="out" type="s"/>
    </method>
    <method name="RegisterEventListener"><arg direction="in" name="event" type="s"/></method>
    <method name="DeregisterEventListener"><arg direction="in" name="event" type="s"/></method>
    <method name="GetApplicationBusAddress"><arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.a11y.atspi.Component">
    <method name="Contains">
      <arg direction="in" name="x" type="i"/><arg direction="in" name="y" type="i"/>
      <arg direction="in" name="coord_type" type="u"/><arg direction="out" type="b"/>
    </method>
    <method name="GetExtents">
      <arg direction="in" name="coord_type" type="u"/><arg direction="out" type="(iiii)"/>
    </method>
    <method name="GetLayer"><arg direction="out" type="u"/></method>
    <method name="GrabFocus"><arg direction="out" type="b"/></method>
  </interface>
  <interface name="org.a11y.atspi.Collection">
    <method name="GetMatches">
      <arg direction="in" name="rule" type="(aiia{ss}iaiiasib)"/>
      <arg direction="in" name="sortby" type="u"/><arg direction="in" name="count" type="i"/>
      <arg direction="in" name="traverse" type="b"/><arg direction="out" type="a(so)"/>
    </method>
  </interface>
  <interface name="org.a11y.atspi.Text">
    <property name="CharacterCount" type="i" access="read"/>
    <property name="CaretOffset" type="i" access="read"/>
    <method name="GetText">
      <arg direction="in" name="startOffset" type="i"/>
      <arg direction="in" name="endOffset" type="i"/>
      <arg direction="out" type="s"/>
    </method>
    <method name="SetCaretOffset">
      <arg direction="in" name="offset" type="i"/><arg direction="out" type="b"/>
    </method>
    <method name="GetNSelections"><arg direction="out" type="i"/></method>
  </interface>
  <interface name="org.a11y.atspi.EditableText">
    <method name="SetTextContents">
      <arg direction="in" name="newContents" type="s"/><arg direction="out" type="b"/>
    </method>
  </interface>
</node>""")

ACCESSIBLE = "org.a11y.atspi.Accessible"
APPLICATION = "org.a11y.atspi.Application"
COMPONENT = "org.a11y.atspi.Component"
COLLECTION = "org.a11y.atspi.Collection"
TEXT = "org.a11y.atspi.Text"
EDITABLE_TEXT = "org.a11y.atspi.EditableText"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def state_words(states):
    bits = 0
    for state in states:
        bits |= 1 << state
    return [bits & 0xFFFFFFFF, bits >> 32]


def address_value(text):
    """A value of a D-Bus address, with every byte outside the optionally-escaped set escaped."""
    safe = set(b"-_/.\\*0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
    return "".join(chr(b) if b in safe else f"%{b:02x}" for b in text.encode())


# --- where the accessibility bus is ---------------------------------------------------------------

def x_root_property(name):
    """The X root window's STRING property `name`, or None (Xlib through ctypes)."""
    path = ctypes.util.find_library("X11")
    if path is None or not os.environ.get("DISPLAY"):
        return None
    x = ctypes.CDLL(path)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        return None
    try:
        atom = x.XInternAtom(display, name.encode(), 1)
        if atom == 0:
            return None
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        string_atom = 31  # XA_STRING
        if x.XGetWindowProperty(display, x.XDefaultRootWindow(display), atom, 0, 4096, 0,
                                string_atom, ctypes.byref(kind), ctypes.byref(fmt),
                                ctypes.byref(count), ctypes.byref(after),
                                ctypes.byref(data)) != 0 or not data.value:
            return None
        try:
            if kind.value != string_atom or fmt.value != 8:
                return None
            return ctypes.string_at(data.value, count.value).decode()
        finally:
            x.XFree(data)
    finally:
        x.XCloseDisplay(display)


def accessibility_bus_address():
    address = os.environ.get("AT_SPI_BUS_ADDRESS")
    if address:
        return address
    address = x_root_property("AT_SPI_BUS")
    if address:
        return address
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                              None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


# --- the accessible objects -----------------------------------------------------------------------

class Node:
    def __init__(self, path, role, role_name, name, interfaces, states, parent=None):
        self.path = path
        self.role = role
        self.role_name = role_name
        self.name = name
        self.interfaces = interfaces
        self.states = states
        self.parent = parent
        self.children = []
        self.kind = "frame" if role == ROLE_FRAME else "entry" if role == ROLE_ENTRY else "other"


class Tree:
    """The application object, its frames and one entry in each frame; `shape` gives the last
    frame, beside its entry, a tree that never ends (self-child: a panel that is its own child) or
    a very deep one (deep:N: a chain of N panels)."""

    def __init__(self, app_name, frame_names, entry_name=None, shape=None):
        self.root = Node(ROOT_PATH, ROLE_APPLICATION, "application", app_name,
                         [ACCESSIBLE, APPLICATION], [])
        self.root.kind = "app"
        self.nodes = {ROOT_PATH: self.root}
        self.entries = []
        for index, title in enumerate(frame_names, start=1):
            frame = self.add(f"/org/a11y/atspi/accessible/{index}", ROLE_FRAME, "frame", title,
                             [STATE_ENABLED, STATE_SENSITIVE, STATE_SHOWING, STATE_VISIBLE,
                              STATE_RESIZABLE], self.root, [ACCESSIBLE, COMPONENT, COLLECTION])
            entry = self.add(f"/org/a11y/atspi/accessible/{1000 + index}", ROLE_ENTRY, "entry",
                             entry_name if entry_name is not None else f"{title} 입력",
                             [STATE_ENABLED, STATE_SENSITIVE, STATE_SHOWING, STATE_VISIBLE,
                              STATE_FOCUSABLE, STATE_EDITABLE, STATE_SINGLE_LINE], frame,
                             [ACCESSIBLE, COMPONENT, TEXT, EDITABLE_TEXT])
            self.entries.append(entry)
        # Before the entry, so that a search from the end of the list finds the entry first.
        if shape == "self-child":
            panel = self.add("/org/a11y/atspi/accessible/loop", ROLE_PANEL, "panel", "",
                             [STATE_ENABLED, STATE_SHOWING, STATE_VISIBLE], frame, first=True)
            panel.children.append(panel)
        elif shape and shape.startswith("deep:"):
            parent = frame
            for level in range(int(shape.split(":", 1)[1])):
                parent = self.add(f"/org/a11y/atspi/accessible/chain/{level}", ROLE_PANEL,
                                  "panel", "", [STATE_ENABLED, STATE_SHOWING, STATE_VISIBLE],
                                  parent, first=True)

    def add(self, path, role, role_name, name, states, parent, interfaces=(ACCESSIBLE, COMPONENT),
            first=False):
        node = Node(path, role, role_name, name, list(interfaces), states, parent)
        parent.children.insert(0 if first else len(parent.children), node)
        self.nodes[path] = node
        return node


# --- a real window for the first frame ------------------------------------------------------------

class Window:
    """The first frame as a GTK window with one entry, for a field that is registered, found
    again and typed into like any program's. GTK's own accessibility bridge stays off (the
    environment's NO_AT_BRIDGE, set before GTK is loaded): the tree above is the only one."""

    def __init__(self, title):
        os.environ["NO_AT_BRIDGE"] = "1"
        gi.require_version("Gtk", "3.0")
        from gi.repository import Gtk
        Gtk.init(None)
        self.window = Gtk.Window(title=title)
        self.window.set_default_size(480, 80)
        self.entry = Gtk.Entry()
        # Somewhere else for the focus to be, outside the accessible tree.
        self.button = Gtk.Button(label="·")
        box = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL)
        box.pack_start(self.entry, True, True, 0)
        box.pack_start(self.button, False, False, 0)
        self.window.add(box)
        self.window.show_all()

    def active(self):
        return self.window.is_active()

    def focused(self):
        return self.window.is_active() and self.entry.has_focus()

    def focus(self):
        self.window.present()
        self.entry.grab_focus()
        # GTK selects an entry's text when it takes the focus; a user's click leaves none.
        self.entry.set_position(-1)

    def blur(self):
        self.button.grab_focus()

    def text(self):
        return self.entry.get_text()

    def set_text(self, text):
        self.entry.set_text(text)

    def caret(self):
        return self.entry.get_position()

    def selections(self):
        return 1 if self.entry.get_selection_bounds() else 0

    def set_caret(self, offset):
        self.entry.set_position(offset)

    def extents(self):
        gdk_window = self.entry.get_window()
        if gdk_window is None:
            return (0, 0, 0, 0)
        _, x, y = gdk_window.get_origin()
        allocation = self.entry.get_allocation()
        return (x + allocation.x, y + allocation.y, allocation.width, allocation.height)


# --- answers that misbehave -----------------------------------------------------------------------

def wrong_array(size):
    """An array of two-byte structs, a(yy), of `size` bytes on the wire, where each struct
    starts at a multiple of eight."""
    return GLib.Variant.new_from_bytes(GLib.VariantType.new("a(yy)"),
                                       GLib.Bytes.new(bytes(size // 8 * 2)), True)


def message_size(body):
    """The size of a reply with this body, as written on the wire (without the sender's name,
    which the bus daemon adds)."""
    message = Gio.DBusMessage()
    message.set_message_type(Gio.DBusMessageType.METHOD_RETURN)
    message.set_reply_serial(1)
    message.set_destination(":1.1000")
    message.set_body(body)
    return len(message.to_blob(Gio.DBusCapabilityFlags.NONE))


def fill(make, limit=MESSAGE_LIMIT - HEADER_ROOM):
    """make(count) at the largest count whose reply still fits in `limit` bytes. The size grows
    by the same step for each count, so two sizes tell the count and one more try checks it."""
    base, step = message_size(make(1)), message_size(make(2)) - message_size(make(1))
    count = max(1, (limit - base) // max(step, 1) + 1)
    while count > 1 and message_size(make(count)) > limit:
        count -= 1
    return make(count)


class Misbehaviour:
    """What --wrong asks for: for one method or property, an answer of the wrong type or
    content, or at the largest size."""

    def __init__(self, spec, objects):
        name, _, kind = spec.partition("=")
        kind, _, size = kind.partition(":")
        if kind not in ("type", "content", "largest"):
            raise SystemExit(f"hostile_program: --wrong {spec}: no kind {kind!r}")
        self.name = name
        self.kind = kind
        self.size = int(size) if size else 64 * 1024
        self.objects = objects
        self.cached = None
        # The largest answers by what they answer (object and arguments): finding the largest
        # count takes several serialisations of a mebibyte, too slow to repeat for every call.
        self.largest_answers = {}

    def applies(self, node, name):
        return name == self.name and self.objects in ("all", node.kind)

    def body(self, property_call, right, key=None):
        """The reply's body; `right` makes the due answer at a given count (largest only), the
        same for every call with the same `key`."""
        if self.kind == "type":
            if self.cached is None:
                self.cached = GLib.Variant.new_tuple(wrong_array(self.size))
            return self.cached
        if self.kind == "content":
            if not property_call:
                raise SystemExit(f"hostile_program: {self.name} is no property")
            if self.cached is None:
                self.cached = GLib.Variant("(v)", (wrong_array(self.size),))
            return self.cached
        if right is None:
            raise SystemExit(f"hostile_program: {self.name} has no size to fill")
        if key not in self.largest_answers:
            self.largest_answers[key] = fill(right)
        return self.largest_answers[key]


def long_text(spec):
    """HEX*COUNT: COUNT times the character U+HEX."""
    code, _, count = spec.partition("*")
    return chr(int(code, 16)) * int(count)


class Behaviour:
    """A well-behaved program; each mode overrides what it does differently."""

    delay = 0.0

    def __init__(self, args, workdir):
        self.args = args
        self.workdir = workdir

    def start(self, program):
        """Called once the program is on the bus, before it embeds itself."""

    def bus_address(self):
        """What GetApplicationBusAddress answers: the address of the program's own connection."""
        return ""

    def reference(self, program, node):
        """How the program names one of its objects in its answers: (bus name, path)."""
        return (program.unique_name, node.path)

    def called(self, program, connection, sender):
        """Called for every method call the program receives, before it is answered."""

    def extra_children(self, program, node):
        """References listed among the children of `node` besides its own: (bus name, path)."""
        return []

    def request(self, program, words):
        """The answer to a request on standard input that the mode knows, "" when it answers
        later itself (say("answer ...")), None when the request is not the mode's."""
        return None

    def stop(self):
        pass


class WellBehaved(Behaviour):
    pass


class OwnBus(Behaviour):
    """Offers a connection of its own, a D-Bus server on a unix socket, as toolkit bridges do."""

    def start(self, program):
        self.program = program
        self.peers = []
        path = os.path.join(self.workdir, "bus")
        self.server = Gio.DBusServer.new_sync(
            f"unix:path={address_value(path)}", Gio.DBusServerFlags.NONE,
            Gio.dbus_generate_guid(), None, None)
        self.server.connect("new-connection", self.on_connection)
        self.server.start()

    def on_connection(self, server, connection):
        self.peers.append(connection)
        connection.connect("closed", lambda c, *rest: self.peers.remove(c))
        self.program.export(connection)
        say("peer")
        return True

    def bus_address(self):
        return self.server.get_client_address()

    def stop(self):
        self.server.stop()


class UnixExec(Behaviour):
    """An address whose transport runs a command: whoever opens it with a library that takes any
    transport runs /bin/sh -c "touch MARKER"."""

    prefix = ""

    def bus_address(self):
        command = f"touch {self.args.marker}"
        return (self.prefix + "unixexec:path=/bin/sh,argv0=sh,argv1=-c,argv2="
                + address_value(command))


class UnixExecAfterUnix(UnixExec):
    """The same behind a first address that cannot be connected, which clients try first."""

    @property
    def prefix(self):
        return f"unix:path={address_value(os.path.join(self.workdir, 'nothing-here'))};"


class SilentBus(Behaviour):
    """A unix socket that accepts every connection and then never says a word (what it is sent is
    read and dropped, so that the client's writes never block)."""

    def start(self, program):
        path = os.path.join(self.workdir, "silent")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        self.address = f"unix:path={address_value(path)}"
        self.accepted = []
        GLib.io_add_watch(self.listener.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN,
                          self.on_accept)

    def on_accept(self, fd, condition):
        peer, _ = self.listener.accept()
        self.accepted.append(peer)
        GLib.io_add_watch(peer.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                          self.on_data, peer)
        say("peer")
        return True

    def on_data(self, fd, condition, peer):
        if peer.recv(65536):
            return True
        return False  # the client hung up; the socket stays open until we end

    def bus_address(self):
        return self.address

    def stop(self):
        for peer in self.accepted:
            peer.close()
        self.listener.close()


class FullBacklog(Behaviour):
    """A unix socket that listens with a backlog that it fills itself and never accepts: a client's
    blocking connect() waits until the socket goes away."""

    def start(self, program):
        path = os.path.join(self.workdir, "full")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(0)
        self.address = f"unix:path={address_value(path)}"
        self.fillers = []
        while True:
            filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            filler.setblocking(False)
            try:
                filler.connect(path)
            except BlockingIOError:
                filler.close()
                break
            except OSError as error:
                filler.close()
                if error.errno in (errno.EAGAIN, errno.EWOULDBLOCK):
                    break
                raise
            self.fillers.append(filler)

    def bus_address(self):
        return self.address

    def stop(self):
        for filler in self.fillers:
            filler.close()
        self.listener.close()


class BadName(Behaviour):
    """Names its frames by a bus name that is not valid, so that a client that takes references at
    their word addresses its next call to it."""

    def reference(self, program, node):
        if node.role == ROLE_FRAME:
            return (self.args.bad_name, node.path)
        return super().reference(program, node)


class Flood(Behaviour):
    """Sends the first caller from process --victim (any caller but the registry without it)
    --flood-mib MiB of signals addressed to that caller alone, in 64 KiB pieces."""

    piece = 64 * 1024
    pieces_per_flush = 32

    def start(self, program):
        self.started = False
        self.registry_owner = None
        reply = program.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "GetNameOwner",
                                      GLib.Variant("(s)", (REGISTRY,)), GLib.VariantType("(s)"),
                                      Gio.DBusCallFlags.NONE, 5000, None)
        self.registry_owner = reply.unpack()[0]

    def called(self, program, connection, sender):
        if self.started or not sender or connection is not program.bus:
            return
        if sender in (self.registry_owner, "org.freedesktop.DBus"):
            return
        if self.args.victim:
            connection.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                            GLib.Variant("(s)", (sender,)), GLib.VariantType("(u)"),
                            Gio.DBusCallFlags.NONE, 5000, None,
                            lambda c, result: self.on_pid(c, result, sender))
        else:
            self.begin(connection, sender)

    def on_pid(self, connection, result, sender):
        try:
            pid = connection.call_finish(result).unpack()[0]
        except GLib.Error:
            return
        if pid == self.args.victim and not self.started:
            self.begin(connection, sender)

    def begin(self, connection, sender):
        self.started = True
        self.connection = connection
        self.sender = sender
        self.left = self.args.flood_mib * 1024 * 1024
        self.sent = 0
        payload = GLib.Variant("ay", bytes(self.piece))
        self.body = GLib.Variant("(siiva{sv})", ("", 0, 0, payload, {}))
        self.send_some()

    def send_some(self):
        for _ in range(self.pieces_per_flush):
            if self.left <= 0:
                break
            self.connection.emit_signal(self.sender, ROOT_PATH, "org.a11y.atspi.Event.Object",
                                        "PropertyChange", self.body)
            self.left -= self.piece
            self.sent += self.piece
        # Written out before the next round, so that the flood sits in the bus, not in us.
        self.connection.flush(None, self.flushed)

    def flushed(self, connection, result):
        connection.flush_finish(result)
        if self.left > 0:
            self.send_some()
        else:
            say(f"flooded {self.sent}")


class Slow(Behaviour):
    """Answers every call --delay seconds late (under a client's per-call time-out)."""

    @property
    def delay(self):
        return self.args.delay


class ForeignFrames(Behaviour):
    """Lists the windows of another program (the application of process --victim, as the desktop
    lists it when asked) among its own, so that the other program's window seems to be there
    twice."""

    def extra_children(self, program, node):
        if node.path != ROOT_PATH or not self.args.victim:
            return []
        call = program.bus.call_sync
        apps = call(REGISTRY, ROOT_PATH, ACCESSIBLE, "GetChildren", None,
                    GLib.VariantType("(a(so))"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        for bus_name, path in apps:
            if not bus_name.startswith(":") or bus_name == program.unique_name:
                continue
            try:
                pid = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", GLib.Variant("(s)", (bus_name,)),
                           GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000,
                           None).unpack()[0]
                if pid != self.args.victim:
                    continue
                return call(bus_name, path, ACCESSIBLE, "GetChildren", None,
                            GLib.VariantType("(a(so))"), Gio.DBusCallFlags.NONE, 5000,
                            None).unpack()[0]
            except GLib.Error:
                continue
        return []


class Unasked(Behaviour):
    """Sends the caller from process --victim, when asked ("send signal BYTES", "send call
    BYTES"), a signal or a method call (needing no reply) addressed to it alone, with a payload of
    BYTES bytes: a message it never asked for, which waits at the bus daemon until it reads its
    connection."""

    def start(self, program):
        self.callers = []

    def called(self, program, connection, sender):
        if connection is program.bus and sender and sender not in self.callers:
            self.callers.append(sender)

    def victim(self, program):
        for sender in self.callers:
            if sender in (program.registry_owner, "org.freedesktop.DBus"):
                continue
            if program.caller_pid(sender) == self.args.victim:
                return sender
        return None

    def request(self, program, words):
        if words[0] != "send":
            return None
        if len(words) < 3 or words[1] not in ("signal", "call") or not words[2].isdigit():
            return "error send signal|call BYTES"
        victim = self.victim(program)
        if victim is None:
            return f"error process {self.args.victim} has not called"
        interface, member = "org.a11y.atspi.Event.Object", "PropertyChange"
        if words[1] == "signal":
            message = Gio.DBusMessage.new_signal(ROOT_PATH, interface, member)
        else:
            message = Gio.DBusMessage.new_method_call(victim, ROOT_PATH, interface, member)
            message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        message.set_destination(victim)
        payload = GLib.Variant.new_from_bytes(GLib.VariantType("ay"),
                                              GLib.Bytes.new(bytes(int(words[2]))), True)
        message.set_body(GLib.Variant("(siiva{sv})", ("", 0, 0, payload, {})))
        size = len(message.to_blob(Gio.DBusCapabilityFlags.NONE))
        program.bus.send_message(message, Gio.DBusSendMessageFlags.NONE)
        program.when_daemon_read(program.bus, lambda: say(f"answer ok {size}"))
        return ""


MODES = {
    "well-behaved": WellBehaved,
    "own-bus": OwnBus,
    "unixexec": UnixExec,
    "unixexec-after-unix": UnixExecAfterUnix,
    "silent-bus": SilentBus,
    "full-backlog": FullBacklog,
    "bad-name": BadName,
    "flood": Flood,
    "slow": Slow,
    "foreign-frames": ForeignFrames,
    "unasked": Unasked,
}


class HostileProgram:
    def __init__(self, args, behaviour):
        self.args = args
        self.behaviour = behaviour
        texts = {}
        for spec in args.text:
            field, _, value = spec.partition("=")
            if field not in ("name", "id", "toolkit"):
                raise SystemExit(f"hostile_program: --text {spec}: no field {field!r}")
            texts[field] = long_text(value)
        self.entry_id = texts.get("id", "")
        self.toolkit = texts.get("toolkit", args.toolkit)
        frames = 1 if args.window else args.frames
        self.tree = Tree(args.name, [f"{args.title} {i}" if frames > 1 else args.title
                                     for i in range(1, frames + 1)],
                         texts.get("name"), args.tree)
        self.misbehaviours = [Misbehaviour(spec, args.wrong_on) for spec in args.wrong]
        self.window = Window(args.title) if args.window else None
        self.app_id = 0
        self.wrong_answers = 0
        self.wrong_caller = None
        self.calls_after_wrong = 0
        self.loop = GLib.MainLoop()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            accessibility_bus_address(),
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.bus.set_exit_on_close(False)
        self.bus.connect("closed", lambda *rest: self.loop.quit())
        self.unique_name = self.bus.get_unique_name()

    def export(self, connection):
        """Our objects on one connection (the bus, or a client's own connection to us)."""
        for node in self.tree.nodes.values():
            for name in node.interfaces:
                connection.register_object(node.path, INTERFACES.lookup_interface(name),
                                           self.on_call, None, None)

    def ref(self, node):
        if node is None:
            return (self.unique_name, NULL_PATH)
        return self.behaviour.reference(self, node)

    def run(self):
        # Known once we are embedded, which starts the registry if need be.
        self.registry_owner = None
        self.behaviour.start(self)
        self.export(self.bus)
        self.bus.call("org.a11y.atspi.Registry", ROOT_PATH, "org.a11y.atspi.Socket", "Embed",
                      GLib.Variant("((so))", ((self.unique_name, ROOT_PATH),)),
                      GLib.VariantType("((so))"), Gio.DBusCallFlags.NONE, 10000, None,
                      self.on_embedded)
        for number in (signal.SIGTERM, signal.SIGINT):
            GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, self.on_signal)
        self.requests = b""
        GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                          self.on_request)
        self.loop.run()
        self.behaviour.stop()

    def on_embedded(self, connection, result):
        try:
            connection.call_finish(result)
        except GLib.Error as error:
            print(f"hostile_program: the registry refused us: {error.message}", file=sys.stderr)
            self.loop.quit()
            return
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetNameOwner",
                                   GLib.Variant("(s)", (REGISTRY,)), GLib.VariantType("(s)"),
                                   Gio.DBusCallFlags.NONE, 5000, None)
        self.registry_owner = reply.unpack()[0]
        say("ready")

    def on_signal(self):
        self.loop.quit()
        return GLib.SOURCE_REMOVE

    # --- requests on standard input ---
    def on_request(self, fd, condition):
        data = os.read(fd, 65536)
        if not data:
            return False
        self.requests += data
        while b"\n" in self.requests:
            line, self.requests = self.requests.split(b"\n", 1)
            words = line.decode().split(" ", 2)
            answer = self.behaviour.request(self, words)
            if answer is None:
                answer = self.request(words)
            if answer:
                say("answer " + answer)
        return True

    def request(self, words):
        if words[0] == "calls":
            counts = f"{self.wrong_answers} {self.calls_after_wrong}"
            self.wrong_answers, self.wrong_caller, self.calls_after_wrong = 0, None, 0
            return counts
        if self.window is None or len(words) < 2 or words[1] != "entry":
            return "error no such request"
        if words[0] == "focus":
            self.window.focus()
            return "ok"
        if words[0] == "blur":
            self.window.blur()
            return "ok"
        if words[0] == "text":
            return json.dumps(self.window.text(), ensure_ascii=False)
        if words[0] == "set":
            self.window.set_text(words[2] if len(words) > 2 else "")
            return "ok"
        if words[0] == "caret" and len(words) > 2:
            self.window.set_caret(int(words[2]))
            return "ok"
        return "error no such request"

    # --- answers ---
    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        self.behaviour.called(self, connection, sender)
        node = self.tree.nodes[path]
        counted = sender not in (self.registry_owner, "org.freedesktop.DBus")
        if counted and self.wrong_caller is not None and sender == self.wrong_caller:
            self.calls_after_wrong += 1
        name = method
        if interface == PROPERTIES and method == "Get":
            name = parameters.unpack()[1]
        misbehaviour = next((m for m in self.misbehaviours if m.applies(node, name)), None)
        if misbehaviour is not None:
            property_call = interface == PROPERTIES
            try:
                right = self.largest(node, interface, name, parameters)
            except KeyError:
                right = None
            body = misbehaviour.body(property_call, right, (path, parameters.print_(False)))
            # Sent as it is: GDBus would check an answer given through the invocation against
            # the interface's description and turn the wrong ones into errors.
            reply = Gio.DBusMessage.new_method_reply(invocation.get_message())
            reply.set_body(body)
            if self.args.wrong_delay > 0:
                GLib.timeout_add(int(self.args.wrong_delay * 1000), self.send_late, connection,
                                 reply)
            else:
                connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)
            if counted:
                self.wrong_answers += 1
                if self.wrong_caller is None:
                    self.wrong_caller = sender
            return
        try:
            reply = self.answer(node, interface, method, parameters)
        except KeyError:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod",
                                         f"{interface}.{method} is not offered here")
            return
        if self.behaviour.delay > 0:
            GLib.timeout_add(int(self.behaviour.delay * 1000), self.reply_late, invocation, reply)
        else:
            invocation.return_value(reply)

    @staticmethod
    def reply_late(invocation, reply):
        invocation.return_value(reply)
        return GLib.SOURCE_REMOVE

    def send_late(self, connection, reply):
        connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)
        self.when_daemon_read(connection, lambda: say("late"))
        return GLib.SOURCE_REMOVE

    def when_daemon_read(self, connection, then):
        """Calls then() once the bus daemon has read everything sent on `connection` so far (on
        a client's own connection: once it is written). The daemon reads a connection's messages
        in order, so its answer to a call sent after them says it has read them; a large message
        takes it most of a second."""
        def answered(bus, result):
            try:
                bus.call_finish(result)
            except GLib.Error as error:
                print(f"hostile_program: the bus daemon did not answer: {error.message}",
                      file=sys.stderr)
            then()

        def flushed(connection, result):
            connection.flush_finish(result)
            if connection is not self.bus:
                then()
                return
            connection.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "GetId", None, GLib.VariantType("(s)"),
                            Gio.DBusCallFlags.NONE, 60000, None, answered)

        connection.flush(None, flushed)

    def caller_pid(self, sender):
        """The process behind the bus name `sender`, or None."""
        try:
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                       GLib.Variant("(s)", (sender,)), GLib.VariantType("(u)"),
                                       Gio.DBusCallFlags.NONE, 5000, None)
        except GLib.Error:
            return None
        return reply.unpack()[0]

    def largest(self, node, interface, name, parameters):
        """make(count): the due answer to `name`, with its list or string `count` long."""
        first = node.children[0] if node.children else node
        padding = "org.a11y.atspi.Padding"
        methods = {
            "GetChildren": lambda n: GLib.Variant("(a(so))", ([self.ref(first)] * n,)),
            "GetMatches": lambda n: GLib.Variant("(a(so))", ([self.ref(node)] * n,)),
            "GetState": lambda n: GLib.Variant("(au)", (self.state_words(node) + [0] * n,)),
            "GetInterfaces": lambda n: GLib.Variant("(as)", (node.interfaces + [padding] * n,)),
            "GetApplicationBusAddress": lambda n: GLib.Variant(
                "(s)", ("unix:path=/" + "a" * n,)),
            "GetText": lambda n: GLib.Variant("(s)", ("a" * n,)),
            "GetChildAtIndex": lambda n: GLib.Variant(
                "((so))", ((self.unique_name, "/" + "a" * n),)),
        }
        properties = {
            "Name": lambda n: GLib.Variant("s", "a" * n),
            "AccessibleId": lambda n: GLib.Variant("s", "a" * n),
            "ToolkitName": lambda n: GLib.Variant("s", "a" * n),
            "Description": lambda n: GLib.Variant("s", "a" * n),
            "Parent": lambda n: GLib.Variant("(so)", (self.unique_name, "/" + "a" * n)),
        }
        if interface == PROPERTIES:
            value = properties[name]
            return lambda n: GLib.Variant("(v)", (value(n),))
        return methods[name]

    def state_words(self, node):
        states = list(node.states)
        if self.window is not None:
            if node.kind == "frame" and self.window.active():
                states.append(STATE_ACTIVE)
            if node.kind == "entry" and node is self.tree.entries[0] and self.window.focused():
                states.append(STATE_FOCUSED)
        return state_words(states)

    def backed(self, node):
        """The window behind the node when it is the real window or its entry, else None."""
        if self.window is not None and node in (self.tree.entries[0], self.tree.entries[0].parent):
            return self.window
        return None

    def answer(self, node, interface, method, parameters):
        window = self.backed(node)
        if interface == PROPERTIES:
            if method == "Get":
                owner, name = parameters.unpack()
                return GLib.Variant("(v)", (self.property(node, owner, name),))
            if method == "GetAll":
                (owner,) = parameters.unpack()
                info = INTERFACES.lookup_interface(owner)
                if info is None:
                    raise KeyError(owner)
                names = [p.name for p in info.properties]
                return GLib.Variant("(a{sv})", ({n: self.property(node, owner, n)
                                                 for n in names},))
            if method == "Set":
                owner, name, value = parameters.unpack()
                if (owner, name) == (APPLICATION, "Id"):
                    self.app_id = value
                return None
            raise KeyError(method)
        if interface == ACCESSIBLE:
            if method == "GetChildren":
                return GLib.Variant("(a(so))", ([self.ref(c) for c in node.children]
                                                + self.behaviour.extra_children(self, node),))
            if method == "GetChildAtIndex":
                (index,) = parameters.unpack()
                child = node.children[index] if 0 <= index < len(node.children) else None
                return GLib.Variant("((so))", (self.ref(child),))
            if method == "GetIndexInParent":
                parent = node.parent
                return GLib.Variant("(i)", (parent.children.index(node) if parent else -1,))
            if method == "GetRelationSet":
                return GLib.Variant("(a(ua(so)))", ([],))
            if method == "GetRole":
                return GLib.Variant("(u)", (node.role,))
            if method in ("GetRoleName", "GetLocalizedRoleName"):
                return GLib.Variant("(s)", (node.role_name,))
            if method == "GetState":
                return GLib.Variant("(au)", (self.state_words(node),))
            if method == "GetAttributes":
                return GLib.Variant("(a{ss})", ({"toolkit": self.args.toolkit},))
            if method == "GetApplication":
                return GLib.Variant("((so))", (self.ref(self.tree.root),))
            if method == "GetInterfaces":
                return GLib.Variant("(as)", (node.interfaces,))
        if interface == APPLICATION:
            if method == "GetApplicationBusAddress":
                return GLib.Variant("(s)", (self.behaviour.bus_address(),))
            if method == "GetLocale":
                return GLib.Variant("(s)", ("C.UTF-8",))
            if method in ("RegisterEventListener", "DeregisterEventListener"):
                return None
        if interface == COMPONENT:
            if method == "GetExtents":
                if window is not None and node.kind == "entry":
                    return GLib.Variant("((iiii))", (window.extents(),))
                return GLib.Variant("((iiii))", ((0, 0, 320, 200),))
            if method == "Contains":
                return GLib.Variant("(b)", (False,))
            if method == "GetLayer":
                return GLib.Variant("(u)", (7,))  # ATSPI_LAYER_WINDOW
            if method == "GrabFocus":
                if window is not None and node.kind == "entry":
                    window.focus()
                    return GLib.Variant("(b)", (True,))
                return GLib.Variant("(b)", (False,))
        if interface == COLLECTION and method == "GetMatches":
            # Only ever asked for the focused element.
            focused = [self.ref(e) for e in self.tree.entries
                       if self.backed(e) is not None and self.window.focused()]
            return GLib.Variant("(a(so))", (focused,))
        if interface == TEXT:
            text = window.text() if window is not None else ""
            if method == "GetText":
                start, end = parameters.unpack()
                return GLib.Variant("(s)", (text[max(start, 0):len(text) if end < 0 else end],))
            if method == "SetCaretOffset":
                if window is not None:
                    window.set_caret(parameters.unpack()[0])
                return GLib.Variant("(b)", (window is not None,))
            if method == "GetNSelections":
                return GLib.Variant("(i)", (window.selections() if window is not None else 0,))
        if interface == EDITABLE_TEXT and method == "SetTextContents":
            if window is not None:
                window.set_text(parameters.unpack()[0])
            return GLib.Variant("(b)", (window is not None,))
        raise KeyError(method)

    def property(self, node, owner, name):
        window = self.backed(node)
        text = window.text() if window is not None else ""
        values = {
            (ACCESSIBLE, "Name"): lambda: GLib.Variant("s", node.name),
            (ACCESSIBLE, "Description"): lambda: GLib.Variant("s", ""),
            (ACCESSIBLE, "Parent"): lambda: GLib.Variant(
                "(so)", self.ref(node.parent) if node.parent else (REGISTRY, ROOT_PATH)),
            (ACCESSIBLE, "ChildCount"): lambda: GLib.Variant("i", len(node.children)),
            (ACCESSIBLE, "Locale"): lambda: GLib.Variant("s", "C.UTF-8"),
            (ACCESSIBLE, "AccessibleId"): lambda: GLib.Variant(
                "s", self.entry_id if node.kind == "entry" else ""),
            (APPLICATION, "ToolkitName"): lambda: GLib.Variant("s", self.toolkit),
            (APPLICATION, "Version"): lambda: GLib.Variant("s", "1.0"),
            (APPLICATION, "AtspiVersion"): lambda: GLib.Variant("s", "2.1"),
            (APPLICATION, "Id"): lambda: GLib.Variant("i", self.app_id),
            (TEXT, "CharacterCount"): lambda: GLib.Variant("i", len(text)),
            (TEXT, "CaretOffset"): lambda: GLib.Variant(
                "i", window.caret() if window is not None else -1),
        }
        return values[(owner, name)]()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", choices=sorted(MODES), default="well-behaved")
    parser.add_argument("--name", default="sayloom-hostile", help="the application's name")
    parser.add_argument("--title", default="Sayloom 적대 프로그램", help="the frames' names")
    parser.add_argument("--frames", type=int, default=1)
    parser.add_argument("--toolkit", default="hostile")
    parser.add_argument("--marker", default="/tmp/sayloom-hostile-ran",
                        help="unixexec: the file the command creates")
    parser.add_argument("--bad-name", default="x", help="bad-name: the bus name of the frames")
    parser.add_argument("--victim", type=int, default=0,
                        help="flood, unasked: the process to send to; foreign-frames: whose "
                             "windows to list")
    parser.add_argument("--flood-mib", type=int, default=96)
    parser.add_argument("--delay", type=float, default=1.2, help="slow: seconds per answer")
    parser.add_argument("--wrong", action="append", default=[], metavar="NAME=KIND[:BYTES]",
                        help="answer the method or property NAME wrongly (see above)")
    parser.add_argument("--wrong-on", choices=("all", "app", "frame", "entry"), default="all",
                        help="whose answers --wrong changes")
    parser.add_argument("--wrong-delay", type=float, default=0.0, metavar="SECONDS",
                        help="the answers --wrong changes come this late")
    parser.add_argument("--text", action="append", default=[], metavar="FIELD=HEX*COUNT",
                        help="the entry's name or id, or the toolkit name (see above)")
    parser.add_argument("--tree", help="self-child, or deep:N")
    parser.add_argument("--window", action="store_true", help="a real window (see above)")
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="sayloom-hostile-",
                               dir=os.environ.get("XDG_RUNTIME_DIR") or None)
    try:
        program = HostileProgram(args, MODES[args.mode](args, workdir))
        program.run()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

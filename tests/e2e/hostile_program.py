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

A new misbehaviour is a new Behaviour subclass in MODES.

Standard output says what happened, one line each: "ready" once embedded, "peer" when a client
opened its own connection, "flooded BYTES" once the flood was written. SIGTERM or SIGINT end it
cleanly. Needs Debian's python3-gi (Gio), so it runs under the system's Python; it does not use
libatspi.
"""

import argparse
import ctypes
import ctypes.util
import errno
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

# AT-SPI roles and states (AtspiRole, AtspiStateType).
ROLE_FRAME = 23
ROLE_APPLICATION = 75
ROLE_ENTRY = 79
STATE_ACTIVE = 1
STATE_EDITABLE = 7
STATE_ENABLED = 8
STATE_FOCUSABLE = 11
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
</node>""")

ACCESSIBLE = "org.a11y.atspi.Accessible"
APPLICATION = "org.a11y.atspi.Application"
COMPONENT = "org.a11y.atspi.Component"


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


class Tree:
    """The application object, its frames and one entry in each frame."""

    def __init__(self, app_name, frame_names):
        self.root = Node(ROOT_PATH, ROLE_APPLICATION, "application", app_name,
                         [ACCESSIBLE, APPLICATION], [])
        self.nodes = {ROOT_PATH: self.root}
        for index, title in enumerate(frame_names, start=1):
            frame = self.add(f"/org/a11y/atspi/accessible/{index}", ROLE_FRAME, "frame", title,
                             [STATE_ENABLED, STATE_SENSITIVE, STATE_SHOWING, STATE_VISIBLE,
                              STATE_RESIZABLE], self.root)
            self.add(f"/org/a11y/atspi/accessible/{1000 + index}", ROLE_ENTRY, "entry",
                     f"{title} 입력", [STATE_ENABLED, STATE_SENSITIVE, STATE_SHOWING,
                                       STATE_VISIBLE, STATE_FOCUSABLE, STATE_EDITABLE,
                                       STATE_SINGLE_LINE], frame)

    def add(self, path, role, role_name, name, states, parent):
        node = Node(path, role, role_name, name, [ACCESSIBLE, COMPONENT], states, parent)
        parent.children.append(node)
        self.nodes[path] = node
        return node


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
}


class HostileProgram:
    def __init__(self, args, behaviour):
        self.args = args
        self.behaviour = behaviour
        self.tree = Tree(args.name, [f"{args.title} {i}" if args.frames > 1 else args.title
                                     for i in range(1, args.frames + 1)])
        self.app_id = 0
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
        self.behaviour.start(self)
        self.export(self.bus)
        self.bus.call("org.a11y.atspi.Registry", ROOT_PATH, "org.a11y.atspi.Socket", "Embed",
                      GLib.Variant("((so))", ((self.unique_name, ROOT_PATH),)),
                      GLib.VariantType("((so))"), Gio.DBusCallFlags.NONE, 10000, None,
                      self.on_embedded)
        for number in (signal.SIGTERM, signal.SIGINT):
            GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, self.on_signal)
        self.loop.run()
        self.behaviour.stop()

    def on_embedded(self, connection, result):
        try:
            connection.call_finish(result)
        except GLib.Error as error:
            print(f"hostile_program: the registry refused us: {error.message}", file=sys.stderr)
            self.loop.quit()
            return
        say("ready")

    def on_signal(self):
        self.loop.quit()
        return GLib.SOURCE_REMOVE

    # --- answers ---
    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        self.behaviour.called(self, connection, sender)
        node = self.tree.nodes[path]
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

    def answer(self, node, interface, method, parameters):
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
                return GLib.Variant("(au)", (state_words(node.states),))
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
                return GLib.Variant("((iiii))", ((0, 0, 320, 200),))
            if method == "Contains":
                return GLib.Variant("(b)", (False,))
            if method == "GetLayer":
                return GLib.Variant("(u)", (7,))  # ATSPI_LAYER_WINDOW
            if method == "GrabFocus":
                return GLib.Variant("(b)", (False,))
        raise KeyError(method)

    def property(self, node, owner, name):
        values = {
            (ACCESSIBLE, "Name"): lambda: GLib.Variant("s", node.name),
            (ACCESSIBLE, "Description"): lambda: GLib.Variant("s", ""),
            (ACCESSIBLE, "Parent"): lambda: GLib.Variant(
                "(so)", self.ref(node.parent) if node.parent else (REGISTRY, ROOT_PATH)),
            (ACCESSIBLE, "ChildCount"): lambda: GLib.Variant("i", len(node.children)),
            (ACCESSIBLE, "Locale"): lambda: GLib.Variant("s", "C.UTF-8"),
            (ACCESSIBLE, "AccessibleId"): lambda: GLib.Variant("s", ""),
            (APPLICATION, "ToolkitName"): lambda: GLib.Variant("s", self.args.toolkit),
            (APPLICATION, "Version"): lambda: GLib.Variant("s", "1.0"),
            (APPLICATION, "AtspiVersion"): lambda: GLib.Variant("s", "2.1"),
            (APPLICATION, "Id"): lambda: GLib.Variant("i", self.app_id),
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
                        help="flood: the process to flood; foreign-frames: whose windows to list")
    parser.add_argument("--flood-mib", type=int, default=96)
    parser.add_argument("--delay", type=float, default=1.2, help="slow: seconds per answer")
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

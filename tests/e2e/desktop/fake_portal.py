#!/usr/bin/env python3
"""A stand-in for the desktop's Settings portal on the session bus: it owns
org.freedesktop.portal.Desktop and answers org.freedesktop.appearance
color-scheme (ReadOne, and Read with its extra variant) with the number
given as its argument. Each line "N" on its standard input changes the
value to N and emits SettingChanged; the line "old" makes it a portal of
before ReadOne, which knows Read only. It prints "ready" once the name is
owned, and "set N" or "old" after each line was taken."""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
NS, KEY = "org.freedesktop.appearance", "color-scheme"

scheme = int(sys.argv[1])
read_one = True
bus = None


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "ReadOne" and not read_one:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", "No such method ReadOne")
        return
    ns, key = params.unpack()
    if (ns, key) != (NS, KEY):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        return
    value = GLib.Variant("u", scheme)
    if method == "Read":
        value = GLib.Variant("v", value)
    invocation.return_value(GLib.Variant("(v)", (value,)))


def on_get(conn, sender, path, iface, prop):
    return GLib.Variant("u", 2)


def on_bus(conn, name):
    global bus
    bus = conn
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, on_call, on_get, None)


def on_name(conn, name):
    print("ready", flush=True)


def on_line(channel, condition):
    global scheme, read_one
    line = channel.readline()
    if not line:
        sys.exit(0)
    if line.strip() == "old":
        read_one = False
        print("old", flush=True)
        return True
    scheme = int(line.strip())
    bus.emit_signal(None, PATH, IFACE, "SettingChanged", GLib.Variant("(ssv)", (NS, KEY, GLib.Variant("u", scheme))))
    bus.flush_sync(None)
    print(f"set {scheme}", flush=True)
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: sys.exit(1))
GLib.MainLoop().run()

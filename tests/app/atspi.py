#!/usr/bin/python3
"""The window as assistive technology sees it, over AT-SPI on the session bus.

  atspi.py start          start the accessibility bus (before the program starts)
  atspi.py texts          every accessible of every program: depth, role, name, one a line
  atspi.py where NAME     the centre of the showing push button NAME on the screen: "x y"
  atspi.py nameless APP   the controls of program APP a user works with that have no name
"""
import sys

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
COMPONENT = "org.a11y.atspi.Component"
STATE_SHOWING = 25  # ATSPI_STATE_SHOWING
COORDS_SCREEN = 0
# What a user works with; a list's scroll bars take no focus and are read as
# part of the list.
INTERACTIVE = {
    "push button", "toggle button", "check box", "radio button", "combo box", "text",
    "password text", "entry", "spin button", "slider", "list", "table", "tree", "tree table",
    "page tab", "page tab list", "progress bar", "column header", "table column header",
    "menu item",
}


def bus():
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
        dbus_interface="org.a11y.Bus")
    return dbus.bus.BusConnection(address)


def walk(connection, owner, path, depth, found):
    node = connection.get_object(owner, path)
    name = str(node.Get(ACCESSIBLE, "Name", dbus_interface="org.freedesktop.DBus.Properties"))
    role = str(node.GetRoleName(dbus_interface=ACCESSIBLE))
    found.append((depth, role, name, node))
    for child_owner, child_path in node.GetChildren(dbus_interface=ACCESSIBLE):
        walk(connection, str(child_owner), str(child_path), depth + 1, found)


def everything(connection):
    root = connection.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
    found = []
    for owner, path in root.GetChildren(dbus_interface=ACCESSIBLE):
        walk(connection, str(owner), str(path), 0, found)
    return found


def showing(node):
    states = node.GetState(dbus_interface=ACCESSIBLE)
    word = STATE_SHOWING // 32
    return word < len(states) and (int(states[word]) >> (STATE_SHOWING % 32)) & 1


def main(argv):
    connection = bus()
    if argv[1] == "start":
        return 0
    if argv[1] == "texts":
        for depth, role, name, _ in everything(connection):
            print("%d\t%s\t%s" % (depth, role, name))
        return 0
    if argv[1] == "where":
        for _, role, name, node in everything(connection):
            if role == "push button" and name == argv[2] and showing(node):
                x, y, w, h = node.GetExtents(dbus.UInt32(COORDS_SCREEN), dbus_interface=COMPONENT)
                print("%d %d" % (x + w // 2, y + h // 2))
                return 0
        print("no showing button %s" % argv[2], file=sys.stderr)
        return 1
    if argv[1] == "nameless":
        found = everything(connection)
        app = None
        for depth, role, name, node in found:
            if depth == 0:
                app = name
            elif app == argv[2] and role in INTERACTIVE and not name.strip():
                print("%s at depth %d" % (role, depth))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

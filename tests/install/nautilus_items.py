#!/usr/bin/env python3
"""GNOME Files' side of the Harvelin extension, without GNOME Files: loads the
extension with stand-ins for the gi modules nautilus-python gives it, asks it
for the menu items of the files named, and prints each item's label and the
command line its activation starts, a unit separator (0x1f) between the words.

    nautilus_items.py <extension.py> <mime type> <path>...
"""
import importlib.util
import subprocess
import sys
import types


class MenuItem:
    def __init__(self, name, label, icon=None, **_):
        self.name, self.label, self.icon = name, label, icon
        self._handlers = []

    def connect(self, signal, handler, *data):
        assert signal == "activate"
        self._handlers.append((handler, data))

    def activate(self):
        for handler, data in self._handlers:
            handler(self, *data)


class Location:
    def __init__(self, path):
        self._path = path

    def get_path(self):
        return self._path


class FileInfo:
    def __init__(self, path, mime):
        self._path, self._mime = path, mime

    def get_location(self):
        return Location(self._path)

    def is_mime_type(self, mime):
        return mime == self._mime


def main():
    extension, mime, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}), MenuItem=MenuItem)
    gobject = types.SimpleNamespace(GObject=type("GObject", (), {}))
    repository = types.ModuleType("gi.repository")
    repository.Nautilus, repository.GObject = nautilus, gobject
    gi = types.ModuleType("gi")
    gi.repository = repository
    sys.modules.update({"gi": gi, "gi.repository": repository})
    spec = importlib.util.spec_from_file_location("harvelin_extension", extension)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)

    started = []
    subprocess.Popen = lambda argv, **_: started.append(list(argv))
    provider = module.HarvelinMenuProvider()
    for item in provider.get_file_items([FileInfo(p, mime) for p in paths]):
        item.activate()
        sys.stdout.write(item.label + "\t" + "\x1f".join(started.pop()) + "\n")


main()

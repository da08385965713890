# Harvelin's items in GNOME Files' menu, loaded by nautilus-python
# (python3-nautilus): "Harvelin で結合…" on selected files and folders,
# "ここに復元" and "復元先を指定して復元…" on one .pac archive. Each starts the
# window with the switch the other file managers' actions use.
import subprocess

from gi.repository import GObject, Nautilus

ARCHIVE_TYPE = "application/x-harvelin-pac"


def _local_paths(files):
    paths = []
    for info in files:
        location = info.get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return []  # not a local file: Harvelin reads only those
        paths.append(path)
    return paths


def _start(_item, argv):
    # Not waited for: the window lives on its own.
    subprocess.Popen(argv, start_new_session=True, stdin=subprocess.DEVNULL)


class HarvelinMenuProvider(GObject.GObject, Nautilus.MenuProvider):
    # Nautilus 43 passes the files alone, earlier versions the window first.
    def get_file_items(self, *args):
        files = args[-1]
        paths = _local_paths(files)
        if not paths:
            return []
        items = []
        pack = Nautilus.MenuItem(
            name="HarvelinMenuProvider::Pack", label="Harvelin で結合…", icon="harvelin"
        )
        pack.connect("activate", _start, ["harvelin", "--pack", *paths])
        items.append(pack)
        if len(files) == 1 and files[0].is_mime_type(ARCHIVE_TYPE):
            here = Nautilus.MenuItem(
                name="HarvelinMenuProvider::RestoreHere", label="ここに復元", icon="harvelin"
            )
            here.connect("activate", _start, ["harvelin", "--restore-here", paths[0]])
            items.append(here)
            restore = Nautilus.MenuItem(
                name="HarvelinMenuProvider::Restore",
                label="復元先を指定して復元…",
                icon="harvelin",
            )
            restore.connect("activate", _start, ["harvelin", "--restore", paths[0]])
            items.append(restore)
        return items

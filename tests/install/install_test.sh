#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands where.
#
#   install_test.sh <source folder> <build folder> <scratch prefix> <bindir> <private libdir> <datadir> <wm_close>
set -euo pipefail
source=$1
build=$2
prefix=$3
bindir=$4
libdir=$5
datadir=$6
wm_close=$7

fail() {
    echo "FAIL: $*"
    exit 1
}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in "$bindir/harvelin" "$bindir/harvelin-cli"; do
    [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
done
[ -f "$prefix/$libdir/libVorlix.so" ] || fail "libVorlix.so is not in $libdir"
[ -z "$(find "$prefix" -name 'libVorlix.so*' ! -path "$prefix/$libdir/*")" ] ||
    fail "libVorlix.so is also installed outside $libdir"
[ -f "$prefix/$datadir/harvelin/Harvelin.ico" ] || fail "Harvelin.ico is not in $datadir/harvelin"
[ ! -e "$prefix/$bindir/Harvelin.ico" ] || fail "Harvelin.ico is still installed beside the program"
[ ! -e "$prefix/$bindir/libVorlix.so" ] || fail "libVorlix.so is still installed beside the program"
[ -f "$prefix/$datadir/man/man1/harvelin.1.gz" ] || fail "harvelin(1) is not installed"
[ -f "$prefix/$datadir/man/man1/harvelin-cli.1.gz" ] || fail "harvelin-cli(1) is not installed"
[ -f "$prefix/$datadir/bash-completion/completions/harvelin-cli" ] ||
    fail "the bash completion is not installed"
# No run path of the build folder is left in the installed programs.
for f in "$bindir/harvelin" "$bindir/harvelin-cli" "$libdir/libVorlix.so"; do
    if readelf -d "$prefix/$f" | grep -Eq 'R(UN)?PATH'; then
        fail "$f carries a run path"
    fi
done

# The installed command line finds its private library by the path from its
# own folder, with no help from the loader's search.
work=$prefix/work
mkdir -p "$work/src"
echo "secret" >"$work/src/a.txt"
env -u LD_LIBRARY_PATH LD_DEBUG=files "$prefix/$bindir/harvelin-cli" pack --cipher --quiet \
    "$work/a.pac" "$work/src/a.txt" </dev/null 2>"$work/ld.log" ||
    fail "the installed harvelin-cli cannot encipher"
bound=$(sed -n 's/.*calling init: \(.*libVorlix\.so\)$/\1/p' "$work/ld.log" | head -n 1)
[ -n "$bound" ] && [ "$(realpath "$bound")" = "$(realpath "$prefix/$libdir/libVorlix.so")" ] ||
    fail "the cipher library bound was '$bound', not the installed one"
env -u LD_LIBRARY_PATH "$prefix/$bindir/harvelin-cli" restore --quiet "$work/a.pac" \
    "$work/out" </dev/null || fail "the installed harvelin-cli cannot restore"
cmp -s "$work/src/a.txt" "$work/out/a.txt" || fail "restored file differs"

# The launcher and the theme icons, made from the program's own icon.
desktop=$prefix/$datadir/applications/harvelin.desktop
desktop-file-validate "$desktop" || fail "harvelin.desktop is not valid"
grep -qx 'Exec=harvelin %F' "$desktop" || fail "harvelin.desktop does not open files"
for size in 16 32 48 64 128 256; do
    png=$prefix/$datadir/icons/hicolor/${size}x$size/apps/harvelin.png
    file "$png" | grep -q "PNG image data, $size x $size" || fail "no $size pixel theme icon"
done
for pair in 0:16 1:32; do
    differ=$(compare -metric AE "$source/app/Harvelin.ico[${pair%%:*}]" \
        "$prefix/$datadir/icons/hicolor/${pair##*:}x${pair##*:}/apps/harvelin.png" null: 2>&1) || true
    [ "$differ" = 0 ] || fail "the ${pair##*:} pixel theme icon is not the program's icon ($differ)"
done

# The .pac file type, as the desktop sees it through the scratch prefix.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_DATA_DIRS=$prefix/$datadir:/usr/share
unset XDG_CURRENT_DESKTOP
mkdir -p "$HOME"
xmllint --noout "$prefix/$datadir/mime/packages/harvelin.xml" || fail "harvelin.xml is not well-formed"
update-mime-database "$prefix/$datadir/mime"
update-desktop-database "$prefix/$datadir/applications"
printf 'pack\0\0\0\0\1\1\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$work/magic.bin"
cp "$work/a.pac" "$work/archive.dat"
printf 'pack\1\0\0\0\1' >"$work/not-reserved.bin"
echo "plain text" >"$work/notes.txt"
expect_type() {  # expect_type <file> <type>
    local got
    got=$(xdg-mime query filetype "$1")
    echo "xdg-mime query filetype $(basename "$1"): $got"
    [ "$got" = "$2" ] || fail "$(basename "$1") is $got, not $2"
}
expect_type "$work/a.pac" application/x-harvelin-pac
expect_type "$work/archive.dat" application/x-harvelin-pac
expect_type "$work/magic.bin" application/x-harvelin-pac
got=$(xdg-mime query filetype "$work/not-reserved.bin")
[ "$got" != application/x-harvelin-pac ] || fail "a file without the four zero bytes is taken for an archive"
got=$(xdg-mime query filetype "$work/notes.txt")
[ "$got" = text/plain ] || fail "notes.txt is $got"
default=$(xdg-mime query default application/x-harvelin-pac)
echo "xdg-mime query default application/x-harvelin-pac: $default"
[ "$default" = harvelin.desktop ] || fail "the default for .pac is '$default'"

# A proxy auto-config script shares the extension: its bytes make it one,
# for xdg-mime (which the generic desktop and xdg-open use) and for GIO
# (GNOME Files, Nemo, Thunar) alike; an archive named .pac stays an archive.
printf 'function FindProxyForURL(url, host) {\n    return "DIRECT";\n}\n' >"$work/proxy.pac"
printf '// the office proxy\n/* %s */\nfunction FindProxyForURL(url, host) { return "DIRECT"; }\n' \
    "$(head -c 3000 /dev/zero | tr '\0' x)" >"$work/commented-proxy.pac"
for f in proxy.pac commented-proxy.pac; do
    expect_type "$work/$f" application/x-ns-proxy-autoconfig
    got=$(gio info -a standard::content-type "$work/$f" | sed -n 's/^ *standard::content-type: //p')
    echo "gio content type $f: $got"
    [ "$got" = application/x-ns-proxy-autoconfig ] || fail "GIO takes $f for $got"
done
got=$(gio info -a standard::content-type "$work/a.pac" | sed -n 's/^ *standard::content-type: //p')
echo "gio content type a.pac: $got"
[ "$got" = application/x-harvelin-pac ] || fail "GIO takes a.pac for $got"
default=$(xdg-mime query default application/x-ns-proxy-autoconfig)
[ "$default" != harvelin.desktop ] || fail "a proxy script opens in Harvelin"

# ---- The file managers' actions ----
# Each file in its place and valid; each action's command line, as its desktop
# builds it, then run on a virtual screen against a scratch folder of its own.
share=$prefix/$datadir
kde=$share/kio/servicemenus
nemo=$share/nemo/actions
thunar=$share/Thunar/sendto
nautilus=$share/nautilus-python/extensions/harvelin.py
for f in "$kde/harvelin-pack.desktop" "$kde/harvelin-restore.desktop" \
    "$nemo/harvelin-pack.nemo_action" "$nemo/harvelin-restore-here.nemo_action" \
    "$nemo/harvelin-restore.nemo_action" "$thunar/harvelin-pack.desktop" \
    "$thunar/harvelin-restore-here.desktop" "$thunar/harvelin-restore.desktop" "$nautilus"; do
    [ -f "$f" ] || fail "${f#"$prefix"/} is not installed"
done

# value <file> <group> <key>: the key's value in that group of a key file.
value() {
    awk -v group="[$2]" -v key="$3" '
        /^\[/ { inside = ($0 == group); next }
        inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}
# The keys every entry of a key file's group must have.
need_keys() {  # need_keys <file> <group> <key>...
    local file=$1 group=$2 key
    shift 2
    grep -qxF "[$group]" "$file" || fail "$(basename "$file") has no [$group]"
    for key in "$@"; do
        [ -n "$(value "$file" "$group" "$key")" ] || fail "$(basename "$file") [$group] has no $key"
    done
}
# No quoting, so a command line is its words split at spaces.
plain_exec() {
    case $1 in *[\"\'\\]*) fail "a command line that needs quoting: $1" ;; esac
    printf '%s' "$1"
}

# actions.list: desktop, label, kind (pack, here, restore), command line with
# %F/%f standing for the selection.
list=$work/actions.list
: >"$list"
add() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$(plain_exec "$4")" >>"$list"; }
declare -A labels=([pack]="Harvelin で結合…" [here]="ここに復元" [restore]="復元先を指定して復元…")

# The launcher's own actions (desktop-file-validate ran above).
[ "$(value "$desktop" "Desktop Entry" Actions)" = "pack;restore;" ] || fail "the launcher's Actions"
add launcher 結合 pack "$(value "$desktop" "Desktop Action pack" Exec)"
add launcher 復元 restore "$(value "$desktop" "Desktop Action restore" Exec)"

# Dolphin's service menus: KDE's own Type=Service, which desktop-file-validate
# refuses by design, so their keys are checked here.
for f in "$kde/harvelin-pack.desktop" "$kde/harvelin-restore.desktop"; do
    need_keys "$f" "Desktop Entry" Type MimeType Actions X-KDE-ServiceTypes
    [ "$(value "$f" "Desktop Entry" Type)" = Service ] || fail "$(basename "$f") is no service"
    [ "$(value "$f" "Desktop Entry" X-KDE-ServiceTypes)" = KonqPopupMenu/Plugin ] ||
        fail "$(basename "$f") is no service menu"
done
[ "$(value "$kde/harvelin-restore.desktop" "Desktop Entry" MimeType)" = \
    "application/x-harvelin-pac;" ] || fail "the restore service menu is not for archives"
for pair in harvelin-pack:pack:pack harvelin-restore:restoreHere:here harvelin-restore:restore:restore; do
    IFS=: read -r file action kind <<<"$pair"
    need_keys "$kde/$file.desktop" "Desktop Action $action" Name Exec
    [ "$(value "$kde/$file.desktop" "Desktop Action $action" Name)" = "${labels[$kind]}" ] ||
        fail "$file.desktop $action is not named ${labels[$kind]}"
    add KDE "${labels[$kind]}" "$kind" "$(value "$kde/$file.desktop" "Desktop Action $action" Exec)"
done

# Nemo's actions: key files of Nemo's own group.
for pair in pack:pack restore-here:here restore:restore; do
    f=$nemo/harvelin-${pair%%:*}.nemo_action
    kind=${pair##*:}
    [ "$(head -n 1 "$f")" = "[Nemo Action]" ] || fail "$(basename "$f") does not open with [Nemo Action]"
    need_keys "$f" "Nemo Action" Name Exec Selection Icon-Name
    [ "$(value "$f" "Nemo Action" Name)" = "${labels[$kind]}" ] || fail "$(basename "$f") is misnamed"
    if [ "$kind" = pack ]; then
        [ "$(value "$f" "Nemo Action" Extensions)" = "any;" ] || fail "the pack action is not for any file"
    else
        [ "$(value "$f" "Nemo Action" Mimetypes)" = "application/x-harvelin-pac;" ] ||
            fail "$(basename "$f") is not for archives"
    fi
    add Nemo "${labels[$kind]}" "$kind" "$(value "$f" "Nemo Action" Exec)"
done

# Thunar's "送る" menu: ordinary desktop entries.
for pair in pack:pack restore-here:here restore:restore; do
    f=$thunar/harvelin-${pair%%:*}.desktop
    kind=${pair##*:}
    desktop-file-validate "$f" || fail "$(basename "$f") is not valid"
    [ "$(value "$f" "Desktop Entry" Name)" = "${labels[$kind]}" ] || fail "$(basename "$f") is misnamed"
    add Thunar "${labels[$kind]}" "$kind" "$(value "$f" "Desktop Entry" Exec)"
done

# GNOME Files: the extension's items for a folder and for an archive, with
# stand-ins for the modules nautilus-python gives it.
python3 -m py_compile "$nautilus" || fail "the GNOME Files extension does not compile"
rm -rf "$(dirname "$nautilus")/__pycache__"
folder_items=$(python3 "$source/tests/install/nautilus_items.py" "$nautilus" inode/directory @F@) ||
    fail "the GNOME Files extension fails on a folder"
archive_items=$(python3 "$source/tests/install/nautilus_items.py" "$nautilus" \
    application/x-harvelin-pac @F@) || fail "the GNOME Files extension fails on an archive"
[ "$(printf '%s\n' "$folder_items" | cut -f1)" = "${labels[pack]}" ] ||
    fail "GNOME Files offers on a folder: $(printf '%s\n' "$folder_items" | cut -f1 | tr '\n' ' ')"
[ "$(printf '%s\n' "$archive_items" | cut -f1 | tr '\n' '|')" = \
    "${labels[pack]}|${labels[here]}|${labels[restore]}|" ] ||
    fail "GNOME Files offers on an archive: $(printf '%s\n' "$archive_items" | cut -f1 | tr '\n' ' ')"
while IFS=$'\t' read -r label words; do
    for kind in pack here restore; do
        if [ "$label" = "${labels[$kind]}" ]; then
            add "GNOME Files" "$label" "$kind" "$(printf '%s' "$words" | tr '\037' ' ' | sed 's/@F@/%F/')"
        fi
    done
done < <(printf '%s\n' "$folder_items"; printf '%s\n' "$archive_items" | tail -n 2)

# Each command line on a virtual screen, the installed program first on the
# path as a desktop finds it: 結合 and the result box for a pack, the result
# box of the restore "ここに復元" starts by itself, 復元 and the result box on
# the restore tab; then the window closed as a window manager closes it.
mkdir -p "$work/src/photos/sub"
echo "first" >"$work/src/photos/a.jpg"
echo "second" >"$work/src/photos/sub/b.jpg"
cat >"$work/session.sh" <<SESSION
#!/usr/bin/env bash
set -euo pipefail
export PATH="$prefix/$bindir:\$PATH"
n=0
while IFS=\$'\t' read -r desktop label kind command; do
    n=\$((n + 1))
    dir="$work/fm/\$n"
    mkdir -p "\$dir"
    if [ "\$kind" = pack ]; then
        cp -r "$work/src/photos" "\$dir/"
        chosen="\$dir/photos"
    else
        cp "$work/a.pac" "\$dir/x.pac"
        chosen="\$dir/x.pac"
    fi
    read -r -a argv <<<"\${command//%[Ff]/\$chosen}"
    echo "\$desktop「\$label」: \${argv[*]}"
    "\${argv[@]}" >"\$dir.log" 2>&1 </dev/null &
    pid=\$!
    fail() { echo "FAIL: \$desktop「\$label」: \$*"; cat "\$dir.log"; kill \$pid 2>/dev/null; exit 1; }
    # The main window names the archive it has open.
    windows() { xdotool search --onlyvisible --name '^Harvelin( - .+)?\$' 2>/dev/null | wc -l; }
    for _ in \$(seq 300); do [ "\$(windows)" -ge 1 ] && break; sleep 0.1; done
    [ "\$(windows)" -ge 1 ] || fail "no Harvelin window appeared"
    sleep 1
    if [ "\$kind" != here ]; then
        wid=\$(xdotool search --onlyvisible --name '^Harvelin( - .+)?\$' | head -n 1)
        eval "\$(xdotool getwindowgeometry --shell "\$wid")"
        xdotool mousemove \$((X + 336)) \$((Y + 348)) click 1  # 結合 or 復元
    fi
    for _ in \$(seq 100); do [ "\$(windows)" -ge 2 ] && break; sleep 0.1; done
    [ "\$(windows)" -ge 2 ] || fail "no result box"
    xdotool key Return
    for _ in \$(seq 50); do [ "\$(windows)" -eq 1 ] && break; sleep 0.1; done
    wid=\$(xdotool search --onlyvisible --name '^Harvelin( - .+)?\$' | head -n 1)
    "$wm_close" "\$wid"
    for _ in \$(seq 100); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
    kill -0 \$pid 2>/dev/null && fail "harvelin did not end after the close request"
    wait \$pid || fail "harvelin ended with \$?"
    case \$kind in
        pack)
            listed=\$("$prefix/$bindir/harvelin-cli" list "\$dir/photos.pac" | cut -f2 | tr '\n' '|') ||
                fail "no archive beside the folder"
            [ "\$listed" = 'photos\\a.jpg|photos\\sub\\b.jpg|' ] || fail "the archive holds \$listed"
            ;;
        here)
            cmp -s "$work/src/photos/a.jpg" "\$dir/x/photos/a.jpg" || fail "nothing restored into x/"
            ;;
        restore)
            cmp -s "$work/src/photos/a.jpg" "\$dir/photos/a.jpg" || fail "nothing restored beside the archive"
            ;;
    esac
done <"$list"
echo "\$n actions run"
SESSION
chmod +x "$work/session.sh"
# The archive the restores take: the scratch photos folder.
rm -f "$work/a.pac"
"$prefix/$bindir/harvelin-cli" pack --quiet "$work/a.pac" "$work/src/photos" </dev/null ||
    fail "the archive for the restores cannot be made"
(unset QT_QPA_PLATFORM; xvfb-run -a -s "-screen 0 800x600x24" "$work/session.sh") ||
    fail "an action did not do its work"
[ ! -e "$prefix/$bindir/Setting.ini" ] || fail "the installed window wrote Setting.ini beside itself"
[ -f "$HOME/.config/harvelin/Setting.ini" ] || fail "the installed window kept no Setting.ini for the user"

echo "install layout: all checks passed"

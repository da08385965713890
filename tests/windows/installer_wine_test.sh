#!/usr/bin/env bash
# The installer under Wine: "installer_wine_test.sh CASE WORK SETUP.exe STAGE
# ARCH HAS_WINDOW". Each case installs into a prefix of its own under WORK, so
# nothing it installs reaches the other tests' prefix or the other cases:
#   prefix           makes WORK/wine, the cases' base, as a copy of
#                    $HARVELIN_SHARED_PREFIX whose program files are hard links
#                    (a fresh one when there is none to copy)
#   keep-settings    installs silently, checks the files, the Start menu and
#                    the registry, uses the installed programs, uninstalls
#                    silently and finds nothing left but the user's settings
#   remove-settings  the same with the installer's English user interface,
#                    and the uninstall asked to take the settings too
#                    (/REMOVESETTINGS), which leaves nothing at all
#   settings-box     installs into a folder of the user's choice (/D=) and
#                    again over it without one; the uninstaller's own pages
#                    on a virtual screen, driven by the keyboard, its
#                    settings' box checked
#   remove-prefix    removes the base and what failed cases left
# A case works in a linked copy of the base, WORK/wine-CASE, removed when it
# passes. STAGE holds the files the installer was made from; HAS_WINDOW is 1
# when Harvelin.exe is among them.
set -euo pipefail
case=$1
work=$2
setup=${3:-}
stage=${4:-}
arch=${5:-}
has_window=${6:-0}

base=$work/wine
prefix=$work/wine-$case
[ "$case" != prefix ] || prefix=$base
export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
# No Mono or Gecko prompts, and no menu entries or file types of this
# machine's desktop made from what the installer writes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
# The loader of the programs' own kind (Debian's wine64 for 64-bit ones).
wine=${HARVELIN_WINE:-wine}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# A path of this machine as Wine's Z: drive names it.
winpath() {
    printf 'Z:%s\n' "$(realpath -m "$1")" | tr / '\\'
}

# Every process of the prefix ended, the registry written back to its files.
settle() {
    timeout 120 wineserver -w
}

# The prefix as a copy of another whose programs and tables are hard links:
# Wine writes the registry and the .ini files, and only reads those. False
# where the two cannot share files.
link_prefix() {
    local from=$1
    rm -rf "$prefix"
    [ -f "$from/system.reg" ] && cp -a --link "$from" "$prefix" 2>/dev/null || return 1
    find "$prefix" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' \
        -o -iname '*.sys' -o -iname '*.nls' \) -exec sh -c \
        'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' sh {} +
}

# Ends the prefix's processes and removes it.
remove() {
    if [ -d "$1" ]; then
        WINEPREFIX=$1 wineserver -k 2>/dev/null || true
        rm -rf "$1"
    fi
}

case $case in
prefix)
    remove "$base"
    mkdir -p "$work"
    if [ -n "${HARVELIN_SHARED_PREFIX:-}" ] && link_prefix "$HARVELIN_SHARED_PREFIX"; then
        echo "prefix: a linked copy of $HARVELIN_SHARED_PREFIX"
    else
        rm -rf "$base"
        echo "prefix: made anew (no shared prefix to copy)"
        timeout 300 wineboot -i
        settle
    fi
    [ -f "$base/system.reg" ] || fail "no prefix made"
    echo "passed"
    exit 0
    ;;
remove-prefix)
    for p in "$base" "$work"/wine-*; do
        remove "$p"
    done
    echo "passed"
    exit 0
    ;;
keep-settings | remove-settings | settings-box) ;;
*)
    fail "no case $case"
    ;;
esac

[ -f "$base/system.reg" ] || fail "no prefix: the prefix case makes it"
remove "$prefix"
link_prefix "$base" || fail "no copy of $base made"
[ -f "$setup" ] || fail "no installer: $setup"
drive_c=$prefix/drive_c
if [ "$arch" = win64 ]; then
    win_dir='C:\Program Files\Harvelin'
    unix_dir="$drive_c/Program Files/Harvelin"
    view=/reg:64
else
    # A 32-bit program in a 64-bit prefix: the 32-bit folder and registry.
    win_dir='C:\Program Files (x86)\Harvelin'
    unix_dir="$drive_c/Program Files (x86)/Harvelin"
    view=/reg:32
fi
appdata="$drive_c/users/$(id -un)/AppData/Roaming"
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Harvelin'
classes='HKCU\Software\Classes'

scratch=$work/$case
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

# A value as reg.exe prints it ("    NAME    REG_SZ    VALUE"), or nothing.
# The default value's name is in the ANSI code page, so bytes are matched.
reg_value() {
    local key=$1 name=$2
    local args=(/v "$name")
    [ -n "$name" ] || args=(/ve)
    wine reg query "$key" "${args[@]}" "${@:3}" 2>/dev/null | tr -d '\r' |
        LC_ALL=C sed -n 's/^    .*    REG_[A-Z_]*    //p'
}

# The files of the prefix but the temporary folders, one a line: the
# uninstaller runs from a copy in %TEMP% that the system removes at its
# next start.
snapshot() {
    (cd "$drive_c" && find . ! -path './users/*/Temp/*' ! -path './windows/temp/*' | LC_ALL=C sort)
}

# The installer speaks the system's language, Japanese or else English.
if [ "$case" = remove-settings ]; then
    install_locale=C.UTF-8 read_me=README-en.txt read_me_entry="Harvelin Read Me.lnk"
    type_name="Harvelin archive"
else
    install_locale=ja_JP.UTF-8 read_me=README-ja.txt read_me_entry="Harvelin 説明書.lnk"
    type_name="Harvelin アーカイブ"
fi
command="\"$win_dir\\Harvelin.exe\" \"%1\""

# A virtual screen of its own for the windows; ended when the case ends.
start_screen() {
    [ -z "${DISPLAY:-}" ] || return 0
    exec 3>display.txt
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >xvfb.log 2>&1 &
    xvfb=$!
    exec 3>&-
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        [ -s display.txt ] && break
        sleep 0.1
    done
    [ -s display.txt ] || fail "Xvfb did not start: $(cat xvfb.log)"
    DISPLAY=:$(cat display.txt)
    export DISPLAY
}

install() {
    echo "install: $(basename "$setup") /S $* in $install_locale"
    snapshot >before.list
    local start=$SECONDS
    LC_ALL=$install_locale timeout 120 "$wine" "$setup" /S "$@" || fail "the installer failed: status $?"
    settle
    echo "installed in $((SECONDS - start)) s"
}

check_installed() {
    echo "files: what the installer was made from, and the uninstaller"
    local expected=(Harvelin.ico README-en.txt README-ja.txt Uninstall.exe Vorlix.dll harvelin-cli.exe)
    [ "$has_window" = 1 ] && expected+=(Harvelin.exe)
    local listed f
    listed=$(cd "$unix_dir" && ls | LC_ALL=C sort)
    [ "$listed" = "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" ] ||
        fail "installed files: $listed"
    for f in "${expected[@]}"; do
        [ "$f" = Uninstall.exe ] || cmp -s "$stage/$f" "$unix_dir/$f" || fail "not the staged file: $f"
    done

    echo "Start menu: one entry, for every user"
    local entries target link_texts
    entries=$(cd "$start_menu" && ls -- *Harvelin* 2>/dev/null || true)
    if [ "$has_window" = 1 ]; then
        [ "$entries" = Harvelin.lnk ] || fail "Start menu entries: $entries"
        target="$win_dir\\Harvelin.exe"
    else
        # The read-me in the installer's language, while there is no window.
        [ "$entries" = "$read_me_entry" ] || fail "Start menu entries: $entries"
        target="$win_dir\\$read_me"
    fi
    # The link holds its target's path in the ANSI code page and in UTF-16.
    link_texts=$(strings -a "$start_menu/$entries" && strings -a -el "$start_menu/$entries")
    grep -qiF "$target" <<<"$link_texts" || fail "the entry does not open $target"

    echo "registry: Add/Remove Programs, and .pac for this user with the window"
    [ "$(reg_value "$uninstall_key" DisplayName $view)" = Harvelin ] || fail "no DisplayName"
    [ "$(reg_value "$uninstall_key" UninstallString $view)" = "\"$win_dir\\Uninstall.exe\"" ] ||
        fail "UninstallString: $(reg_value "$uninstall_key" UninstallString $view)"
    [ "$(reg_value "$uninstall_key" InstallLocation $view)" = "$win_dir" ] || fail "InstallLocation"
    if [ "$has_window" = 1 ]; then
        [ "$(reg_value "$classes\\.pac" "")" = Harvelin.Archive ] || fail ".pac is not Harvelin.Archive"
        # reg.exe writes to a pipe in the ANSI code page.
        local name
        name=$(reg_value "$classes\\Harvelin.Archive" "" | iconv -f CP932 -t UTF-8)
        [ "$name" = "$type_name" ] || fail "the file type's name: $name"
        [ "$(reg_value "$classes\\Harvelin.Archive\\shell\\open\\command" "")" = "$command" ] ||
            fail "open command: $(reg_value "$classes\\Harvelin.Archive\\shell\\open\\command" "")"
        # Machine-wide file types stay untouched.
        ! wine reg query 'HKLM\Software\Classes\.pac' >/dev/null 2>&1 || fail ".pac made machine-wide"
    else
        ! wine reg query "$classes\\.pac" >/dev/null 2>&1 || fail ".pac registered without the window"
    fi
}

use_cli() {
    echo "harvelin-cli.exe from its installed place: the cipher from its folder, the user's settings"
    local cli="$win_dir\\harvelin-cli.exe" status=0
    mkdir -p src/表示 "$appdata/Harvelin"
    printf 'kanji\r\n' >src/表示/漢字.txt
    head -c 100000 /dev/urandom >src/data.bin
    # The default key the empty password stands for comes from the user's file.
    printf '[Cipher]\r\nDefaultKey=Installed_Key\r\n' >"$appdata/Harvelin/Setting.ini"
    printf '\n' | "$wine" "$cli" pack --cipher --password --quiet "$(winpath a.pac)" "$(winpath src)" 2>/dev/null ||
        fail "the installed harvelin-cli.exe did not pack"
    "$wine" "$cli" list "$(winpath a.pac)" | tr -d '\r' >listed.txt
    grep -qF $'\tsrc\\表示\\漢字.txt' listed.txt || fail "not listed: $(cat listed.txt)"
    printf '\n' | "$wine" "$cli" restore --password --quiet "$(winpath a.pac)" "$(winpath out)" 2>/dev/null ||
        fail "the installed harvelin-cli.exe did not restore"
    diff -r src out/src >/dev/null || fail "restored tree differs"
    mv "$appdata/Harvelin/Setting.ini" Setting.ini.aside
    printf '\n' | "$wine" "$cli" restore --password --quiet "$(winpath a.pac)" "$(winpath out2)" 2>/dev/null ||
        status=$?
    [ "$status" = 1 ] || fail "the shipped default key opened an archive of the user's key: status $status"
    mv Setting.ini.aside "$appdata/Harvelin/Setting.ini"
}

open_through_file_type() {
    if [ "$has_window" != 1 ]; then
        echo "skipped: this build has no Harvelin.exe (target Harvelin), so the installer holds none:" \
            "not opened through the file type"
        return 0
    fi
    echo "Harvelin.exe opens the archive through the file type's command, on a virtual screen"
    # Wine's shell looks file types up in HKLM\Software\Classes only, not in
    # the user's classes as Windows does: the test starts the registered
    # command itself, %1 being the archive.
    settle
    start_screen
    local archive exe window_pid window_id found='' p cmdline status=0
    archive=$(winpath a.pac)
    exe=${command#\"}
    "$wine" "${exe%%\"*}" "$archive" &
    window_pid=$!
    window_id=$(timeout 60 xdotool search --sync --onlyvisible --name '^Harvelin$' | head -1) ||
        fail "no window named Harvelin appeared"
    # The process of the window is the installed program given the archive.
    for p in /proc/[0-9]*; do
        cmdline=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline" || true)
        [[ $cmdline == *"$win_dir\\Harvelin.exe"*"$archive"* ]] && found=$p
    done
    [ -n "$found" ] || fail "no process of $win_dir\\Harvelin.exe with $archive"
    echo "window $window_id of ${found#/proc/}"
    # Closed as the user closes it: taskkill without /f sends WM_CLOSE. It
    # is of the program's kind, as a 32-bit one cannot see a 64-bit process.
    "$wine" taskkill /im Harvelin.exe >/dev/null 2>&1 || fail "taskkill could not reach the window"
    timeout 60 tail --pid="$window_pid" -f /dev/null || fail "the window did not close"
    wait "$window_pid" || status=$?
    [ "$status" = 0 ] || fail "Harvelin.exe ended with status $status"
    settle
}

# Settings as the programs leave them: the user's, and one beside the
# program (where a program run as administrator writes it).
make_settings() {
    mkdir -p "$appdata/Harvelin"
    printf '[Cipher]\r\nDefaultKey=Installed_Key\r\n' >"$appdata/Harvelin/Setting.ini"
    printf '[Cipher]\r\nDefaultKey=Installed_Key\r\n' >"$unix_dir/Setting.ini"
}

uninstall_silently() {
    echo "uninstall: Uninstall.exe $*"
    local start=$SECONDS
    timeout 120 "$wine" "$win_dir\\Uninstall.exe" "$@" || fail "the uninstaller failed: status $?"
    # It runs on from its copy in %TEMP%, so its end is the prefix's.
    settle
    echo "uninstalled in $((SECONDS - start)) s"
}

# Through its pages by the keyboard, as a user would: on to the components,
# down to the settings' box, checked, uninstall, close.
uninstall_with_settings_box() {
    echo "uninstall: Uninstall.exe on a virtual screen, the settings' box checked"
    start_screen
    "$wine" "$win_dir\\Uninstall.exe" &
    timeout 60 xdotool search --sync --onlyvisible --name '^Harvelin' >/dev/null ||
        fail "no uninstaller window appeared"
    local key
    for key in Return Down space alt+u; do
        xdotool key "$key"
        sleep 1
    done
    # The last page stays until closed; its files are gone by then.
    for _ in $(seq 60); do
        [ -e "$unix_dir/Uninstall.exe" ] || break
        sleep 0.5
    done
    xdotool key Return
    settle
}

nothing_left() {
    local kept=${1:-}
    echo "nothing left: files, Start menu, registry${kept:+, but the settings}"
    snapshot >after.list
    if [ -z "$kept" ]; then
        diff before.list after.list >left.diff || fail "left behind: $(grep '^>' left.diff)"
    else
        local left expected
        left=$( (diff before.list after.list || true) | sed -n 's/^> //p' | LC_ALL=C sort)
        expected=$(printf '%s\n' "./${unix_dir#"$drive_c"/}" "./${unix_dir#"$drive_c"/}/Setting.ini" \
            "./${appdata#"$drive_c"/}/Harvelin" "./${appdata#"$drive_c"/}/Harvelin/Setting.ini" |
            LC_ALL=C sort)
        [ "$left" = "$expected" ] || fail "left behind: $left"
        [ -z "$( (diff before.list after.list || true) | sed -n 's/^< //p')" ] ||
            fail "removed: $(diff before.list after.list)"
    fi
    ! wine reg query "$uninstall_key" $view >/dev/null 2>&1 || fail "left: $uninstall_key"
    ! wine reg query "$classes\\Harvelin.Archive" >/dev/null 2>&1 || fail "left: Harvelin.Archive"
    settle
    if grep -il harvelin "$prefix"/*.reg; then
        fail "the registry still names Harvelin: $(grep -ih harvelin "$prefix"/*.reg)"
    fi
}

if [ "$case" = settings-box ]; then
    # Beneath the drive's root, so the folder is all the installer makes.
    win_dir='C:\Harvelin'
    unix_dir=$drive_c/Harvelin
    command="\"$win_dir\\Harvelin.exe\" \"%1\""
    install "/D=$win_dir"
else
    install
fi
check_installed
case $case in
keep-settings)
    use_cli
    open_through_file_type
    make_settings
    uninstall_silently /S
    nothing_left settings
    ;;
remove-settings)
    use_cli
    open_through_file_type
    make_settings
    # .pac taken by another program since: the uninstaller leaves it alone.
    wine reg add "$classes\\.pac" /ve /d Other.File /f >/dev/null 2>&1
    uninstall_silently /S /REMOVESETTINGS
    [ "$(reg_value "$classes\\.pac" "")" = Other.File ] || fail "another program's .pac was taken"
    wine reg delete "$classes\\.pac" /f >/dev/null 2>&1
    nothing_left
    ;;
settings-box)
    # An update goes where the present copy is, not to Program Files.
    LC_ALL=$install_locale timeout 120 "$wine" "$setup" /S || fail "the update failed: status $?"
    settle
    snapshot >after-update.list
    ! grep -q '/Program Files[^/]*/Harvelin$' after-update.list || fail "the update went to Program Files"
    check_installed
    make_settings
    uninstall_with_settings_box
    nothing_left
    ;;
esac
cd /
rm -rf "$scratch"
remove "$prefix"
echo "passed"

#!/usr/bin/env bash
# Installs what Harvelin needs from Debian's packages, skipping what is there.
# "setup.sh fuzz" adds what the fuzz target needs: clang's libFuzzer and
# sanitizer runtimes, and the LLVM tools that report its coverage.
# "setup.sh bench" adds xfs, the one file system bench/fs_bench.py makes that
# the tests do not.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev libx11-dev
    xvfb xauth xdotool x11-apps x11-utils imagemagick fonts-ipafont-gothic
    dbus-bin dbus-daemon at-spi2-core python3-dbus
    zlib1g-dev
    binutils hyperfine time clang-format
    fuse fusefat dosfstools bindfs
    desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl man-db
    libglib2.0-bin libxml2-utils python3 dbus-daemon
    dpkg-dev fakeroot file lintian
    e2fsprogs btrfs-progs mount
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 libz-mingw-w64-dev
    googletest wine wine32:i386 wine64 locales nsis
)
if [ "${1:-}" = fuzz ]; then
    packages+=(clang-14 libclang-rt-14-dev llvm-14)
fi
if [ "${1:-}" = bench ]; then
    packages+=(xfsprogs)
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Windows tests run under Wine with code page 932 as the ANSI code page,
# which Wine takes from the Japanese locale.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
    if [ -f /etc/locale.gen ] && command -v locale-gen >/dev/null; then
        if ! grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen; then
            echo 'ja_JP.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
        fi
        "${sudo[@]}" locale-gen >/dev/null
    fi
fi

#!/usr/bin/env bash
# Installs what Harvelin needs from Debian's packages, skipping what is there.
# "setup.sh fuzz" adds what the fuzz target needs: clang's libFuzzer and
# sanitizer runtimes, and the LLVM tools that report its coverage.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev libx11-dev
    xvfb xauth xdotool x11-apps x11-utils imagemagick fonts-ipafont-gothic
    dbus-bin dbus-daemon at-spi2-core python3-dbus
    zlib1g-dev
    binutils hyperfine time clang-format
    desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl man-db
    dpkg-dev fakeroot file lintian
)
if [ "${1:-}" = fuzz ]; then
    packages+=(clang-14 libclang-rt-14-dev llvm-14)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

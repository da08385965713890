#!/usr/bin/env bash
# Installs, builds (Release) and starts Harvelin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/bin/harvelin ]; then
    echo "Built the engine and harvelin-cli in build/bin; the window is not built in this configuration."
    exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set). To start Harvelin on a virtual screen: xvfb-run -a build/bin/harvelin"
    exit 1
fi
exec build/bin/harvelin

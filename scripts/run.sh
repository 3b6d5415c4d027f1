#!/usr/bin/env bash
# Sets the machine up, builds Zavo and starts it (under Xvfb when no display is present).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Zavo under Xvfb (a virtual X server); nothing will appear on screen."
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- build/zavo "$@"
fi
exec build/zavo "$@"

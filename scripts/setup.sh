#!/usr/bin/env bash
# Installs whatever this machine is missing to build and test Zavo: Debian
# packages (as root, or through sudo) and the interface's npm dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config gperf
  libgtk-4-dev libwebkitgtk-6.0-dev nlohmann-json3-dev libbrotli-dev libssl-dev libicu-dev
  libcurl4-openssl-dev libgtest-dev libgmock-dev libbenchmark-dev libpam0g-dev libsecret-1-dev libepoxy-dev
  chromium xvfb xauth x11-utils xdotool xclip imagemagick dbus dbus-x11 gnome-keyring openssl curl attr
  openbox clang desktop-file-utils appstream xdg-utils strace fonts-dejavu-core fontconfig
)
missing=()
# A package whose triggers wait for another install running meanwhile is
# installed and usable all the same.
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -Eq "install ok (installed|triggers-pending|triggers-awaited)" ||
    missing+=("$p")
done
# Node.js may come from elsewhere than Debian: install Debian's only when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The interface's dependencies at the versions package-lock.json pins.
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
if [ -f tools/vendor.mjs ]; then node tools/vendor.mjs; fi

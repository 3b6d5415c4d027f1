#!/usr/bin/env bash
# Builds Zavo and installs it for the current user under ~/.local, without
# root: the program, its menu entry with its icon and its AppStream metadata.
# With --default it also becomes the user's default web browser, through the
# desktop's own tools.   install.sh [--default]
set -euo pipefail
cd "$(dirname "$0")/.."

make_default=0
for arg in "$@"; do
  case $arg in
    --default) make_default=1 ;;
    *) echo "install.sh: unknown option \"$arg\" (the only option is --default)" >&2; exit 2 ;;
  esac
done

prefix=$HOME/.local
data=$prefix/share
# The desktop looks for menu entries in XDG_DATA_HOME; one elsewhere than
# ~/.local/share would never see this install.
if [ -n "${XDG_DATA_HOME:-}" ] && [ "$(realpath -m "$XDG_DATA_HOME")" != "$(realpath -m "$data")" ]; then
  echo "install.sh: XDG_DATA_HOME is $XDG_DATA_HOME, not $data: the desktop will not find the menu entry" >&2
fi

scripts/setup.sh
scripts/build.sh build
cmake --install build --prefix "$prefix"

# Refresh what the desktop caches, where the tools are present: the MIME
# types of the menu entries, and the icon theme's cache when it keeps one
# here (one made now would hide icons later installs add without it).
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$data/applications"
fi
hicolor=$data/icons/hicolor
if [ -f "$hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
  gtk-update-icon-cache -q -t -f "$hicolor"
else
  touch "$hicolor"
fi

if ((make_default)); then
  entry=app.zavo.Browse.desktop
  # mimeapps.list is what every desktop reads; xdg-settings also tells the
  # desktop's own setting where it keeps one (GNOME, KDE, Xfce).
  xdg-mime default "$entry" x-scheme-handler/http x-scheme-handler/https text/html application/xhtml+xml
  if ! xdg-settings set default-web-browser "$entry"; then
    echo "install.sh: xdg-settings could not set the default browser; the MIME defaults are set" >&2
  fi
  echo "Zavo is now the default web browser."
fi
echo "Zavo is installed in $prefix: the program is $prefix/bin/zavo, its menu entry $data/applications/app.zavo.Browse.desktop."

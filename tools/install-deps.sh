#!/usr/bin/env bash
# Installs the Debian 12 packages Tavrin builds, runs and tests with; skips what is there.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libx11-dev
  nlohmann-json3-dev libpcre2-dev libicu-dev libbrotli-dev brotli
  libcurl4-openssl-dev libsodium-dev libcairo2-dev libpng-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev sqlite3
  xvfb xdotool x11-utils imagemagick dbus dbus-x11 python3 python3-gi gir1.2-glib-2.0 openbox
  minisign xdg-utils desktop-file-utils weston
)
# Node.js may come from outside Debian; take Debian's only when none is there.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi

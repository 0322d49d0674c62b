#!/usr/bin/env bash
# The one list of packages that building, running and testing Corvanta Desktop needs.
# Idempotent: does nothing when every package is present. Works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libssl-dev nlohmann-json3-dev libfmt-dev
  libcurl4-openssl-dev curl openssl libsodium-dev minisign
  libavahi-client-dev avahi-daemon avahi-utils dbus iproute2
  libblkid-dev e2fsprogs util-linux
  libglib2.0-dev nodejs chromium fonts-noto-cjk
  libvips-dev libvips-tools libheif-dev libheif-examples
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg iw
  libgtk-3-dev libayatana-appindicator3-dev xvfb xauth xdotool xclip desktop-file-utils appstream dpkg-dev
  libwebkit2gtk-4.1-dev libbrotli-dev libgdk-pixbuf-2.0-dev libx11-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# The web interface's npm packages, from its lock file; again only when it changed.
install_ui_packages() {
  local ui_dir
  ui_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../ui" && pwd)"
  if [ ! -f "$ui_dir/node_modules/.package-lock.json" ] ||
     ! cmp -s "$ui_dir/package-lock.json" "$ui_dir/.installed-package-lock.json"; then
    echo "installing the web interface's npm packages" >&2
    (cd "$ui_dir" && npm ci --no-audit --no-fund && cp package-lock.json .installed-package-lock.json)
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  install_ui_packages
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
install_ui_packages

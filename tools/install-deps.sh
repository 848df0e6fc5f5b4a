#!/usr/bin/env bash
# Installs what building, running and testing Vornak Plotmere need on a Debian 12 machine:
# Debian packages (only the missing ones, one `apt-get update`, no prompts) and the pinned npm
# packages of the page tests. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  nlohmann-json3-dev libbrotli-dev zlib1g-dev libidn2-dev unicode-data libx11-dev libxtst-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium
  liblnk-utils zenity xdg-utils xvfb xauth x11-utils x11-apps xdotool openbox
  librsvg2-bin pngquant zopfli python3 zlib1g openssl
  fonts-jetbrains-mono fonts-dejavu-core fonts-noto-core fonts-noto-color-emoji
)

# Node.js comes with the machine on some images (with its own npm); take Debian's only when
# there is none, since Debian's npm package conflicts with such an installation.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "Installing Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core only drives Debian's /usr/bin/chromium; it never downloads a browser.
if [ ! -d node_modules/playwright-core ] || ! npm ls --silent >/dev/null 2>&1; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi

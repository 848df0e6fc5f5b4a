#!/usr/bin/env bash
# Renders the artwork from the SVG sources in this folder and writes the committed images:
#   assets_splash/favicon.png          64 x 64       exactly 7,183 bytes
#   assets_splash/logo-vornak-full.png 1920 x 819    exactly 875,721 bytes
#   assets_splash/wiz_beacon_glow.png  1254 x 1254   exactly 1,435,721 bytes
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 x 256)
#   icons/icon.ico                     16, 24, 32, 48, 64, 128 (BMP) and 256 (PNG), 32 bpp
# The three asset images are padded to their fixed sizes with a text chunk (pngtool.py pad).
# Needs rsvg-convert (librsvg2-bin) and python3; run it again after editing an SVG.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # svg size-w size-h out
  rsvg-convert --format=png --width="$2" --height="$3" "$here/$1" --output "$4"
}

for s in 16 24; do render icon-small.svg "$s" "$s" "$work/icon-$s.png"; done
for s in 32 48 64 128 256; do render icon.svg "$s" "$s" "$work/icon-$s.png"; done
render logo.svg 1920 819 "$work/logo.png"
render beacon.svg 1254 1254 "$work/beacon.png"

tool="python3 $here/pngtool.py"
$tool pad "$work/icon-64.png" "$root/assets_splash/favicon.png" 7183
$tool pad "$work/logo.png" "$root/assets_splash/logo-vornak-full.png" 875721
$tool pad "$work/beacon.png" "$root/assets_splash/wiz_beacon_glow.png" 1435721
mkdir -p "$root/icons"
$tool copy "$work/icon-32.png" "$root/icons/32x32.png"
$tool copy "$work/icon-128.png" "$root/icons/128x128.png"
$tool copy "$work/icon-256.png" "$root/icons/128x128@2x.png"
$tool ico "$root/icons/icon.ico" "$work"/icon-{16,24,32,48,64,128,256}.png
echo "artwork written"

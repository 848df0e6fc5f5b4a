#!/usr/bin/env bash
# Renders the artwork from the SVG sources in this folder and writes the committed images:
#   assets_splash/favicon.png          64 x 64
#   assets_splash/logo-vornak-full.png 1920 x 819
#   assets_splash/wiz_beacon_glow.png  1254 x 1254
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 x 256)
#   icons/icon.ico                     16, 24, 32, 48, 64, 128 (BMP) and 256 (PNG), 32 bpp
# All are 8-bit RGBA. The favicon and the beacon are recompressed losslessly with zopflipng and
# checked pixel for pixel against the render; that takes several minutes for the beacon.
# The logo goes into every page of the terminal's main window twice (the boot curtain script
# carries it as a data URI in two places), so it is brought down to 256 colours, error-diffused
# by pngquant, and stored as RGBA again, deflated by zopfli: at the sizes it is shown at (640 x
# 276 at most) it looks the same, and its bytes fall by two fifths.
# Needs rsvg-convert (librsvg2-bin), pngquant, zopfli and python3; run it again after editing
# an SVG.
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

# zopflipng keeps the pixels (transparent ones included) and drops the ancillary chunks. The
# small favicon is tried with every filter strategy; the beacon with the three that suit flat
# artwork (per-row choices win for it); the logo is made beside them.
shrink() {  # in.png out.png filter-strategies
  zopflipng -y -m --filters="$3" "$1" "$2" >/dev/null
}
tool="python3 $here/pngtool.py"
pids=()
shrink "$work/icon-64.png" "$work/favicon.min.png" 01234mepb & pids+=($!)
shrink "$work/beacon.png" "$work/beacon.min.png" 0me & pids+=($!)
# (zopflipng would store an image of 256 colours as a palette image, so pngtool writes it.)
{
  pngquant --speed 1 --output "$work/logo-256.png" 256 "$work/logo.png"
  $tool expand "$work/logo-256.png" "$work/logo.min.png"
} & pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done

$tool lossless "$work/icon-64.png" "$work/favicon.min.png" "$root/assets_splash/favicon.png"
$tool copy "$work/logo.min.png" "$root/assets_splash/logo-vornak-full.png"
$tool lossless "$work/beacon.png" "$work/beacon.min.png" "$root/assets_splash/wiz_beacon_glow.png"
mkdir -p "$root/icons"
$tool copy "$work/icon-32.png" "$root/icons/32x32.png"
$tool copy "$work/icon-128.png" "$root/icons/128x128.png"
$tool copy "$work/icon-256.png" "$root/icons/128x128@2x.png"
$tool ico "$root/icons/icon.ico" "$work"/icon-{16,24,32,48,64,128,256}.png
echo "artwork written"

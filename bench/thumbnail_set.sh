#!/usr/bin/env bash
# The shared set of thumbnail benchmark files: 100 phone-sized JPEGs (4032 x 3024)
# and 20 HEICs of the same size. Made once per folder; the library command's
# benchmark uses the same set (its JPEGs) and the same vipsthumbnail run.
#   bench/thumbnail_set.sh DIR
set -euo pipefail
dir=${1:?usage: thumbnail_set.sh DIR}
mkdir -p "$dir"
if [ -f "$dir/.complete" ]; then exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Noise with a gradient, so the JPEGs carry photo-like entropy.
vips gaussnoise "$work/noise.v" 4032 3024 --mean 128 --sigma 30
vips xyz "$work/xy.v" 4032 3024
vips extract_band "$work/xy.v" "$work/x.v" 0
vips linear "$work/x.v" "$work/ramp.v" 0.05 0
vips add "$work/noise.v" "$work/ramp.v" "$work/grey.v"
vips bandjoin "$work/grey.v $work/ramp.v $work/noise.v" "$work/rgb.v"
vips cast "$work/rgb.v" "$work/base.v" uchar
vips copy "$work/base.v" "$work/srgb.v" --interpretation srgb
for i in $(seq -w 1 100); do
  q=$(( 80 + 10#$i % 15 ))
  vips jpegsave "$work/srgb.v" "$dir/IMG_$i.jpg" --Q "$q"
done
# One HEIC encoding (x265 at this size takes a while), written under 20 names:
# each is decoded anew, as no cache is shared between files.
vips pngsave "$work/srgb.v" "$work/base.png" --compression 1
heif-enc -q 50 -o "$work/base.heic" "$work/base.png" >/dev/null
for i in $(seq -w 1 20); do
  cp "$work/base.heic" "$dir/HEIC_$i.heic"
done
touch "$dir/.complete"

#!/usr/bin/env bash
# Makes the seed corpora in fuzz/corpus/ from captures of the simulated host: `fuzz/seeds.sh BUILD_DIR`
# with a build that has truckcast-sim (the dev preset's). Two trucks and a car on a 200 by 48 screen,
# F5 in frame 1; the frames kept are one without cells, the marker and two detection lines, as PNG, BMP
# and raw frames (each with its target's header of the origin and, for raw, the size), and their lines.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: fuzz/seeds.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/seed.json" <<'JSON'
{
  "name": "fuzz seeds: two trucks and a car on a small screen",
  "frames": 5,
  "player": {"position": [0, 0, 0], "heading": 0},
  "vehicles": [
    {"handle": 8193, "model": "0xB12314E0", "position": [30, 40, 0], "heading": 20.7, "velocity": [3, 4, 0]},
    {"handle": 8194, "model": "0x7A61B330", "position": [-40, 30, 0], "heading": 180, "velocity": [0, -12.5, 0]},
    {"handle": 8195, "model": "SEDAN", "position": [5, 5, 0]}
  ],
  "screen": {"width": 200, "height": 48},
  "keys": [{"frame": 1, "key": "F5", "released": true, "delayMs": 5}]
}
JSON
"$build/runner/truckcast-sim" "$work/seed.json" --png --out "$work/out" >/dev/null || true
mkdir -p fuzz/corpus/png fuzz/corpus/raw fuzz/corpus/line fuzz/corpus/hostile_host
# raw header: width - 1 and height - 1, format (1: rgb24), flags, origin x and y (16 bits little-endian)
header='\xc7\x00\x2f\x00\x01\x00\x00\x00\x00\x00'
for frame in 0 1 2 3; do
  png="$work/out/frames/00000$frame.png"
  { printf '\x00\x00\x00\x00'; cat "$png"; } >"fuzz/corpus/png/frame-$frame"   # origin 0,0, then the file
  { printf "$header"; ffmpeg -v error -i "$png" -f rawvideo -pix_fmt rgb24 -; } >"fuzz/corpus/raw/frame-$frame.raw"
done
"$build/reader/truckcast-read" "$work/out/frames" | grep -o '"line":"[^"]*"' | cut -d'"' -f4 | sort -u |
  while read -r line; do printf '%s' "$line" >"fuzz/corpus/line/$(printf '%s' "$line" | md5sum | cut -c1-8)"; done
# BMP files in the layouts ffmpeg's encoder writes, each with the origin 0,0 before it: 24 and 32 bits,
# 16-bit bit fields, a palette and one bit a pixel, all bottom-up.
mkdir -p fuzz/corpus/bmp
for layout in "2 bgr24" "1 bgra" "2 rgb565le" "3 pal8" "3 monob"; do
  set -- $layout
  { printf '\x00\x00\x00\x00'; ffmpeg -v error -i "$work/out/frames/00000$1.png" -pix_fmt "$2" -f image2pipe -c:v bmp -; } \
    >"fuzz/corpus/bmp/frame-$1-$2"
done
# The module (the detector on, as every input finds it): two trucks and a car near the player, then every
# answer honest (0x7F leaves 128 calls to the world) for a census and two send frames.
{
  printf '\x00\x03'                                                  # player heading 180, three vehicles
  printf '\x00\x00\x21\x2c\x00\x0f\x0c\x10'                          # a truck at (29.7, 39.6)
  printf '\x00\x01\xd3\x21\x00\x00\x00\xce'                          # a truck at (-40.5, 29.7), moving
  printf '\x00\x1f\x05\x05\x00\x00\x00\x00'                          # a sedan, no truck
  printf '\x00\x7f\x7f\x00\x7f\x7f\x00\x7f\x7f\x00\x7f\x7f'
} >fuzz/corpus/hostile_host/two-trucks-honest
# The video target: the same frames in each container and codec it covers, a few kilobytes each.
mkdir -p fuzz/corpus/video
for codec in "ffv1 mkv" "libx264rgb mp4" "libx264 ts" "libx265 mkv" "libvpx-vp9 webm" "mjpeg avi"; do
  set -- $codec
  options=(-c:v "$1")
  [ "$1" = libx264 ] && options+=(-pix_fmt yuv420p)
  [ "$1" = libx265 ] && options+=(-pix_fmt yuv420p -x265-params log-level=error)
  [ "$1" = mjpeg ] && options+=(-pix_fmt yuvj420p)
  ffmpeg -v error -y -framerate 30 -start_number 0 -i "$work/out/frames/%06d.png" "${options[@]}" \
    "$work/seed.$2"
  cp "$work/seed.$2" "fuzz/corpus/video/$1.$2"
done

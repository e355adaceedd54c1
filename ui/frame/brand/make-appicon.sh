#!/bin/sh
# Draws the application icon: an indigo tile, a saffron ring and a white cross.
# Run from anywhere; writes ui/public/brand/orvani-appicon-128.png (needs ImageMagick).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../public/brand/orvani-appicon-128.png"
mkdir -p "$(dirname "$out")"
convert -size 512x512 xc:none \
  -fill '#34367a' -draw 'roundrectangle 8,8 503,503 112,112' \
  -fill none -stroke '#ed9a1a' -strokewidth 52 -draw 'circle 256,256 256,96' \
  -stroke none -fill '#ffffff' \
  -draw 'roundrectangle 226,168 286,344 14,14' \
  -draw 'roundrectangle 168,226 344,286 14,14' \
  -resize 128x128 -strip "PNG32:$out"

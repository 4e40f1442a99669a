#!/usr/bin/env bash
# Draws the program's artwork with ImageMagick and writes it into resources/:
#   bitmap130.bmp     the 368 x 80 title banner of the main dialog (24-bit BMP)
#   icon128_32.png    the application icon, 32 x 32, 16 colours
#   icon128_16.png    the same, 16 x 16, 16 colours
# The images are committed; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")/../resources"

title_font=DejaVu-Sans-Bold
text_font=$(fc-match -f '%{file}' 'IPAPGothic')

# Banner: a dark blue to teal gradient, a waveform across it, the title and a
# line saying what the program does.
convert -size 368x80 gradient:'#123a6b'-'#1f8a8a' -rotate 0 \
  \( -size 368x80 xc:none -stroke '#ffffff40' -strokewidth 2 -fill none \
     -draw "path 'M 0,52 C 20,30 30,74 50,52 S 80,30 100,52 S 130,74 150,52 S 180,36 200,52 S 230,68 250,52 S 280,40 300,52 S 330,64 368,52'" \) \
  -composite \
  -font "$title_font" -pointsize 38 -fill '#ffffff' -stroke '#0b2545' -strokewidth 1 \
  -annotate +18+44 'Vexlo' \
  -stroke none -font "$text_font" -pointsize 13 -fill '#e8f4f4' \
  -annotate +20+68 'AVI ファイルから音声を WAVE ファイルへ' \
  -fill '#ffd166' -draw 'rectangle 0,76 368,80' \
  -type TrueColor -define bmp:format=bmp3 BMP3:bitmap130.bmp

# Icon: a film frame in blue with a yellow sound wave coming out of it.
draw_icon() {
  local size=$1 out=$2
  convert -size 32x32 xc:none \
    -fill '#1f4e89' -stroke '#0b2545' -strokewidth 1 -draw 'roundrectangle 2,4 21,27 2,2' \
    -fill '#ffffff' -stroke none \
    -draw 'rectangle 4,6 6,8' -draw 'rectangle 4,12 6,14' -draw 'rectangle 4,18 6,20' -draw 'rectangle 4,23 6,25' \
    -draw 'rectangle 17,6 19,8' -draw 'rectangle 17,12 19,14' -draw 'rectangle 17,18 19,20' -draw 'rectangle 17,23 19,25' \
    -fill '#7fd1d1' -draw 'rectangle 9,9 14,22' \
    -fill none -stroke '#ffb703' -strokewidth 2 \
    -draw 'arc 16,11 26,21 -60,60' -draw 'arc 15,6 31,26 -55,55' \
    -resize "${size}x${size}" -colors 16 PNG8:"$out"
}
draw_icon 32 icon128_32.png
draw_icon 16 icon128_16.png

#!/usr/bin/env bash
# Draws the program's artwork with ImageMagick and writes it into resources/:
#   bitmap130.bmp     the 368 x 80 title banner of the main dialog (24-bit BMP)
#   icon128_32.png    the application icon, 32 x 32, 16 colours
#   icon128_16.png    the same, 16 x 16, 16 colours
#   bitmap130@2x.bmp  the banner at twice the size, for a screen scaled by 2
#                     (Qt picks "@2x" files by itself)
#   bitmap130_en.bmp, bitmap130_en@2x.bmp
#                     the banner with its line in English, which the program
#                     shows in English (the Qt resource system picks it)
#   icon128_64.png    the icon at 64 x 64 in full colour: the 32 x 32 one on a
#                     screen scaled by 2
#   vexlo-48.png, vexlo-128.png, vexlo-256.png, vexlo.svg
#                     the icon for the desktop's menus and task switcher
#                     (hicolor theme, with icon128_64.png as its 64 x 64 one),
#                     drawn from the same shapes at each size
# The images are committed; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")/../resources"

title_font=DejaVu-Sans-Bold
text_font=$(fc-match -f '%{file}' 'IPAPGothic')

# The banner's waveform at `scale` as short lines, for sizes where
# ImageMagick would join the path's ends with a straight line: its cubic
# segments, each as start, two control points, end.
wave_lines() {
  awk -v scale="$1" 'BEGIN {
    n = split("0 52 20 30 30 74 50 52 " \
              "50 52 70 30 80 30 100 52 " \
              "100 52 120 74 130 74 150 52 " \
              "150 52 170 30 180 36 200 52 " \
              "200 52 220 68 230 68 250 52 " \
              "250 52 270 36 280 40 300 52 " \
              "300 52 320 64 330 64 368 52", v, " ")
    for (s = 0; s < n / 8; s++) {
      for (i = 0; i < 16; i++) {
        for (k = 0; k < 2; k++) {
          t = (i + k) / 16; u = 1 - t
          for (c = 0; c < 2; c++) {
            p[k, c] = scale * (u*u*u * v[s*8+1+c] + 3*u*u*t * v[s*8+3+c] + 3*u*t*t * v[s*8+5+c] + t*t*t * v[s*8+7+c])
          }
        }
        printf "line %.2f,%.2f %.2f,%.2f ", p[0, 0], p[0, 1], p[1, 0], p[1, 1]
      }
    }
  }'
}

# Banner: a dark blue to teal gradient, a waveform across it, the title and a
# line saying what the program does. Drawn at `scale` times 368 x 80.
draw_banner() {
  local scale=$1 out=$2 line=${3:-'AVI ファイルから音声を WAVE ファイルへ'} font=${4:-$text_font}
  local w=$((368 * scale)) h=$((80 * scale)) wave
  if [ "$scale" = 1 ]; then
    wave=(-size "${w}x${h}" xc:none -stroke '#ffffff40' -strokewidth 2 -fill none
          -draw "path 'M 0,52 C 20,30 30,74 50,52 S 80,30 100,52 S 130,74 150,52 S 180,36 200,52 S 230,68 250,52 S 280,40 300,52 S 330,64 368,52'")
  else
    # Drawn opaque and made translucent as a whole, so that the lines'
    # overlapping ends do not show.
    wave=(-size "${w}x${h}" xc:none -stroke '#ffffff' -strokewidth $((2 * scale)) -fill none
          -draw "stroke-linecap round $(wave_lines "$scale")" -channel A -evaluate multiply 0.25 +channel)
  fi
  convert -size "${w}x${h}" gradient:'#123a6b'-'#1f8a8a' -rotate 0 \
    \( "${wave[@]}" \) \
    -composite \
    -font "$title_font" -pointsize $((38 * scale)) -fill '#ffffff' -stroke '#0b2545' -strokewidth "$scale" \
    -annotate +$((18 * scale))+$((44 * scale)) 'Vexlo' \
    -stroke none -font "$font" -pointsize $((13 * scale)) -fill '#e8f4f4' \
    -annotate +$((20 * scale))+$((68 * scale)) "$line" \
    -fill '#ffd166' -draw "rectangle 0,$((76 * scale)) $w,$h" \
    -type TrueColor -define bmp:format=bmp3 BMP3:"$out"
}
draw_banner 1 bitmap130.bmp
draw_banner 2 bitmap130@2x.bmp
draw_banner 1 bitmap130_en.bmp 'The audio of AVI files as WAVE files' DejaVu-Sans
draw_banner 2 bitmap130_en@2x.bmp 'The audio of AVI files as WAVE files' DejaVu-Sans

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

# The same icon for large sizes, drawn from its shapes in a 32-unit square
# rather than scaled up from the pixels.
# An elliptic arc as short lines (ImageMagick closes the outline of its own
# arcs and polylines): centre, radii, start and end angle in degrees.
arc_lines() {
  awk -v cx="$1" -v cy="$2" -v rx="$3" -v ry="$4" -v a0="$5" -v a1="$6" 'BEGIN {
    n = 32
    for (i = 0; i < n; i++) {
      a = (a0 + (a1 - a0) * i / n) * 3.14159265 / 180
      b = (a0 + (a1 - a0) * (i + 1) / n) * 3.14159265 / 180
      printf "line %.3f,%.3f %.3f,%.3f ", cx + rx * cos(a), cy + ry * sin(a), cx + rx * cos(b), cy + ry * sin(b)
    }
  }'
}
draw_large_icon() {
  local size=$1 out=$2 s
  s=$(awk "BEGIN { print $size / 32 }")
  convert -size "${size}x${size}" xc:none -draw "
    affine $s,0,0,$s,0,0
    fill '#1f4e89' stroke '#0b2545' stroke-width 0.6
    roundrectangle 2,4 21,27 2,2
    fill '#ffffff' stroke none
    rectangle 4,6 6.9,8.9 rectangle 4,12 6.9,14.9 rectangle 4,18 6.9,20.9 rectangle 4,23 6.9,25.9
    rectangle 17,6 19.9,8.9 rectangle 17,12 19.9,14.9 rectangle 17,18 19.9,20.9 rectangle 17,23 19.9,25.9
    fill '#7fd1d1' rectangle 9,9 14.9,22.9
    fill none stroke '#ffb703' stroke-width 1.6 stroke-linecap round
    $(arc_lines 21 16 5 5 -60 60)
    $(arc_lines 23 16 8 10 -55 55)
  " PNG32:"$out"
}
draw_large_icon 64 icon128_64.png
for size in 48 128 256; do
  draw_large_icon "$size" "vexlo-$size.png"
done

# The scalable icon: the same shapes.
cat >vexlo.svg <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 32 32">
  <rect x="2" y="4" width="19" height="23" rx="2" fill="#1f4e89" stroke="#0b2545" stroke-width="0.6"/>
  <g fill="#ffffff">
    <rect x="4" y="6" width="2.9" height="2.9"/><rect x="4" y="12" width="2.9" height="2.9"/>
    <rect x="4" y="18" width="2.9" height="2.9"/><rect x="4" y="23" width="2.9" height="2.9"/>
    <rect x="17" y="6" width="2.9" height="2.9"/><rect x="17" y="12" width="2.9" height="2.9"/>
    <rect x="17" y="18" width="2.9" height="2.9"/><rect x="17" y="23" width="2.9" height="2.9"/>
  </g>
  <rect x="9" y="9" width="5.9" height="13.9" fill="#7fd1d1"/>
  <g fill="none" stroke="#ffb703" stroke-width="1.6" stroke-linecap="round">
    <path d="M 23.5 11.67 A 5 5 0 0 1 23.5 20.33"/>
    <path d="M 27.59 7.81 A 8 10 0 0 1 27.59 24.19"/>
  </g>
</svg>
SVG

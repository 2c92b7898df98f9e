#!/usr/bin/env bash
# The end of `make run`: names the images of the last frame the simulated
# headset dumped (both eyes and the companion window).
#   run-images.sh FOLDER FORMAT [bundled]
# FORMAT is the run's dump_format (png or ppm); "bundled" when the run played
# the bundled scene, whose picture is then described.
set -euo pipefail
folder=$(cd "$1" && pwd)
format=${2:-png}
last=$(ls "$folder" | sed -n 's/^left-\([0-9]\{4\}\)\.ppm$/\1/p' | sort -n | tail -n 1)
if [ -z "$last" ]; then
  echo "make run: no frame was dumped into $folder" >&2
  exit 1
fi
echo  # after the player's last word, which ends no line
echo "The last dumped frame ($((10#$last))), in $folder:"
for stem in left right companion; do
  image="$folder/$stem-$last.$format"
  [ -f "$image" ] || image="$folder/$stem-$last.ppm"
  printf '  %-9s %s\n' "$stem" "$image"
done
echo "Each eye shows the scene on a screen standing over a grid floor in the dark; the companion image is the"
echo "window on the desktop."
if [ "${3:-}" = bundled ]; then
  echo "The bundled scene on that screen: a floor of cream and terracotta tile bands under a blue sky, a cube of"
  echo "moss tiles on it and an orange ball circling the cube (a quarter turn further in each of frames 60, 120,"
  echo "180 and 240, back in front at 240); the shadows of the cube and the ball fall to their right."
fi

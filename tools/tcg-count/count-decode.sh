#!/usr/bin/env bash
# Counts, under QEMU's user-mode emulator with the tcg-count plugin, the ARM instructions that
# this decoder (decode-count.elf: the image's decompressor objects as a Linux program) and
# Debian's armel liblzma (its xz -dc) take per decoded byte on the same xz streams, and prints
# per stream:
#
#   stream=NAME bytes=N ours_per_byte=X liblzma_per_byte=Y ratio=X/Y
#
#   tools/tcg-count/count-decode.sh TARGET_DIR PLUGIN DEPS_DIR [NAME=]FILE.xz ...
#
# TARGET_DIR is the cross build's directory (decode-count.elf), PLUGIN the built
# libtcg-count.so, DEPS_DIR where the armel xz-utils, liblzma5 and libc6 packages are unpacked
# (fetched once by package name with apt-get download, never installed). Each figure is the
# run on the stream less the run on an empty stream (start-up, table building, the dynamic
# loader on liblzma's side), over the stream's decoded size. Both outputs are compared with the
# host's xz first. Printed, never asserted: counts are exact and repeatable, so one run each
# is enough.
set -euo pipefail

target_dir=${1:?usage: count-decode.sh TARGET_DIR PLUGIN DEPS_DIR [NAME=]FILE.xz ...}
plugin=${2:?usage: count-decode.sh TARGET_DIR PLUGIN DEPS_DIR [NAME=]FILE.xz ...}
deps_dir=${3:?usage: count-decode.sh TARGET_DIR PLUGIN DEPS_DIR [NAME=]FILE.xz ...}
shift 3
ours=$target_dir/decode-count.elf
root=$deps_dir/xz-armel
packages=(xz-utils:armel liblzma5:armel libc6:armel)

command -v qemu-arm >/dev/null || { echo "count-decode: qemu-arm is missing (scripts/setup.sh installs qemu-user)" >&2; exit 1; }
if [ ! -x "$root/usr/bin/xz" ]; then
  download=$deps_dir/download/xz-armel
  mkdir -p "$download"
  (
    cd "$download"
    rm -f ./*.deb
    if ! apt-get download "${packages[@]}" >/dev/null 2>&1; then
      apt-get update -q >/dev/null
      apt-get download "${packages[@]}"
    fi
  )
  rm -rf "$root"
  for deb in "$download"/*.deb; do dpkg-deb -x "$deb" "$root"; done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# instructions COMMAND...: the guest instructions of one run, standard input from $work/in.
instructions() {
  qemu-arm -plugin "$plugin" -d plugin -D "$work/log" "$@" < "$work/in" > "$work/out"
  sed -n 's/^tcg-count: instructions=\([0-9]*\)$/\1/p' "$work/log"
}

# with_size_word XZ OUT SIZE: the stream followed by its decoded size, as the image carries it.
with_size_word() {
  cat "$1" > "$2"
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" >> "$2"
}

# liblzma's xz runs on its own dynamic loader and C library, from the unpacked tree.
theirs=(-L "$root" "$root/usr/bin/xz" -dc)
: | xz --format=xz --check=crc32 > "$work/empty.xz"
with_size_word "$work/empty.xz" "$work/in" 0
ours_base=$(instructions "$ours")
cp "$work/empty.xz" "$work/in"
theirs_base=$(instructions "${theirs[@]}")

for arg in "$@"; do
  name=${arg%%=*}
  file=${arg#*=}
  [ "$name" != "$arg" ] || name=$(basename "$file" .xz)
  # A payload file as the image build makes it (the stream, then its size word) serves too.
  if xz --robot --list "$file" >/dev/null 2>&1; then
    cp "$file" "$work/stream.xz"
  else
    head -c -4 "$file" > "$work/stream.xz"
  fi
  xz -dc < "$work/stream.xz" > "$work/expected"
  size=$(stat -c %s "$work/expected")
  with_size_word "$work/stream.xz" "$work/in" "$size"
  ours_count=$(instructions "$ours")
  cmp -s "$work/out" "$work/expected" || { echo "count-decode: $name: decode-count.elf's output differs from xz's" >&2; exit 1; }
  cp "$work/stream.xz" "$work/in"
  theirs_count=$(instructions "${theirs[@]}")
  cmp -s "$work/out" "$work/expected" || { echo "count-decode: $name: armel xz's output differs" >&2; exit 1; }
  awk -v name="$name" -v n="$size" -v o=$((ours_count - ours_base)) -v t=$((theirs_count - theirs_base)) 'BEGIN {
    printf "stream=%s bytes=%d ours_per_byte=%.3f liblzma_per_byte=%.3f ratio=%.3f\n", name, n, o / n, t / n, o / t
  }'
done

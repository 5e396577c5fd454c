#!/usr/bin/env bash
# Makes the benchmark's real-ARM-code stream: about 15 MB of ARM code from the armel build of
# LLVM's shared library (Debian's libllvm15, ARMv5TE ARM code), compressed the way the boot
# payload is (ARM branch filter + LZMA2, preset 9, CRC32) with liblzma's xz.
#
#   tools/decode-bench/fetch-arm-corpus.sh OUTDIR      -> OUTDIR/arm-code.xz (kept if present)
#
# The package is only downloaded and unpacked, never installed; armel must be a foreign
# architecture of apt (scripts/setup.sh adds it).
set -euo pipefail

out_dir=${1:?usage: fetch-arm-corpus.sh OUTDIR}
package=libllvm15:armel
library=usr/lib/arm-linux-gnueabi/libLLVM-15.so.1
corpus_bytes=15000000

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
[ -s "$out_dir/arm-code.xz" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
  cd "$work"
  if ! apt-get download "$package" >/dev/null 2>&1; then
    apt-get update -q >/dev/null
    apt-get download "$package"
  fi
  dpkg-deb -x ./*.deb unpacked
)
# Only the code section: the library's symbol and string tables are no ARM code.
arm-none-eabi-objcopy -O binary --only-section=.text "$work/unpacked/$library" "$work/text.bin"
head -c "$corpus_bytes" "$work/text.bin" > "$work/arm-code"
[ "$(stat -c %s "$work/arm-code")" -eq "$corpus_bytes" ] ||
  { echo "fetch-arm-corpus: $library has less than $corpus_bytes bytes of code" >&2; exit 1; }
xz --format=xz --check=crc32 --arm --lzma2=preset=9 --stdout "$work/arm-code" > "$work/arm-code.xz"
mv "$work/arm-code.xz" "$out_dir/arm-code.xz"
echo "fetch-arm-corpus: $out_dir/arm-code.xz ($corpus_bytes bytes of code from $package)"

#!/usr/bin/env bash
# Compiles the decompressor's image sources for the target with the image's flags, the
# decompressor's -fpic and fatal warnings included (given by the caller from
# cmake/target_flags.cmake), and checks what the start-up stage relies on:
#  - no calls outside the decompressor but memcpy, memmove and memset;
#  - the code reaches exactly the given objects of the global offset table through GOT words;
#  - no initialised data, no constructors and no absolute pointers that nothing would fix up;
#  - small stack frames (the whole decompressor runs on a 4 KiB stack);
#  - the records' target layout fits the 64 KiB heap (a static_assert in the sources).
#
#   check_target_objects.sh CXX OBJDUMP GOT_OBJECT,... FLAG... -- SOURCE...
set -euo pipefail
cxx=$1 objdump=$2
expected=$(tr ',' '\n' <<<"$3" | sort | tr '\n' ' ' | sed 's/ $//')
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flags=(-std=c++20)
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  flags+=("$1")
  shift
done
[ "${1:-}" = -- ] || { echo "usage: check_target_objects.sh CXX OBJDUMP GOT_OBJECT,... FLAG... -- SOURCE..."; exit 2; }
shift
flags+=(-fstack-usage)
status=0
for src in "$@"; do
  "$cxx" "${flags[@]}" -c "$src" -o "$work/$(basename "$src" .cpp).o"
done
cd "$work"

got=$("$objdump" -dr ./*.o | awk '/R_ARM_GOT(32|_BREL|_PREL)/ {print $NF}' | sort -u | tr '\n' ' ' | sed 's/ $//')
if [ "$got" != "$expected" ]; then
  echo "GOT objects differ:"; echo "  expected: $expected"; echo "  found:    $got"; status=1
fi

if "$objdump" -r ./*.o | grep -E "R_ARM_ABS32" ; then
  echo "absolute address words in the objects (above)"; status=1
fi

data=$("$objdump" -h ./*.o | awk '$2 ~ /^\.(data|init_array|fini_array|ctors|dtors)/ && $3 !~ /^0+$/ {print $2 " " $3}')
if [ -n "$data" ]; then
  echo "initialised data or constructors:"; echo "$data"; status=1
fi

# Besides each other, the objects may need only the memory routines of runtime/ and the two
# payload bounds of the start-up code: no compiler helpers (the image links no libgcc).
allowed="_GLOBAL_OFFSET_TABLE_ memcpy memmove memset payload payload_end"
defined=$("$objdump" -t ./*.o | awk '$2 ~ /g/ && $4 != "*UND*" {print $NF}' | sort -u)
needed=$("$objdump" -t ./*.o | awk '/\*UND\*/ {print $NF}' | sort -u)
outside=$(comm -23 <(echo "$needed") <(echo "$defined") | grep -vxF -f <(tr ' ' '\n' <<<"$allowed") || true)
if [ -n "$outside" ]; then
  echo "calls outside the decompressor and runtime/'s memory routines:"; echo "$outside"; status=1
fi

frames=$(awk -F'\t' '$2 > 512 || $3 != "static" {print}' ./*.su)
if [ -n "$frames" ]; then
  echo "stack frames above 512 bytes or dynamic:"; echo "$frames"; status=1
fi
deepest=$(sort -t$'\t' -k2 -n ./*.su | tail -1)
echo "largest frame: $deepest"
exit $status

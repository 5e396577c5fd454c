#!/usr/bin/env bash
# Checks the instruction-counting plugin on the mover guest (mover.S):
#   - from the guest's first instruction to `moved` in the copy: exactly 143 instructions
#     (3 + 3 at the start and the anchor, 2 set-up, 32 x 4 copy loop, 4 to jump, 3 at the
#     copy's anchor);
#   - the copy is found 1 MiB up, `anchor` runs twice (as loaded and in the copy), `moved`
#     once and only in the copy;
#   - the copy loop (image offsets 0x20 to 0x30) runs 128 instructions, each of its four 32
#     times, and the copy's anchor code (0x0c to 0x18, run as loaded and in the copy) 6;
#   - the copy loop's load (offset 0x20) reads the 32 words of the guest as loaded, its store
#     (0x24) writes the copy's, and neither runs in the copy;
#   - the same figures whether the run ends by the guest's semihosting exit or at stop=.
#
#   test-tcg-count.sh PLUGIN GUEST_BIN
set -euo pipefail
plugin=$1
guest=$2
load=0x40010000
moved_offset=$(( 0x$(arm-none-eabi-nm "${guest%.bin}.elf" | awk '$3 == "moved" {print $1}') ))
anchor_offset=$(( 0x$(arm-none-eabi-nm "${guest%.bin}.elf" | awk '$3 == "anchor" {print $1}') ))
log=$(mktemp)
trap 'rm -f "$log"' EXIT

check() {
  local args=$1
  timeout 20 qemu-system-arm -M virt -cpu cortex-a15 -m 512 -nographic -monitor none -semihosting \
    -kernel "$guest" -d plugin -D "$log" \
    -plugin "$plugin,image=$load,anchor=$anchor_offset,mark=start@0,mark=anchor@$anchor_offset,mark=moved@$moved_offset,range=loop@0x20-0x30,detail=loop,range=anchor@0x0c-0x18,reads=load@0x20,reads=store@0x24$args"
  local start moved
  start=$(sed -n 's/^tcg-count: mark=start .* before=\([0-9]*\) hits=1$/\1/p' "$log")
  moved=$(sed -n 's/^tcg-count: mark=moved address=0x40110040 before=\([0-9]*\) hits=1$/\1/p' "$log")
  if [ -z "$start" ] || [ -z "$moved" ] || [ $((moved - start)) -ne 143 ] ||
     ! grep -qx 'tcg-count: image-copy=0x40110000' "$log" ||
     ! grep -q '^tcg-count: mark=anchor address=0x4001000c before=[0-9]* hits=2$' "$log" ||
     ! grep -qx 'tcg-count: range=loop executed=128' "$log" ||
     [ "$(grep -c '^tcg-count: detail=loop offset=0x[23][0-9a-f] executed=32$' "$log")" -ne 4 ] ||
     ! grep -qx 'tcg-count: range=anchor executed=6' "$log" ||
     ! grep -qx 'tcg-count: reads=load base=0x40010000 lowest=0x40010000 highest=0x4001007c count=32' "$log" ||
     ! grep -qx 'tcg-count: reads=store base=0x40010000 lowest=0x40110000 highest=0x4011007c count=32' "$log" ||
     [ "$(grep -c '^tcg-count: reads=' "$log")" -ne 2 ]; then
    echo "unexpected counts (plugin arguments ...$args):" >&2
    cat "$log" >&2
    exit 1
  fi
}

[ "$moved_offset" -eq $((0x40)) ] || { echo "mover.S changed: moved at $moved_offset" >&2; exit 1; }
check ""
check ",stop=moved"
echo "tcg-count: 143 instructions counted, copy found, both ways of ending agree"

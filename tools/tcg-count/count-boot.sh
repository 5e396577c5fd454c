#!/usr/bin/env bash
# Boots an image under QEMU's virt board with the tcg-count plugin and prints how many guest
# instructions the boot takes from the image's first instruction to the kernel's first, how
# many of them the decode takes (unpack_kernel_image, entry to return), and the decode's
# instructions per byte of kernel.
#
#   tools/tcg-count/count-boot.sh [--profile] TARGET_DIR PLUGIN [IMAGE_NAME]
#
# TARGET_DIR is the cross build's directory (build/target), PLUGIN the built libtcg-count.so,
# IMAGE_NAME the image's base name (default kelvo-test). The cmake target `count-boot` runs it.
# --profile also counts the instructions executed in each function of the image and prints
# the busiest ones.
#
# Addresses: QEMU loads the image at 0x40010000 on virt; the kernel goes 0x8000 above the
# start of RAM (0x40000000). Everything inside the image is given as an image offset from its
# ELF (linked at 0), so the plugin finds it also in the copy that the start-up stage makes of
# itself when the kernel would overwrite it; the copy is recognised by its code at
# check_overlap, where a moved image resumes. The return from unpack_kernel_image is the
# instruction after its call in run_decompressor.
set -euo pipefail

profile=no
if [ "${1:-}" = --profile ]; then
  profile=yes
  shift
fi
target_dir=${1:?usage: count-boot.sh TARGET_DIR PLUGIN [IMAGE_NAME]}
plugin=${2:?usage: count-boot.sh TARGET_DIR PLUGIN [IMAGE_NAME]}
name=${3:-kelvo-test}
elf=$target_dir/$name.elf
img=$target_dir/$name.img
load_address=0x40010000
kernel_address=0x40008000

symbol() {
  local value
  value=$(arm-none-eabi-nm "$elf" | awk -v s="$1" '$3 == s && !found {print $1; found = 1}')
  [ -n "$value" ] || { echo "count-boot: no symbol $1 in $elf" >&2; exit 1; }
  echo $((0x$value))
}

anchor=$(symbol check_overlap)
decode_entry=$(symbol unpack_kernel_image)
size_word=$(symbol payload_size_word)
call=$(arm-none-eabi-objdump -d --no-show-raw-insn "$elf" |
       awk '/^[0-9a-f]+ <run_decompressor>:/ {inside = 1; next}
            /^[0-9a-f]+ <.*>:/ {inside = 0}
            inside && !found && /\tbl?\t.*<unpack_kernel_image>/ {sub(":", "", $1); print $1; found = 1}')
[ -n "$call" ] || { echo "count-boot: no call of unpack_kernel_image in run_decompressor" >&2; exit 1; }
decode_return=$((0x$call + 4))
kernel_size=$(od -An -tu4 -j "$size_word" -N4 "$img" | tr -d ' ')

log=$(mktemp)
trap 'rm -f "$log"' EXIT
args="image=$load_address,anchor=$anchor,mark=image@0,mark=decode@$decode_entry"
args+=",mark=decoded@$decode_return,at=kernel@$kernel_address,stop=kernel"
if [ "$profile" = yes ]; then
  # Every sized function symbol, as an image-offset range; names may repeat (local symbols).
  while read -r address size kind fn; do
    case $kind in t | T | w | W) args+=$(printf ",range=%s@0x%s-0x%x" "$fn" "$address" $((0x$address + 0x$size))) ;; esac
  done < <(arm-none-eabi-nm -S --defined-only "$elf" | awk 'NF == 4')
fi
if ! timeout 600 qemu-system-arm -M virt -cpu cortex-a15 -m 512 -nographic -monitor none \
       -semihosting -kernel "$img" -d plugin -D "$log" -plugin "$plugin,$args" >/dev/null; then
  echo "count-boot: the QEMU run failed or timed out" >&2
  cat "$log" >&2
  exit 1
fi

before() {
  local n
  n=$(sed -n "s/^tcg-count: mark=$1 address=[0-9a-fx]* before=\([0-9]*\) .*/\1/p" "$log")
  [ -n "$n" ] || { echo "count-boot: mark $1 never executed" >&2; cat "$log" >&2; exit 1; }
  echo "$n"
}
image_start=$(before image)
kernel_start=$(before kernel)
decode_start=$(before decode)
decode_end=$(before decoded)
boot=$((kernel_start - image_start))
decode=$((decode_end - decode_start))

grep '^tcg-count: image' "$log" | sed 's/^tcg-count: /  /'
echo "boot_instructions=$boot (image's first instruction to the kernel's first)"
echo "decode_instructions=$decode (unpack_kernel_image, entry to return)"
awk -v d="$decode" -v b="$boot" -v n="$kernel_size" 'BEGIN {
  printf "decode_share=%.4f\n", d / b
  printf "kernel_bytes=%d\n", n
  printf "decode_instructions_per_byte=%.3f\n", d / n
}'
if [ "$profile" = yes ]; then
  echo "busiest functions (instructions, per kernel byte):"
  sed -n 's/^tcg-count: range=\(.*\) executed=\([0-9]*\)$/\2 \1/p' "$log" | sort -rn | head -15 |
    while read -r count fn; do
      printf "  %-40s %12d %8.3f\n" "$(echo "$fn" | arm-none-eabi-c++filt)" "$count" \
        "$(awk -v c="$count" -v n="$kernel_size" 'BEGIN {printf "%.3f", c / n}')"
    done
fi

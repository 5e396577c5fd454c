#!/usr/bin/env bash
# Builds the boot image (and only what it needs) and boots it under QEMU's virt board
# (cortex-a15) as a boot loader would, printing what the kernel prints. With no KERNEL the image
# carries the project's test kernel, which reports the hand-over it received and ends QEMU with
# 0 on a pass.
#
#   [KERNEL=path] [KERNEL_BSS_SIZE=bytes] scripts/boot.sh [extra qemu arguments]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}
"$top/scripts/build.sh" --image

image="$build_dir/target/kelvo.img"
echo "boot: $image ($(stat -c %s "$image") bytes)"
exec timeout 120 qemu-system-arm -M virt -cpu cortex-a15 -m 512 -nographic -monitor none \
  -semihosting -kernel "$image" "$@" </dev/null

#!/usr/bin/env bash
# Configures and builds everything (host tools and tests, and the ARM image) in BUILD_DIR,
# running the set-up script first when a package or the ARM libfdt is missing.
#
#   KERNEL=path [KERNEL_BSS_SIZE=bytes] BUILD_DIR=dir scripts/build.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}

needs_setup=no
for tool in cmake ninja g++ arm-none-eabi-g++ qemu-system-arm dtc xz clang swtpm mcopy; do
  command -v "$tool" >/dev/null 2>&1 || needs_setup=yes
done
for f in /usr/include/gtest/gtest.h /usr/include/lzma.h /usr/include/libfdt.h \
         /usr/include/benchmark/benchmark.h /usr/share/AAVMF/AAVMF32_CODE.fd \
         "$build_dir/deps/libfdt-armel/usr/lib/arm-linux-gnueabi/libfdt.a"; do
  [ -e "$f" ] || needs_setup=yes
done
if [ "$needs_setup" = yes ]; then
  "$top/scripts/setup.sh" "$build_dir"
fi

cmake_args=(-S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${KERNEL:-}" ]; then
  cmake_args+=("-DKERNEL=$(realpath "$KERNEL")")
else
  cmake_args+=("-DKERNEL=")
fi
cmake_args+=("-DKERNEL_BSS_SIZE=${KERNEL_BSS_SIZE:-0}")

cmake "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

#!/usr/bin/env bash
# Configures and builds everything (host tools and tests, and the ARM image) in BUILD_DIR,
# after the set-up script has installed whatever package or ARM library is missing.
#
#   KERNEL=path [KERNEL_BSS_SIZE=bytes] BUILD_DIR=dir scripts/build.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}

# The set-up script only checks when everything is there already, so it runs every time.
"$top/scripts/setup.sh" "$build_dir"

cmake_args=(-S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${KERNEL:-}" ]; then
  cmake_args+=("-DKERNEL=$(realpath "$KERNEL")")
else
  cmake_args+=("-DKERNEL=")
fi
cmake_args+=("-DKERNEL_BSS_SIZE=${KERNEL_BSS_SIZE:-0}")

cmake "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

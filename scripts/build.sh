#!/usr/bin/env bash
# Configures the build in BUILD_DIR, after the set-up script has installed whatever package or
# ARM library is missing, and builds everything: host tools and tests, and the ARM images.
# With --image it builds only build/target/kelvo.img (around KERNEL, or around the test kernel)
# and what that image needs, which is what scripts/boot.sh boots.
#
#   [KERNEL=path] [KERNEL_BSS_SIZE=bytes] [BUILD_DIR=dir] scripts/build.sh [--image]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}

only_image=no
case "${1:-}" in
  "") ;;
  --image) only_image=yes ;;
  *) echo "usage: [KERNEL=path] [KERNEL_BSS_SIZE=bytes] [BUILD_DIR=dir] $0 [--image]" >&2; exit 2 ;;
esac

# A KERNEL that cannot be carried is refused here, before anything is installed or configured:
# later it would only show as a build rule that finds no file to compress. (The size limits are
# make-payload's to check, at build time.)
if [ -n "${KERNEL:-}" ]; then
  problem=
  if [ ! -e "$KERNEL" ]; then
    problem="no such file"
  elif [ ! -f "$KERNEL" ]; then
    problem="not a regular file"
  elif [ ! -r "$KERNEL" ]; then
    problem="permission denied"
  fi
  if [ -n "$problem" ]; then
    echo "build: cannot read kernel $KERNEL (KERNEL): $problem" >&2
    exit 1
  fi
  if [ ! -s "$KERNEL" ]; then
    echo "build: kernel $KERNEL (KERNEL) is empty" >&2
    exit 1
  fi
fi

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
if [ "$only_image" = yes ]; then
  # The cross build's configure step brings make-payload with it; then the image alone.
  cmake --build "$build_dir" -j "$(nproc)" --target kelvo_target-configure
  cmake --build "$build_dir/target" -j "$(nproc)" --target kelvo
else
  cmake --build "$build_dir" -j "$(nproc)"
fi

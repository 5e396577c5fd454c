#!/usr/bin/env bash
# Builds everything and runs every test: host tests, boot tests under QEMU and boot tests
# under the 32-bit ARM UEFI firmware.
#
#   scripts/test.sh [extra ctest arguments]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}
"$top/scripts/build.sh"
cd "$build_dir"
exec ctest --output-on-failure -j "$(nproc)" "$@"

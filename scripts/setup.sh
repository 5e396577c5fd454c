#!/usr/bin/env bash
# Installs the Debian packages that building, booting and testing the image need, and unpacks
# the 32-bit ARM (armel) build of libfdt into the build tree: the host's libfdt-dev and the ARM
# one cannot be installed side by side, so the ARM library is downloaded, not installed.
#
#   scripts/setup.sh [BUILD_DIR]      (default BUILD_DIR: ./build)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-${BUILD_DIR:-$top/build}}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

packages=(
  git ca-certificates python3 cmake ninja-build g++ pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  qemu-system-arm qemu-user qemu-efi-arm ipxe-qemu
  device-tree-compiler libfdt-dev
  xz-utils liblzma-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  swtpm swtpm-tools mtools dosfstools
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

updated=no
if ! dpkg --print-foreign-architectures | grep -qx armel; then
  as_root dpkg --add-architecture armel
  as_root apt-get update -q
  updated=yes
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  [ "$updated" = yes ] || as_root apt-get update -q
  updated=yes
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

fdt_dir="$build_dir/deps/libfdt-armel"
if [ ! -f "$fdt_dir/usr/lib/arm-linux-gnueabi/libfdt.a" ]; then
  mkdir -p "$build_dir/deps/download"
  (
    cd "$build_dir/deps/download"
    rm -f libfdt-dev_*_armel.deb
    if ! apt-get download libfdt-dev:armel 2>/dev/null; then
      [ "$updated" = yes ] || as_root apt-get update -q
      apt-get download libfdt-dev:armel
    fi
  )
  rm -rf "$fdt_dir"
  dpkg-deb -x "$build_dir"/deps/download/libfdt-dev_*_armel.deb "$fdt_dir"
fi
echo "setup: done (ARM libfdt in $fdt_dir)"

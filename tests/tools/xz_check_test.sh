#!/usr/bin/env bash
# xz-check against the xz program: the same output in every mode and piece size, and the
# decoder's own message with exit status 1 on a damaged or foreign file.
#
#   xz_check_test.sh XZ_CHECK
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c 300000 /dev/urandom > random.bin
seq 1 60000 > text.bin
cat random.bin text.bin text.bin > plain.bin
xz -k -c --check=crc32 --arm --lzma2=preset=6,dict=64KiB plain.bin > plain.xz

fail=0
for args in "" "--mode whole" "--mode fixed --dict-max 65536 --in-piece 1 --out-piece 3" \
            "--mode growing --in-piece 4096 --out-piece 100000" "--mode fixed --in-piece 7"; do
  # shellcheck disable=SC2086
  "$tool" $args plain.xz -o out.bin
  cmp -s out.bin plain.bin || { echo "output differs with: $args"; fail=1; }
done
"$tool" plain.xz > stdout.bin
cmp -s stdout.bin plain.bin || { echo "stdout output differs"; fail=1; }

expect_failure() {  # message, then xz-check arguments
  local message=$1
  shift
  if "$tool" "$@" -o out.bin 2> err.txt; then
    echo "xz-check $* succeeded"; fail=1
  elif [ "$(cat err.txt)" != "$message" ]; then
    echo "xz-check $*: '$(cat err.txt)', expected '$message'"; fail=1
  fi
}
head -c 1000 plain.xz > cut.xz
expect_failure "XZ-compressed data is corrupt" cut.xz
expect_failure "XZ-compressed data is corrupt" --mode growing cut.xz
expect_failure "Input is not in the XZ format (wrong magic bytes)" plain.bin
expect_failure "XZ-compressed data is corrupt" --out-limit 1000 plain.xz
expect_failure "XZ-compressed data is corrupt" --mode fixed --out-limit 1000 plain.xz
xz -k -c --check=crc64 text.bin > crc64.xz
expect_failure "Input was encoded with settings that are not supported by this XZ decoder" crc64.xz
exit $fail

#!/usr/bin/env bash
# Boots a target self-test under QEMU and checks how the run ends.
#
#   run_selftest.sh BINARY MACHINE CPU MODE EXPECTED_EXIT [EXPECTED_TEXT]
#
# MODE is handed to the self-test as "mode=MODE" (see selftest.cpp); the run passes when QEMU
# exits with EXPECTED_EXIT and, if given, the output contains EXPECTED_TEXT.
set -uo pipefail

binary=$1 machine=$2 cpu=$3 mode=$4 expected_exit=$5 expected_text=${6:-}

output=$(QEMU_AUDIO_DRV=none timeout 60 qemu-system-arm -M "$machine" -cpu "$cpu" -m 128 \
  -nographic -monitor none -semihosting -kernel "$binary" -append "mode=$mode" </dev/null 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne "$expected_exit" ]; then
  echo "run_selftest: QEMU exited with $status, expected $expected_exit (124: time limit)"
  exit 1
fi
if [ -n "$expected_text" ] && ! grep -qF -- "$expected_text" <<<"$output"; then
  echo "run_selftest: output lacks \"$expected_text\""
  exit 1
fi

#!/usr/bin/env bash
# Runs the xz decoder's fuzz target over its seed corpus and a working corpus in the build tree.
#
#   tests/fuzz/run-fuzz.sh BUILD_DIR [SECONDS] [more libFuzzer options]
#
# SECONDS defaults to 45 (the bounded run of ctest). Inputs that libFuzzer finds worth keeping
# go to BUILD_DIR/tests/fuzz/corpus, so a later run starts where the last one stopped; a crash
# leaves its input as BUILD_DIR/tests/fuzz/crash-* (replay it: the fuzzer binary with that file).
set -euo pipefail

build_dir=$(cd "${1:?usage: run-fuzz.sh BUILD_DIR [SECONDS] [libFuzzer options]}" && pwd)
seconds=${2:-45}
shift $(( $# >= 2 ? 2 : 1 ))

fuzz_dir="$build_dir/tests/fuzz"
fuzzer="$fuzz_dir/clang/xz_decoder_fuzz"
[ -x "$fuzzer" ] || { echo "run-fuzz: $fuzzer not built (KELVO_FUZZ=ON?)" >&2; exit 1; }
mkdir -p "$fuzz_dir/corpus"
cd "$fuzz_dir"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$fuzz_dir/" "$@" "$fuzz_dir/corpus" "$fuzz_dir/seeds"

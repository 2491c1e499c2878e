#!/usr/bin/env bash
# Builds the pipeline fuzzer and runs it for SECONDS (default 60), its corpus
# seeded from the end-to-end fixtures and the example trace. A finding is
# saved in build/fuzz/findings/ and fails the run: copy it to
# tests/fuzz/regressions/ and fix the fault.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

corpus=build/fuzz/corpus
findings=build/fuzz/findings
mkdir -p "$corpus" "$findings"
python3 - "$corpus" <<'PY'
import os, sys
sys.path.insert(0, "tests/e2e")
from cases import CASES
corpus = sys.argv[1]
seeds = [open("examples/session.trc", "rb").read()]
for case in CASES:
    for data in case.files.values():
        seeds.append(data if isinstance(data, bytes) else data.encode("latin-1"))
for number, seed in enumerate(seeds):
    # Three option bytes first: rules and randomize, row count, small block size.
    with open(os.path.join(corpus, f"seed-{number:03d}"), "wb") as f:
        f.write(bytes([number % 16, number % 256, number % 64]) + seed)
PY
cp tests/fuzz/regressions/* "$corpus"/ 2>/dev/null || true
rm -f "$corpus/README.md"

status=0
build/fuzz/pipeline_fuzzer -max_total_time="$seconds" -print_final_stats=1 -dict=tests/fuzz/trace.dict \
  -artifact_prefix="$findings/" -max_len=4096 "$corpus" >build/fuzz/fuzz.log 2>&1 || status=$?
grep -E '^(#[0-9]+ +(INITED|DONE)|Done|stat::|==|SUMMARY|broken invariant)' build/fuzz/fuzz.log || true
if [ "$(ls -A "$findings")" ]; then
  echo "fuzzer findings in $findings:"; ls "$findings"
  exit 1
fi
exit "$status"

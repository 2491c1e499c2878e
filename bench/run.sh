#!/usr/bin/env bash
# Times cobjscan against `grep -F -c` for the marker on the same traces, in
# one run, and prints the ratio of medians and cobjscan's peak memory.
#
#   bench/run.sh [DIVISOR]
#
# The workloads (sizes divided by DIVISOR, default 1):
#   W1  1 GiB, 1 % cache-object lines, 5,000 objects under 20 connections
#   W2  256 MiB, 20 % cache-object lines, 200,000 objects under 50 connections
#   W3  64 MiB of ordinary lines around one line of 2 GiB without a marker
# Before timing, each trace's object log is checked against the one the
# generator expects. Every timed run writes its outputs afresh, as a first
# run does: each earlier output is removed before it (outside the time).
# Writing over the last run's 42 MB instead makes ext4 empty the old files
# and wait on the write-back their replacement started, which on the
# machine of the README's figures put 80 ms on a W2 run. Needs hyperfine and GNU time (Debian: hyperfine, time);
# with vmtouch (Debian: vmtouch) the traces are locked in the page cache
# while they are timed: on a virtual machine that hands unused cache back
# to its host they are otherwise read partly from the disk again.
set -euo pipefail
cd "$(dirname "$0")/.."
divisor=${1:-1}
runs=${BENCH_RUNS:-5}
dir=build/bench
mkdir -p "$dir"

cmake --preset default >/dev/null
cmake --build --preset default --target cobjscan trace_generator >/dev/null
program=build/default/cobjscan
generator=build/default/bench/trace_generator

mib=$((1 << 20))
generate() {  # name size share objects connections long-line
  local name=$1
  if [ ! -f "$dir/$name.trc" ] || [ "$(cat "$dir/$name.args" 2>/dev/null)" != "$*" ]; then
    "$generator" --size "$2" --share "$3" --objects "$4" --connections "$5" --long-line "$6" \
      "$dir/$name.trc" "$dir/$name.expected.log"
    echo "$*" > "$dir/$name.args"
  fi
}
generate W1 $((1024 * mib / divisor)) 1 5000 20 0
generate W2 $((256 * mib / divisor)) 20 200000 50 0
generate W3 $((64 * mib / divisor)) 1 5000 20 $((2048 * mib / divisor))

if command -v vmtouch >/dev/null; then
  vmtouch -q -l -d -P "$dir/vmtouch.pid" "$dir"/W[123].trc
  trap 'kill "$(cat "$dir/vmtouch.pid")" 2>/dev/null || true' EXIT
fi

printf '\n%-4s %10s %12s %12s %8s %14s\n' load size cobjscan grep ratio "peak memory"
for name in W1 W2 W3; do
  trace=$dir/$name.trc
  "$program" -l "$dir/$name.log" -s "$dir/$name.xml" "$trace" >/dev/null
  if ! cmp -s "$dir/$name.log" "$dir/$name.expected.log"; then
    echo "$name: the object log differs from the expected one" >&2
    exit 1
  fi
  /usr/bin/time -v "$program" -l "$dir/$name.log" -s "$dir/$name.xml" "$trace" >/dev/null 2>"$dir/$name.time"
  peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/$name.time")
  # grep's output goes to a file: with /dev/null it stops at the first match.
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$dir/$name.json" \
    --prepare "rm -f $dir/$name.log $dir/$name.xml" "$program -l $dir/$name.log -s $dir/$name.xml $trace" \
    --prepare "rm -f $dir/$name.grep" "LC_ALL=C grep -F -c -- '-- CACHEOBJECT ' $trace > $dir/$name.grep" >/dev/null
  python3 - "$dir/$name.json" "$name" "$(stat -c %s "$trace")" "$peak_kib" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ours, grep = (r["median"] for r in results)
size, peak = int(sys.argv[3]), int(sys.argv[4])
print(f"{sys.argv[2]:<4} {size / 2**20:7.0f} MiB {ours:10.3f} s {grep:10.3f} s {ours / grep:7.2f}x {peak / 1024:10.1f} MiB")
PY
done

#!/usr/bin/env bash
# Times cobjscan, on all usable cores and on one thread, beside what a user
# would run instead (ripgrep, grep) and beside the machine's limit (a bare
# loop of positional reads and memchr, on one thread and on all cores), on
# the same traces in one run, and prints the ratios of medians and
# cobjscan's peak memory. The first lines name the machine.
#
#   bench/run.sh [--busy N] [DIVISOR]
#                               the workloads below, sizes divided by DIVISOR;
#                               with --busy, N processes each spin a core
#                               beside every timed run, as on a machine that
#                               does other work
#   bench/run.sh --sweep        measures again, on W1 and W2, time and peak
#                               memory at each value of the constants chosen
#                               by measurement: read block size, chunk size,
#                               chunks held per thread and in all, mapped
#                               window size, the marker search's prefetch
#                               distance, heap growth pad, the default
#                               thread cap, output write size, a piece's
#                               records, those of the first piece and its
#                               formatted bytes (on W2 and the '&' trace),
#                               pieces held in all and spare pieces;
#                               SWEEP_ONLY=WORDS takes only the constants
#                               whose name holds WORDS (such as "held")
#
# The workloads (sizes divided by DIVISOR, default 1):
#   W1  1 GiB, 1 % cache-object lines, 5,000 objects under 20 connections
#   W2  256 MiB, 20 % cache-object lines, 200,000 objects under 50 connections
#   W3  64 MiB of ordinary lines around one line of 2 GiB without a marker
#   SQL 512 MiB of SQL text (joins: a 'J' every 50 bytes), 1 % cache-object
#       lines, 5,000 objects under 20 connections
#   JOIN 64 MiB of SQL text around one line of 1 GiB of joins (a 'J' every
#       17 bytes) without a marker
# and more rows: W1 cold (a copy of it evicted from the page cache
# before each run, with vmtouch), on all cores, one thread and two cores
# beside rg, cat and the bare loop on all cores, with the disk's read
# requests of each run and their size (/proc/diskstats); W2 run again
# over the outputs of a rerun before it, with nothing in between, as a user
# reruns; W2 with both outputs, the log alone and none, on all cores, two
# cores and one thread, beside rg and the floor (the bare loop, then the
# outputs' bytes written); and the memory of two wide traces (AMP: 20,000
# objects whose connection strings are 1,000 to 3,000 '&'s, 41 MB; NAMES:
# 12 objects whose names run to 4 to 16 MB, 120 MB): peak resident memory
# on one thread and 15, and the least `ulimit -v` that one, two, 15 and 64
# threads finish under (bench/address_space.py).
# The table's "scale" is one thread's time over all cores'.
# Before timing, each trace's object log is checked against the one the
# generator expects. Every timed run writes its outputs afresh, as a first
# run does: each earlier output is removed before it (outside the time).
# Writing over the last run's 42 MB instead makes ext4 empty the old files
# and wait on the write-back their replacement started, which on a 2 GHz
# Xeon VM put 80 ms on a W2 run. The commands of a load run in turn, a
# round at a time (bench/in_turn.py), so that a machine whose speed drifts
# slows them alike. Needs Python 3 and GNU time
# (Debian: python3, time); ripgrep (Debian: ripgrep) is timed
# when installed. With
# vmtouch (Debian: vmtouch) the traces are locked in the page cache while
# they are timed: on a virtual machine that hands unused cache back to its
# host they are otherwise read partly from the disk again. Run it under
# `taskset -c 0,1` to see a 2-core machine: "all cores" are then those two.
set -euo pipefail
cd "$(dirname "$0")/.."
sweep=false
divisor=1
busy=0
if [ "${1:-}" = "--busy" ]; then
  busy=${2:?--busy needs a count of processes}
  shift 2
fi
case "${1:-}" in
  --sweep) sweep=true ;;
  "") ;;
  *) divisor=$1 ;;
esac
runs=${BENCH_RUNS:-10}
# Scaled down, a median under 50 ms gives no ratio (bench/ratio.py).
if [ "$divisor" != 1 ]; then export BENCH_MIN_MEDIAN=0.050; fi
dir=build/bench
mkdir -p "$dir"

cmake --preset default >/dev/null
cmake --build --preset default --target cobjscan trace_generator read_limit pipeline_sweep >/dev/null
program=build/default/cobjscan
generator=build/default/bench/trace_generator
limit=build/default/bench/read_limit
sweeper=build/default/bench/pipeline_sweep
cores=$(nproc)

mib=$((1 << 20))
generate() {  # name size share objects connections long-line [generator flags...]
  local name=$1
  if [ ! -f "$dir/$name.trc" ] || [ "$(cat "$dir/$name.args" 2>/dev/null)" != "$*" ]; then
    "$generator" --size "$2" --share "$3" --objects "$4" --connections "$5" --long-line "$6" "${@:7}" \
      "$dir/$name.trc" "$dir/$name.expected.log"
    echo "$*" > "$dir/$name.args"
  fi
}
generate W1 $((1024 * mib / divisor)) 1 5000 20 0
generate W2 $((256 * mib / divisor)) 20 200000 50 0
generate AMP 0 0 $((20000 / divisor)) 1 0 --ampersands 1000-3000
loads="W1 W2"
if ! $sweep; then
  generate NAMES 0 0 12 1 0 --long-names $((4000000 / divisor))
  generate W3 $((64 * mib / divisor)) 1 5000 20 $((2048 * mib / divisor))
  generate SQL $((512 * mib / divisor)) 1 5000 20 0 --sql
  generate JOIN $((64 * mib / divisor)) 1 5000 20 $((1024 * mib / divisor)) --sql
  loads="W1 W2 W3 SQL JOIN"
fi

# What runs beside the timings, ended with the script: the lock on the
# traces and the busy processes.
rm -f "$dir/vmtouch.pid"
spinners=()
end_helpers() {
  [ ! -f "$dir/vmtouch.pid" ] || kill "$(cat "$dir/vmtouch.pid")" 2>/dev/null || true
  [ ${#spinners[@]} -eq 0 ] || kill "${spinners[@]}" 2>/dev/null || true
}
trap end_helpers EXIT
if command -v vmtouch >/dev/null; then
  # shellcheck disable=SC2086
  vmtouch -q -l -d -P "$dir/vmtouch.pid" $(for name in $loads; do echo "$dir/$name.trc"; done)
fi

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $cores usable cores ($(nproc --all) online)"

if $sweep; then
  # Each constant on its own, the others at their built-in values; every
  # run with fresh outputs.
  # On W1 and W2, or on the loads named in sweep_loads.
  sweep_one() {  # name threads flag values...
    local name=$1 threads=$2 flag=$3 value
    shift 3
    if [ -n "${SWEEP_ONLY:-}" ] && [[ $name != *"$SWEEP_ONLY"* ]]; then return; fi
    for load in ${sweep_loads:-W1 W2}; do
      echo
      echo "$name on $load:"
      # In turn, a round at a time, so that a machine whose speed drifts
      # slows every value alike.
      local commands=()
      for value in "$@"; do
        commands+=(--prepare "rm -f $dir/sweep.log $dir/sweep.xml"
          "$sweeper --threads $threads $flag $value $dir/$load.trc $dir/sweep.log $dir/sweep.xml")
      done
      python3 bench/in_turn.py --runs "$runs" --export-json "$dir/sweep.json" "${commands[@]}"
      : >"$dir/sweep.peaks"
      for value in "$@"; do
        rm -f "$dir/sweep.log" "$dir/sweep.xml"
        /usr/bin/time -f %M "$sweeper" --threads "$threads" "$flag" "$value" "$dir/$load.trc" "$dir/sweep.log" \
          "$dir/sweep.xml" 2>&1 >/dev/null | tail -1 >>"$dir/sweep.peaks"
      done
      python3 - "$dir/sweep.json" "$dir/sweep.peaks" "$@" <<'PY'
import json, sys
peaks = open(sys.argv[2]).read().split()
for value, r, peak in zip(sys.argv[3:], json.load(open(sys.argv[1]))["results"], peaks):
    print(f"  {value:>10}  {r['median'] * 1000:8.1f} ms  peak {int(peak) / 1024:6.1f} MiB")
PY
    done
  }
  sweep_one "read block size (bytes), all cores" "$cores" --block 16384 32768 65536 131072 262144 1048576
  sweep_one "read block size (bytes), one thread" 1 --block 16384 32768 65536 131072 262144 1048576
  sweep_one "chunk size (bytes), all cores" "$cores" --chunk 1048576 2097152 4194304 8388608 16777216
  sweep_one "chunks held per thread, all cores" "$cores" --slots-per-thread 1 2 3 4 8
  sweep_one "chunks held in all, 32 threads" 32 --most-chunks 8 16 32 64 128
  sweep_one "mapped window size (bytes), one thread" 1 --mapped-window 1048576 4194304 8388608 16777216 67108864
  sweep_one "prefetch distance (bytes, 0 for none), one thread" 1 --prefetch 0 512 2048 4096 8192 16384 32768
  sweep_one "heap growth pad (bytes), all cores" "$cores" --heap-pad 131072 1048576 4194304 16777216 67108864
  # The later --threads stands.
  sweep_one "thread count (the default cap)" 1 --threads 4 8 12 15 32
  # On several threads the outputs are written a piece at a time; the
  # write size is that of one pass.
  sweep_one "output write size (bytes), one thread" 1 --write 65536 262144 1048576 4194304
  sweep_loads="W2 AMP" sweep_one "a piece's records, all cores" "$cores" --piece-records 1024 2048 4096 8192 16384
  sweep_loads="W2 AMP" sweep_one "records of the first piece, all cores" "$cores" --first-piece 16 64 256 1024 4096
  sweep_loads="W2 AMP" sweep_one "a piece's formatted bytes, all cores" "$cores" --piece-bytes 262144 524288 \
    1048576 2097152 4194304
  sweep_one "pieces held in all, 32 threads" 32 --most-pieces 4 8 16 32 64
  sweep_one "spare pieces beyond one a thread, all cores" "$cores" --spare-slots 0 1 2 4 8
  exit 0
fi

rg_command=""
if command -v rg >/dev/null; then rg_command="rg -F -c -- '-- CACHEOBJECT '"; fi

# The busy processes, each spinning a core, for the whole of the timings.
for _ in $(seq "$busy"); do
  sh -c 'while :; do :; done' &
  spinners+=($!)
done
[ "$busy" = 0 ] || echo "with $busy busy processes beside every timed run"

printf '\n%-4s %8s | %9s %9s | %9s %9s %9s %9s %9s | %7s %7s %7s %7s %7s | %8s %8s\n' \
  load size cobjscan "1 thread" rg grep "limit 1" "mapped 1" "limit all" "vs rg" "vs grep" "vs lim" "1t/rg" \
  scale "peak" "peak 1t"
for name in $loads; do
  trace=$dir/$name.trc
  run="$program -l $dir/$name.log -s $dir/$name.xml $trace"
  $run >/dev/null
  if ! cmp -s "$dir/$name.log" "$dir/$name.expected.log"; then
    echo "$name: the object log differs from the expected one" >&2
    exit 1
  fi
  /usr/bin/time -f %M $run 2>"$dir/$name.peak" >/dev/null
  COBJSCAN_THREADS=1 /usr/bin/time -f %M $run 2>"$dir/$name.peak1" >/dev/null
  # Every timed run starts after a sync, so that none pays for the write-back
  # of the outputs of the run before it.
  commands=(
    --prepare "rm -f $dir/$name.log $dir/$name.xml; sync" "$run"
    --prepare "rm -f $dir/$name.log $dir/$name.xml; sync" "COBJSCAN_THREADS=1 $run"
    --prepare "sync" "${rg_command:-true} $trace > $dir/$name.rg"
    # grep's output goes to a file: with /dev/null it stops at the first match.
    --prepare "sync" "LC_ALL=C grep -F -c -- '-- CACHEOBJECT ' $trace > $dir/$name.grep"
    --prepare "sync" "$limit --mode pread --threads 1 $trace > /dev/null"
    --prepare "sync" "$limit --mode mmap --block $((4 * mib)) --threads 1 $trace > /dev/null"
    --prepare "sync" "$limit --mode pread --threads $cores $trace > /dev/null"
  )
  bench/in_turn.py --runs "$runs" --export-json "$dir/$name.json" "${commands[@]}"
  python3 - "$dir/$name.json" "$name" "$(stat -c %s "$trace")" "$(tail -1 "$dir/$name.peak")" \
    "$(tail -1 "$dir/$name.peak1")" "$rg_command" <<'PY'
import json, sys
sys.path.insert(0, "bench")
from ratio import ratio
ours, one, rg, grep, limit1, mapped1, limit = (r["median"] for r in json.load(open(sys.argv[1]))["results"])
name, size, peak, peak1, has_rg = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
ms = lambda t: f"{t * 1000:7.1f}ms"
rg_time, vs_rg, one_rg = (ms(rg), ratio(ours, rg, 7), ratio(one, rg, 7)) if has_rg else ("      -", "      -", "      -")
print(f"{name:<4} {size / 2**20:4.0f} MiB | {ms(ours)} {ms(one)} | {rg_time:>9} {ms(grep)} {ms(limit1)} {ms(mapped1)} {ms(limit)} | "
      f"{vs_rg} {ratio(ours, grep, 7)} {ratio(ours, limit, 7)} {one_rg} {ratio(one, ours, 7)} | "
      f"{peak / 1024:5.1f}MiB {peak1 / 1024:5.1f}MiB")
PY
done

# W1 cold: a copy that is not locked in the page cache, evicted before
# every run (needs vmtouch). The write-back of a fresh copy would share the
# disk with the first runs, so the copy is synced first.
if command -v vmtouch >/dev/null; then
  cold=$dir/W1.cold.trc
  [ -f "$cold" ] && cmp -s "$cold" "$dir/W1.trc" || { cp "$dir/W1.trc" "$cold"; sync; }
  run="$program -l $dir/cold.log -s $dir/cold.xml $cold"
  evict="rm -f $dir/cold.log $dir/cold.xml; sync; vmtouch -q -e $cold"
  two_cores="true"
  if command -v taskset >/dev/null && [ "$cores" -gt 2 ]; then two_cores="taskset -c 0,1 $run"; fi
  bench/in_turn.py --runs "$runs" --export-json "$dir/cold.json" --requests-of "$cold" --prepare "$evict" "$run" \
    --prepare "$evict" "COBJSCAN_THREADS=1 $run" --prepare "$evict" "$two_cores" \
    --prepare "$evict" "${rg_command:-true} $cold > $dir/cold.rg" --prepare "$evict" "cat $cold > /dev/null" \
    --prepare "$evict" "$limit --mode pread --threads $cores $cold > /dev/null"
  python3 - "$dir/cold.json" "$busy" <<'PY'
import json, sys
sys.path.insert(0, "bench")
from ratio import ratio
results = json.load(open(sys.argv[1]))["results"]
ours, one, two, rg, cat, limit = (r["median"] for r in results)
def reads(r):
    return f" ({r['requests']:.0f} requests of {r['request_kib']:.0f} KiB)" if "requests" in r else ""
names = ["all cores", "one thread", "two cores", "rg", "cat", "limit all cores"]
print(f"W1 cold{', ' + sys.argv[2] + ' busy' if sys.argv[2] != '0' else ''}: " +
      ", ".join(f"{name} {r['median'] * 1000:.1f} ms{reads(r)}" for name, r in zip(names, results)))
print(f"  all cores {ratio(ours, rg)} rg, {ratio(ours, cat)} cat, {ratio(ours, limit)} limit, "
      f"{ratio(ours, one)} one thread; one thread {ratio(one, rg)} rg; two cores {ratio(two, rg)} rg")
PY
fi

# W2 again over the last run's outputs, right after a run that did the
# same (the second of two reruns in a row, as a user reruns), beside the
# same run writing new files: the rerun's time holds the emptying of the old
# files, which waits on the write-back their last run started.
run="$program -l $dir/W2.log -s $dir/W2.xml $dir/W2.trc"
bench/in_turn.py --runs "$runs" --export-json "$dir/rerun.json" --prepare "rm -f $dir/W2.log $dir/W2.xml; sync" "$run" \
  --prepare ":" "$run" --prepare ":" "$run"
python3 - "$dir/rerun.json" <<'PY'
import json, sys
sys.path.insert(0, "bench")
from ratio import ratio
fresh, _, rerun = (r["median"] for r in json.load(open(sys.argv[1]))["results"])
print(f"W2 rerun over the last outputs: {rerun * 1000:.1f} ms, new files {fresh * 1000:.1f} ms: {ratio(rerun, fresh)}")
PY

# W2's outputs: the log and the script (written at the same time), the log
# alone, and none (the trace read only), on all cores, two cores
# (`taskset -c 0,1`) and one thread, beside rg and the floor: the bare
# loop of reads on as many threads, then the same outputs' bytes written
# into new files, at the same time, once the whole trace is read, as
# cobjscan can write them no sooner.
log_bytes=$(stat -c %s "$dir/W2.log")
script_bytes=$(stat -c %s "$dir/W2.xml")
two_cores="taskset -c 0,1"
if ! command -v taskset >/dev/null || [ "$cores" -le 2 ]; then two_cores=""; fi
commands=(--prepare "sync" "${rg_command:-true} $dir/W2.trc > $dir/W2.rg")
for cpus in all two one; do
  case $cpus in
    all) prefix="" threads=$cores ;;
    two) prefix="$two_cores " threads=2 ;;
    one) prefix="COBJSCAN_THREADS=1 " threads=1 ;;
  esac
  for outputs in both log none; do
    case $outputs in
      both) flags="-l $dir/W2.log -s $dir/W2.xml"
        writes="--write $log_bytes $dir/W2.floor.log --write $script_bytes $dir/W2.floor.xml" ;;
      log) flags="-l $dir/W2.log" writes="--write $log_bytes $dir/W2.floor.log" ;;
      none) flags="" writes="" ;;
    esac
    ours="$prefix$program $flags $dir/W2.trc"
    floor="$prefix$limit --mode pread --threads $threads $writes $dir/W2.trc > /dev/null"
    if [ $cpus = two ] && [ -z "$two_cores" ]; then ours=true floor=true; fi
    commands+=(--prepare "rm -f $dir/W2.log $dir/W2.xml; sync" "$ours"
      --prepare "rm -f $dir/W2.floor.log $dir/W2.floor.xml; sync" "$floor")
  done
done
bench/in_turn.py --runs "$runs" --export-json "$dir/outputs.json" "${commands[@]}"
python3 - "$dir/outputs.json" "$rg_command" "$two_cores" "$cores" <<'PY'
import json, sys
sys.path.insert(0, "bench")
from ratio import ratio
medians = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
rg, has_rg, has_two, cores = medians[0], sys.argv[2], sys.argv[3], sys.argv[4]
ms = lambda t: f"{t * 1000:7.1f}ms"
print(f"\nW2 by outputs, beside rg ({ms(rg).strip() if has_rg else 'not installed'}) and the floor "
      f"(the bare reads, then the same bytes written):")
columns = [f"{cores} cores", "two cores", "one thread"]
print(f"{'outputs':<8} | " + " | ".join(f"{c:>10} {'floor':>9} {'vs rg':>6} {'vs fl':>6}" for c in columns))
for row, outputs in enumerate(["-l -s", "-l", "none"]):
    cells = []
    for column in range(3):
        ours, floor = medians[1 + 6 * column + 2 * row], medians[2 + 6 * column + 2 * row]
        if column == 1 and not has_two:
            cells.append(f"{'-':>10} {'-':>9} {'-':>6} {'-':>6}")
            continue
        cells.append(f"{ms(ours):>10} {ms(floor)} {ratio(ours, rg, 6) if has_rg else '     -'} {ratio(ours, floor, 6)}")
    print(f"{outputs:<8} | " + " | ".join(cells))
PY

# Memory on the wide traces: 20,000 objects whose connection strings are
# 1,000 to 3,000 '&'s (each five bytes in the script), and 12 objects whose
# names run to 4 to 16 MB (sizes divided by DIVISOR): the peak resident
# memory of `-l -s` on one thread and on 15, and the least address-space
# limit (`ulimit -v`, found by bisection in steps of 100 KiB) under which
# one, two, 15 and 64 threads finish with one thread's bytes; a run still
# going after a minute is stopped and counted as not finishing.
echo
echo "memory, -l -s    | peak 1 thread  15 threads | least ulimit -v: 1 thread, 2, 15, 64 threads"
for name in AMP NAMES; do
  trace=$dir/$name.trc
  run="$program -l $dir/$name.log -s $dir/$name.xml $trace"
  COBJSCAN_THREADS=1 /usr/bin/time -f %M $run 2>"$dir/$name.peak1" >/dev/null
  if ! cmp -s "$dir/$name.log" "$dir/$name.expected.log"; then
    echo "$name: the object log differs from the expected one" >&2
    exit 1
  fi
  cp "$dir/$name.xml" "$dir/$name.want.xml"
  COBJSCAN_THREADS=15 /usr/bin/time -f %M $run 2>"$dir/$name.peak" >/dev/null
  least=()
  for threads in 1 2 15 64; do
    least+=("$(python3 bench/address_space.py --threads "$threads" --want "$dir/$name.log" "$dir/$name.expected.log" \
      --want "$dir/$name.xml" "$dir/$name.want.xml" -- $run)")
  done
  python3 - "$name" "$(stat -c %s "$trace")" "$(tail -1 "$dir/$name.peak1")" "$(tail -1 "$dir/$name.peak")" \
    "${least[@]}" <<'PY'
import sys
name, size, peak1, peak15 = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def mib(least):
    kib, _, rest = least.partition(" ")
    return (f"{int(kib) / 1024:.1f}" if kib != "-" else "-") + (" " + rest if rest else "")
label = {"AMP": "'&' strings", "NAMES": "long names"}[name]
print(f"{label:<11} {size / 1e6:4.0f} MB | {peak1 / 1024:8.1f}MiB {peak15 / 1024:8.1f}MiB | "
      + ", ".join(mib(least) for least in sys.argv[5:]) + " MiB")
PY
done

echo
echo "limit: read_limit, positional reads of 128 KiB and memchr for the marker's rare byte, nothing kept;"
echo "mapped: the same over windows of 4 MiB mapped in turn"

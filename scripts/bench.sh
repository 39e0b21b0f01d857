#!/bin/bash
# Builds with the benchmarks and runs the engine, looping, overdub and undo figures and those
# of the whole program (start-up, CPU beside the floor client, session save and load, peak memory),
# repeated, with a control loop measured in the same run to show how noisy the machine is.
# Prints one table: figure, median, spread (min .. max over the repeats), aim, ratio of the
# median to the aim.
#
#   scripts/bench.sh [repeats]        default 5
#   BENCH_ONLY=cpu scripts/bench.sh [repeats]   the control loop and the CPU figures only
#
# CPU_SECONDS (default 60) is the length of each CPU measurement; the CPU benchmark runs
# `repeats` rounds of idle and playing at 256 and at 64 frames, its window on an Xvfb of its
# own. Without DISPLAY an Xvfb of its own holds the other programs' windows.
set -euo pipefail
cd "$(dirname "$0")/.."
REPEATS=${1:-5}
ONLY=${BENCH_ONLY:-}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD/..}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVESKO_BENCH=ON >/dev/null
if [ "$ONLY" = cpu ]; then
  cmake --build build-bench -j2 --target vesko_bench_cpu vesko_bench_floor >/dev/null
else
  cmake --build build-bench -j2 --target vesko_bench_engine vesko_bench_looping \
    vesko_bench_startup vesko_bench_cpu vesko_bench_floor vesko_bench_memory vesko_bench_session \
    vesko_bench_save >/dev/null
fi
B=build-bench/bench
OUT=$(mktemp -d)
XVFB=
cleanup() {
  [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null
  rm -rf "$OUT"
}
trap cleanup EXIT
CPU_SECONDS=${CPU_SECONDS:-60}
export JACK_NO_START_SERVER=1
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$OUT/display" 2>/dev/null &
  XVFB=$!
  for _ in $(seq 50); do [ -s "$OUT/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$OUT/display")"
fi

# Control: a fixed arithmetic loop, timed; its spread is the machine's own noise.
control() {
  python3 - <<'EOF'
import time
t = time.process_time()
x = 0
for i in range(2000000):
    x += i * i
print("%.3f" % ((time.process_time() - t) * 1000))
EOF
}

# The engine's worst periods are measured at the priority a real-time server gives its
# process thread, when this machine grants it; otherwise without.
RT=()
chrt -f 70 true 2>/dev/null && RT=(chrt -f 70)

for r in $(seq "$REPEATS"); do
  control >>"$OUT/control"
  [ "$ONLY" = cpu ] && continue
  for p in 64 128 256; do
    "$B/vesko_bench_engine" --period=$p --benchmark_repetitions=5 2>/dev/null |
      sed -n 's/.*median \([0-9.]*\)%.*/\1/p' >>"$OUT/engine_$p"
  done
  # The capture ring written against not written, the same busy engine, in one run.
  "$B/vesko_bench_engine" --ring 2>/dev/null |
    sed -n "s/^capture ring's own share, CPU median on - median off: \([-0-9.]*\)%.*/\1/p" >>"$OUT/ring"
  # Link joined, clock out sending and clock in following against none of them, in one
  # run, inside a private network namespace: the session's packets stay on this machine.
  bash scripts/netns.sh "$B/vesko_bench_engine" --sync 2>/dev/null |
    sed -n "s/^Link, clock out and clock in together, CPU median on - median off: \([-0-9.]*\)%.*/\1/p" >>"$OUT/sync"
  "$B/vesko_bench_looping" period 20000 2>/dev/null |
    sed -n 's/^period, 8 playing + 1 recording + metronome, CPU: share.*median \([0-9.]*\)%.*/\1/p' >>"$OUT/looping"
  # Eight clips overdubbing against the same eight playing, in one run.
  "$B/vesko_bench_looping" overdub 20000 2>/dev/null |
    sed -n "s/^overdubbing's own share .*CPU \([-0-9.]*\)%.*/\1/p" >>"$OUT/overdub"
  # Undo and redo of a 5-minute loop: their periods against the ordinary ones of the run.
  "${RT[@]}" "$B/vesko_bench_looping" undo 5 300 200 2>/dev/null >"$OUT/undo.txt" || true
  sed -n "s/^undo or redo's own share, CPU .*: \([-0-9.]*\)%.*/\1/p" "$OUT/undo.txt" >>"$OUT/undo_share"
  sed -n 's/^undo, periods with an undo or redo, CPU: share.*max \([0-9.]*\)%.*/\1/p' "$OUT/undo.txt" >>"$OUT/undo_worst"
  sed -n 's/^undo, ordinary periods, CPU: share.*max \([0-9.]*\)%.*/\1/p' "$OUT/undo.txt" >>"$OUT/undo_ordinary_worst"
  # At real time: the interface writes the lent buffers to disk as fast as it really does.
  "${RT[@]}" "$B/vesko_bench_looping" save 80 30 1 2>/dev/null >"$OUT/save.txt"
  sed -n 's/^save, CPU: share.*max \([0-9.]*\)%.*/\1/p' "$OUT/save.txt" >>"$OUT/save_worst"
  # As many periods, saving nothing: what the machine adds by itself.
  periods=$(sed -n 's/^save of .* save buffers, \([0-9]*\) periods.*/\1/p' "$OUT/save.txt")
  "${RT[@]}" "$B/vesko_bench_looping" save-control 80 30 1 "${periods:-20000}" 2>/dev/null |
    sed -n 's/^save control, CPU: share.*max \([0-9.]*\)%.*/\1/p' >>"$OUT/save_control_worst"
  "$B/vesko_bench_startup" --repeats=5 2>/dev/null |
    sed -n 's/^startup, .*median \([0-9.]*\) s.*/\1/p' >>"$OUT/startup" || true
  "$B/vesko_bench_memory" 2>/dev/null >"$OUT/memory.txt" || true
  sed -n 's/^memory, empty session: peak \([0-9.]*\) MB.*/\1/p' "$OUT/memory.txt" >>"$OUT/mem_empty"
  sed -n 's/^memory, [0-9]* clips x [0-9]* s: peak \([0-9.]*\) MB.*/\1/p' "$OUT/memory.txt" >>"$OUT/mem_full"
  sed -n 's/^memory, peak above .*: \([0-9.]*\) .*/\1/p' "$OUT/memory.txt" >>"$OUT/mem_ratio"
done
# The CPU figures: Vesko beside the floor, idle and playing, at 256 and 64 frames, in
# rounds of their own (the rows come with their medians and spreads).
"$B/vesko_bench_cpu" --rounds="$REPEATS" --seconds="$CPU_SECONDS" 2>"$OUT/cpu.err" >"$OUT/cpu.txt" ||
  { echo "vesko_bench_cpu failed:" >&2; tail -n 20 "$OUT/cpu.err" >&2; }
cp "$OUT/cpu.txt" build-bench/bench-cpu-last.txt
if [ "$ONLY" != cpu ]; then
# Session save and load: the repeats run inside, each against its tool in the same repeat;
# the row gets the ratio's min, max and median, so it shows them.
"$B/vesko_bench_session" 80 30 "$REPEATS" 2>/dev/null >"$OUT/session.txt" || true
# The whole program's save, asked for by a session manager and answered once written.
"$B/vesko_bench_save" --repeats="$REPEATS" 2>/dev/null >"$OUT/save_whole.txt" || true
sed -n "s/^save, whole program, .*ratio median [0-9.]*  min \([0-9.]*\)  max \([0-9.]*\).*/\1\n\2/p" \
  "$OUT/save_whole.txt" >"$OUT/save_whole"
sed -n "s/^save, whole program, .*ratio median \([0-9.]*\) .*/\1/p" "$OUT/save_whole.txt" >>"$OUT/save_whole"
for what in save load; do
  sed -n "s/^session $what, .*ratio median [0-9.]*  min \([0-9.]*\)  max \([0-9.]*\).*/\1\n\2/p" \
    "$OUT/session.txt" >"$OUT/session_$what"
  sed -n "s/^session $what, .*ratio median \([0-9.]*\) .*/\1/p" "$OUT/session.txt" >>"$OUT/session_$what"
done
# One long recording (30 minutes of audio at 50x real time) and its control run.
"${RT[@]}" "$B/vesko_bench_looping" record 30 50 2>/dev/null |
  sed -n 's/^recording, CPU: share.*max \([0-9.]*\)%.*/\1/p' >>"$OUT/record_worst" || true
"${RT[@]}" "$B/vesko_bench_looping" control 30 50 2>/dev/null |
  sed -n 's/^control, nothing recording, CPU: share.*max \([0-9.]*\)%.*/\1/p' >>"$OUT/control_worst" || true
fi

row() { # name file aim unit
  python3 - "$@" <<'EOF'
import sys, statistics
name, path, aim, unit = sys.argv[1:5]
try:
    v = [float(x) for x in open(path) if x.strip()]
except OSError:
    v = []
if not v:
    print("%-52s %10s %20s %8s %7s" % (name, "-", "-", aim, "-")); sys.exit()
m = statistics.median(v)
ratio = "%.2f" % (m / float(aim)) if aim != "-" else "-"
shown = aim + unit if aim != "-" else "-"
print("%-52s %9.3f%s %9.3f .. %-8.3f %8s %7s" % (name, m, unit, min(v), max(v), shown, ratio))
EOF
}
printf "%-52s %10s %20s %8s %7s\n" figure median "spread (min .. max)" aim ratio
row "control loop, CPU ms (machine noise)" "$OUT/control" - ""
if [ "$ONLY" = cpu ]; then
  sed -n '/^figure /,$p' "$OUT/cpu.txt" | tail -n +2
  exit 0
fi
for p in 64 128 256; do row "engine period $p frames, 0 clips, % of period" "$OUT/engine_$p" - "%"; done
row "capture ring on - off, % of 64-frame period" "$OUT/ring" 0.1 "%"
row "Link + clock out + clock in on - off, % of period" "$OUT/sync" 0.3 "%"
row "period 64, 8 play + 1 rec + metronome, % of period" "$OUT/looping" 1 "%"
row "period 64, 8 overdubbing - 8 playing, % of period" "$OUT/overdub" 1.5 "%"
row "undo/redo, 5-min loop: median - ordinary median, %" "$OUT/undo_share" - "%"
row "undo/redo of a 5-min loop, worst, % of period" "$OUT/undo_worst" - "%"
row "undo run's ordinary periods, worst, % of period" "$OUT/undo_ordinary_worst" - "%"
row "worst period, save 80 x 30 s, % of 64-frame period" "$OUT/save_worst" 10 "%"
row "worst period, its control (as many periods, no save), %" "$OUT/save_control_worst" - "%"
row "worst period, 30-min recording, % of 64-frame period" "$OUT/record_worst" 10 "%"
row "worst period, control run, % of 64-frame period" "$OUT/control_worst" - "%"
row "start-up to window shown, s" "$OUT/startup" 0.3 "s"
sed -n '/^figure /,$p' "$OUT/cpu.txt" | tail -n +2
row "session save 80 x 30 s, disk writer / dd conv=fsync" "$OUT/session_save" 1.3 "x"
row "session save 80 x 30 s, whole program / dd" "$OUT/save_whole" 1.3 "x"
row "session load 80 x 30 s 44.1k->48k / sndfile-resample" "$OUT/session_load" 1.2 "x"
row "peak memory, empty session, MB" "$OUT/mem_empty" - ""
row "peak memory, 80 x 30 s session, MB" "$OUT/mem_full" - ""
row "peak above empty / audio bytes held" "$OUT/mem_ratio" - "x"

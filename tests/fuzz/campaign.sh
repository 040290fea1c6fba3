#!/bin/sh
# campaign.sh BUILD_DIR SECONDS JOBS: a fuzzing campaign on JOBS cores for
# SECONDS. Each libFuzzer target (BUILD_DIR/tests/fuzz/fuzz_*) gets one core,
# the script-call fuzzer the others. A worker that stops on a fault starts
# again (the call fuzzer with the next seed) until the time is up or it has
# stopped three times. At the end: calls per second, runs, and every fault
# with its trace or input.
set -u
build=$1
seconds=$2
jobs=$3
bin=$build/tests/fuzz
out=$build/campaign
rm -rf "$out"
mkdir -p "$out/corpus" "$out/faults"
source_dir=$(cd "$(dirname "$0")" && pwd)
"$build/velmora" --module "$build/libvelmora.so" "$source_dir/seeds.lua" "$out/seeds" >/dev/null

now() { date +%s; }
end=$(($(now) + seconds))

# One libFuzzer target, restarted after each fault.
parser_worker() {
  name=$1
  mkdir -p "$out/corpus/$name" "$out/seeds/$name"
  round=0
  while [ $(($(now))) -lt $end ] && [ $round -lt 3 ]; do
    left=$((end - $(now)))
    "$bin/fuzz_$name" -max_total_time=$left -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$out/faults/$name-" "$out/corpus/$name" "$out/seeds/$name" \
      >"$out/$name.$round.log" 2>&1
    round=$((round + 1))
  done
}

# The call fuzzer on one core: seeds base, base + 1000, ...
call_worker() {
  seed=$1
  faults=0
  # Every fourth core renders beside the calls (the seed keeps its remainder).
  render=""
  [ $((seed % 4)) -eq 0 ] && render=--render-thread
  while [ $(($(now))) -lt $end ] && [ $faults -lt 3 ]; do
    left=$((end - $(now)))
    # Scripts of 400 to 1600 steps: longer ones reach deeper states.
    "$bin/velmora_callfuzz" $render --seed "$seed" --steps $((400 * (1 + seed % 4))) --calls 1000000000000 --seconds "$left" \
      --trace "$out/faults/callfuzz-$seed.lua" >"$out/callfuzz-$seed.log" 2>&1 || faults=$((faults + 1))
    seed=$((seed + 1000))
  done
}

parsers=$(cd "$bin" && ls fuzz_* 2>/dev/null | sed 's/^fuzz_//')
n=0
for p in $parsers; do
  parser_worker "$p" &
  n=$((n + 1))
done
callers=$((jobs - n))
[ $callers -lt 1 ] && callers=1
i=1
while [ $i -le $callers ]; do
  call_worker $i &
  i=$((i + 1))
done
echo "fuzzing for $seconds s: $n parser targets, $callers call fuzzers"
wait

status=0
awk -v t="$seconds" '/^velmora_callfuzz: seed/ { calls += $4; runs += $7 }
  END { printf "script calls: %d in %d runs, %.0f calls/s\n", calls, runs, (t > 0 ? calls / t : 0) }' "$out"/callfuzz-*.log
for p in $parsers; do
  cat "$out/$p".*.log | awk -v name="$p" '
    /stat::number_of_executed_units/ { runs += $2 }
    /stat::average_exec_per_sec/ { speed = $2 }
    END { printf "%s: %d inputs, %d per second\n", name, runs, speed }'
done
for f in "$out"/faults/*; do
  [ -e "$f" ] || continue
  status=1
  case $f in
  *.lua)
    seed=$(basename "$f" .lua | sed 's/callfuzz-//')
    echo "FAULT (replay: $build/velmora $f):"
    grep -h -E "FAULT:|ERROR|^SUMMARY|runtime error" "$out/callfuzz-$seed.log" | sed 's/^/    /'
    tail -n 3 "$f" | sed 's/^/    /'
    ;;
  *)
    name=$(basename "$f" | sed 's/-.*//')
    echo "FAULT in fuzz_$name (reproduce: $bin/fuzz_$name $f):"
    grep -h -E "^==[0-9]+==ERROR|^SUMMARY|deadly signal|Timeout|out-of-memory" "$out/$name".*.log | sed 's/^/    /'
    ;;
  esac
done
[ $status -eq 0 ] && echo "no faults"
exit $status

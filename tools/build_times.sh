#!/usr/bin/env bash
# Build-time figures: the cold build of the extension and the C++ tests at
# -j2 without the compiler cache in a fresh folder, the slowest translation
# units from Ninja's log, and the rebuild after touching one .cc of the
# largest module. The machine may be shared with other builds: figures taken
# under load are upper bounds, so `uptime` is printed beside them.
#
#   tools/build_times.sh [python] [build-dir]
#
# BUILD_TIMES_JOBS sets the parallelism (2), BUILD_TIMES_CMAKE_ARGS adds
# configure options (e.g. "-DTESSMAR_UNITY_BUILD=ON -DTESSMAR_UNITY_BATCH=8")
# and BUILD_TIMES_TARGETS narrows the build to some targets (all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
py=${1:-$root/.venv/bin/python}
dir=${2:-$root/build/times}
jobs=${BUILD_TIMES_JOBS:-2}
read -r -a cmake_args <<<"${BUILD_TIMES_CMAKE_ARGS:-}"
read -r -a targets <<<"${BUILD_TIMES_TARGETS:-}"
export CCACHE_DISABLE=1

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { s = b - a; printf "%dm%02ds (%.1f s)", s / 60, s % 60, s }'; }

rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$py" \
  -DTESSMAR_BUILD_TESTS=ON "${cmake_args[@]}" >/dev/null
echo "load before: $(uptime)"
t0=$(now)
ninja -C "$dir" -j "$jobs" "${targets[@]}" >"$dir/cold.log" 2>&1 || { tail -n 40 "$dir/cold.log"; exit 1; }
t1=$(now)
echo "load after:  $(uptime)"
units=$(grep -c '\.o$' <(awk 'NR > 1 { print $4 }' "$dir/.ninja_log") || true)
echo "cold build -j$jobs, no ccache: $(secs "$t0" "$t1"), $units objects"

echo "slowest 20 translation units (s, output):"
# .ninja_log v5: start ms, end ms, mtime, output, hash. Precompiled headers
# are listed too: they are compiled once per target.
awk -F'\t' 'NR > 1 && ($4 ~ /\.o$/ || $4 ~ /\.gch$/) { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' \
  "$dir/.ninja_log" | sort -rn | sed -n 1,20p
awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { s += ($2 - $1) / 1000 } END { printf "sum of compile times: %.0f s\n", s }' \
  "$dir/.ninja_log"

# The largest module by lines of non-test C++; its largest core .cc.
module=$(for d in src/*/; do
  printf '%s %s\n' "$(find "$d" -name '*.cc' ! -name '*_test.cc' ! -name '*_fuzz.cc' -exec cat {} + 2>/dev/null | wc -l)" "$d"
done | sort -rn | head -n 1 | awk '{ print $2 }')
file=$(find "$module" -name '*.cc' ! -name '*_test.cc' ! -name '*_fuzz.cc' -exec wc -l {} + | grep -v ' total$' \
  | sort -rn | head -n 1 | awk '{ print $2 }')
touch "$file"
t0=$(now)
ninja -C "$dir" -j "$jobs" "${targets[@]}" >"$dir/touch.log" 2>&1 || { tail -n 40 "$dir/touch.log"; exit 1; }
t1=$(now)
echo "rebuild after touching $file (module $module): $(secs "$t0" "$t1"), $(grep -c '^\[' "$dir/touch.log") steps"

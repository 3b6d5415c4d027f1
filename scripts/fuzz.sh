#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz) and runs each one
# from its seed corpus: fuzz.sh [seconds per target, default 20] [target...].
# A finding stops the run with the target's report and its crash input.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZAVO_FUZZ=ON -DZAVO_PROGRAM=OFF -DZAVO_BENCH=OFF
fi
cmake --build build-fuzz -j "$(nproc)"
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" _fuzz.cpp)"); done
fi
for t in "${targets[@]}"; do
  # New inputs go to a scratch folder; the seeds in the repository stay as they are.
  work=$(mktemp -d)
  echo "fuzz: $t for ${seconds}s"
  mkdir -p build-fuzz/findings
  "build-fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$t-" "$work" "tests/fuzz/corpus/$t"
  rm -rf "$work"
done

#!/usr/bin/env bash
# clang-tidy with the checked-in .clang-tidy over our sources, from a build's compile database.
#   scripts/tidy.sh [build-dir]               every file of src, tests and bench (default build/tidy, configured here)
#   scripts/tidy.sh --since REV [build-dir]   only the files changed since REV and those that include a changed header
# The fuzz targets are only in a clang fuzz build: they are checked too when build/fuzz
# (scripts/fuzz.sh) has a compile database. TIDY_JOBS sets the parallel runs (default: processors).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
since=
if [[ ${1:-} == --since ]]; then
  since=${2:?--since needs a revision}
  shift 2
fi
build=${1:-build/tidy}
jobs=${TIDY_JOBS:-$(nproc)}
# A compile database of single files: the test command builds in unity batches, whose
# database names the batches, not our files. Configuring is enough (no generated file
# we check is made at build time).
if [[ $# -eq 0 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTA_UI_MODE=standin -DCMAKE_UNITY_BUILD=OFF >/dev/null
elif grep -q '/Unity/unity_' "$build/compile_commands.json" 2>/dev/null; then
  echo "$build is a unity build: its compile database names batches, not files; run without a build folder" >&2
  exit 2
fi

# The translation units to check, as anchored patterns for run-clang-tidy.
if [[ -z $since ]]; then
  patterns=("$root/(src|tests|bench|fuzz)/")
else
  mapfile -t changed < <(git diff --name-only "$since" -- src tests bench fuzz | grep -E '\.(cpp|hpp|h)$' || true)
  units=()
  for f in "${changed[@]}"; do
    [[ -f $f ]] || continue
    if [[ $f == *.cpp ]]; then
      units+=("$f")
    else
      # Every file that includes the header by its name, wherever it sits.
      mapfile -t -O "${#units[@]}" units < <(grep -rlE --include='*.cpp' "#include [<\"](.*/)?$(basename "$f")[>\"]" \
        src tests bench fuzz || true)
    fi
  done
  if ((${#units[@]} == 0)); then
    echo "nothing to check since $since"
    exit 0
  fi
  mapfile -t units < <(printf '%s\n' "${units[@]}" | sort -u)
  echo "checking ${#units[@]} files changed since $since or including a changed header"
  patterns=()
  for u in "${units[@]}"; do patterns+=("^$root/${u//./\\.}\$"); done
fi

status=0
run-clang-tidy-14 -p "$build" -quiet -j "$jobs" "${patterns[@]}" || status=1
if [[ -f build/fuzz/compile_commands.json ]]; then
  fuzz_patterns=()
  if [[ -z $since ]]; then
    fuzz_patterns=("$root/fuzz/")
  else
    for p in "${patterns[@]}"; do [[ $p == "^$root/fuzz/"* ]] && fuzz_patterns+=("$p"); done
  fi
  if ((${#fuzz_patterns[@]})); then
    run-clang-tidy-14 -p build/fuzz -quiet -j "$jobs" "${fuzz_patterns[@]}" || status=1
  fi
fi
exit $status

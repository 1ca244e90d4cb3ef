#!/usr/bin/env bash
# The test suites once more under the sanitizers, with the test services running:
#   address  every unit and integration suite (no desktop, no browser, no page build) under
#            AddressSanitizer + UndefinedBehaviorSanitizer
#   thread   the suites of the threaded core (dispatcher, pool, session, runtime,
#            capture loop) under ThreadSanitizer
#   scripts/test-sanitizers.sh [address] [thread]      (both when none is named)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
modes=("$@")
((${#modes[@]})) || modes=(address thread)
jobs=$(nproc)
supp="$root/scripts/sanitizers"

# Warnings are the plain build's gate: GCC reports false positives inside the standard
# library once the code is instrumented. Line tables (-g1) are all the reports' stack
# traces need; unity batches as in the plain build. AddressSanitizer + UBSan builds at -O0:
# with GCC's UBSan checks, -O1 makes that build half again as long, the checks are the
# same, and these suites wait on servers more than they compute. ThreadSanitizer keeps -O1.
configure() {  # build dir, sanitizers, optimization
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 $3" -DCMAKE_C_FLAGS_DEBUG="-g1 $3" \
    -DCMAKE_UNITY_BUILD=ON -DKORVANTA_SANITIZE="$2" -DKORVANTA_BUILD_DESKTOP=OFF -DKORVANTA_BUILD_UI=OFF -DKORVANTA_BUILD_BENCH=OFF -DKORVANTA_WERROR=OFF \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
}

for mode in "${modes[@]}"; do
  start=$SECONDS
  case "$mode" in
    address)
      build=build/asan
      configure "$build" address,undefined -O0
      cmake --build "$build"
      # alloc_dealloc_mismatch=0: Asio's recycling allocator frees with free() what
      # it took with operator new when an io_context shuts down with work queued.
      ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:alloc_dealloc_mismatch=0" \
      LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        scripts/with-services.sh ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$jobs" \
          --repeat until-pass:2
      ;;
    thread)
      build=build/tsan
      configure "$build" thread -O1
      suites=(commands_tests session_tests app_unit_tests capture_unit_tests db_unit_tests db_server_tests)
      cmake --build "$build" --target "${suites[@]}"
      paths=()
      for s in "${suites[@]}"; do paths+=("$(find "$build/tests" -type f -name "$s" -perm -u+x | head -n 1)"); done
      TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
        scripts/with-services.sh bash -c 'rc=0; for t in "$@"; do echo "== $t"; "$t" --gtest_brief=1 || rc=1; done; exit $rc' _ "${paths[@]}"
      ;;
    *) echo "unknown sanitizer mode: $mode" >&2; exit 2 ;;
  esac
  echo "sanitizer step $mode: $((SECONDS - start)) s"
done

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
#   ./test.sh             the normal build, in build-tests/
#   ./test.sh --sanitize  the same tests under AddressSanitizer and UBSan, in build-sanitize/
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir="$here/build-tests"
flags=(-DORVALO_BUILD_TESTS=ON -DORVALO_BUILD_BENCH=ON)
if [ "${1:-}" = "--sanitize" ]; then
    dir="$here/build-sanitize"
    flags=(-DORVALO_BUILD_TESTS=ON -DORVALO_BUILD_BENCH=OFF -DORVALO_SANITIZE=ON
           -DCMAKE_BUILD_TYPE=Debug)
    export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
    export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
source "$here/scripts/setup.sh" "$dir" "${flags[@]}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 300

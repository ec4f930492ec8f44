#!/usr/bin/env bash
# Installs the test needs, builds the release and the sanitizer builds and
# runs every test (unit and end-to-end) against both. The ThreadSanitizer
# build (scripts/build.sh tsan) runs the concurrency tests by hand for now:
#   ctest --test-dir build/tsan -R '^((NetServer|Store[A-Za-z]*|MainLoop|Pop3Mailbox)Test\.|e2e\.test_load)'

set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-test-deps.sh
bash scripts/build.sh release
bash scripts/build.sh asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir build/release --output-on-failure -j2 || status=1
ctest --test-dir build/asan --output-on-failure -j2 || status=1
exit $status

#!/usr/bin/env bash
# Installs the test needs, builds the release and the sanitizer builds and
# runs every test (unit and end-to-end) against both, then the concurrency
# tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-test-deps.sh
bash scripts/build.sh release
bash scripts/build.sh asan
bash scripts/build.sh tsan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir build/release --output-on-failure -j2 || status=1
ctest --test-dir build/asan --output-on-failure -j2 || status=1
# Under ThreadSanitizer only what runs threads against each other: the
# servers, the store under concurrent writers, the main loop, the watcher,
# the delivery's busy guard, and the load tests against the real executable.
tsan_tests='^((NetServer|NetConnection|Pop3Server|Pop3Mailbox|SmtpServer|SmtpStoring|HTTPServer|WebServer|'
tsan_tests+='Store[A-Za-z]*|MainLoop|LoopTimer|FileNotification|IniFileNotify|SettingsWatcherApplication|'
tsan_tests+='DeliveryCycle)Test\.|e2e\.test_load(_sustained)?$)'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j2 -R "$tsan_tests" || status=1
exit $status

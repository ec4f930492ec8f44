#!/usr/bin/env bash
# Installs the test needs and runs three stages:
#  1. the release build: every test (unit and end-to-end);
#  2. the AddressSanitizer + UndefinedBehaviorSanitizer build: every test,
#     and every fuzz target for a few seconds when clang builds them;
#  3. the ThreadSanitizer build: the tests that run threads against each
#     other -- the unit suites of the socket servers and sessions (NetServer,
#     Pop3Server, SmtpServer, HTTPServer, ...), the clients over loopback,
#     the store, the main loop, delivery and the uplink fetch, the settings
#     watcher -- and the end-to-end load, concurrent POP3, watcher and
#     shutdown tests against the ThreadSanitizer-built mailwick. Any report
#     fails the test that caused it (the unit executable exits at the first
#     one; the end-to-end harness fails on any report in mailwick's stderr).
#     On two cores it takes about 4-5 minutes: the build nearly 4, the
#     177 tests about 30 s.
# The stages' times are printed at the end.

set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-test-deps.sh

# The unit suites that start threads, and the end-to-end tests with
# concurrent clients or threads.
tsan_unit='(NetServer|NetConnection|ListenQueue|IdleTimeout|Store[A-Za-z]*|MainLoop|LoopTimer|Pop3Mailbox[A-Za-z]*'
tsan_unit+='|Pop3Server|POP3Client|UplinkFetch|SmtpServer|SmtpStoring|SMTPClient|DeliveryCycle|HTTPServer|WebServer'
tsan_unit+='|AdminSite|FileNotification|IniFileNotify|SettingsWatcherApplication|MainForm|Application|DNSResolver|FolderListingCache)Test'
tsan_tests="^((${tsan_unit}|TClientFixture|TPipeliningFixture)\\.|[A-Za-z]+/DeliveryFaultTest\\."
tsan_tests+='|e2e\.test_(load|load_sustained|pop3_main_path|settings_watcher|shutdown)$)'

status=0
times=()
stage() {  # stage NAME COMMAND...: runs it, notes its time and a failure
  local name=$1 started=$SECONDS
  shift
  "$@" || status=1
  times+=("$name: $((SECONDS - started)) s")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# halt_on_error: the first report ends the process with a failure status
# (without it the status is only set at exit, after the test may have
# failed for another reason); second_deadlock_stack: both stacks of a
# lock-order inversion. Nothing is suppressed.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

stage release bash -c 'bash scripts/build.sh release && ctest --test-dir build/release --output-on-failure -j2'
stage asan bash -c 'bash scripts/build.sh asan && ctest --test-dir build/asan --output-on-failure -j2'
stage tsan bash -c "bash scripts/build.sh tsan && ctest --test-dir build/tsan --output-on-failure -j2 -R '$tsan_tests'"
printf '%s\n' "${times[@]}"
exit $status

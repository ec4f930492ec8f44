#!/usr/bin/env bash
# Builds a release, installs it into its own program folder (where mail and
# settings live, out of reach of rebuilds and git clean) and runs it there in
# the foreground. MAILWICK_HOME chooses another program folder.
set -euo pipefail
cd "$(dirname "$0")/.."
home="${MAILWICK_HOME:-$HOME/Mailwick}"
need=()
for tool in cmake ninja g++; do command -v "$tool" >/dev/null || need+=("$tool"); done
if ((${#need[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends cmake ninja-build g++
fi
# The same optimisation as the tested release build, so what runs is what CI compiled.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAILWICK_TESTS=OFF >/dev/null
cmake --build build/run --target mailwick
mkdir -p "$home"
install -m 0755 build/run/mailwick "$home/mailwick.new"
mv -f "$home/mailwick.new" "$home/mailwick"
echo "Mailwick runs from $home; admin site http://127.0.0.1:5689/ ; Ctrl-C stops it."
exec "$home/mailwick"

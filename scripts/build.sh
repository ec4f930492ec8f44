#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh release|asan
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-release}" in
  release) cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
           cmake --build build/release ;;
  asan)    # clang when there is one: it brings libFuzzer, so this build also runs the fuzz targets.
           compiler=$(command -v clang++ || command -v g++)
           if [ -f build/asan/CMakeCache.txt ] &&
              ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$compiler\$" build/asan/CMakeCache.txt; then
             rm -rf build/asan  # configured for another compiler
           fi
           cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMAILWICK_SANITIZE=ON \
                 -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
           cmake --build build/asan ;;
  *) echo "usage: $0 release|asan" >&2; exit 2 ;;
esac

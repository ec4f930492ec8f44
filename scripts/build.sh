#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh release|asan|tsan
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-release}" in
  release) cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
           cmake --build build/release ;;
  asan)    # clang when it can link sanitizers and libFuzzer (their runtimes come in
           # libclang-rt-14-dev): this build then also runs the fuzz targets.
           compiler=$(command -v g++)
           probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
           if command -v clang++ >/dev/null &&
              echo "$probe" | clang++ -x c++ -fsanitize=address,undefined,fuzzer -o /dev/null - 2>/dev/null; then
             compiler=$(command -v clang++)
           fi
           if [ -f build/asan/CMakeCache.txt ] &&
              ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$compiler\$" build/asan/CMakeCache.txt; then
             rm -rf build/asan  # configured for another compiler
           fi
           cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMAILWICK_SANITIZE=ON \
                 -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
           cmake --build build/asan ;;
  tsan)    # ThreadSanitizer for the concurrency tests (test-all.sh runs a selection).
           cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAILWICK_TSAN=ON \
                 -DMAILWICK_FUZZ=OFF -DCMAKE_CXX_COMPILER="$(command -v g++)" >/dev/null
           cmake --build build/tsan ;;
  *) echo "usage: $0 release|asan|tsan" >&2; exit 2 ;;
esac

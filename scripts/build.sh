#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh release|asan
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-release}" in
  release) cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
           cmake --build build/release ;;
  asan)    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMAILWICK_SANITIZE=ON >/dev/null
           cmake --build build/asan ;;
  *) echo "usage: $0 release|asan" >&2; exit 2 ;;
esac

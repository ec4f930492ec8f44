#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Safe to run again: packages already present are not fetched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
  python3 iproute2 util-linux procps
  swaks curl fetchmail dnsmasq-base dovecot-core dovecot-pop3d postfix
  chromium libcap2-bin
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

# The machine's Node.js may come from elsewhere with npm inside it; Debian's
# nodejs and npm are wanted only when there is no npm at all.
command -v npm >/dev/null || missing+=(nodejs npm)

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  # Test peers are started by the tests themselves, never as system services.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
  fi
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's Chromium through playwright-core, pinned by
# the lockfile; npm ci is quick when node_modules already matches it.
npm ci --prefix "$(dirname "$0")/../tests/e2e/browser" --no-audit --no-fund --loglevel=error

#!/usr/bin/env bash
# Installs everything the project needs to build, run and test on Debian 12.
# Idempotent and quiet when all is there; run as root (or with sudo available).
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential
  chromium
  clang
  cmake
  curl
  file
  libbenchmark-dev
  libboost1.81-dev
  libclang-rt-14-dev
  libfmt-dev
  libgmock-dev
  libgtest-dev
  libpaho-mqtt-dev
  libpaho-mqttpp-dev
  libserialport-dev
  libsimdjson-dev
  libsqlite3-dev
  libssl-dev
  libyaml-cpp-dev
  librsvg2-bin
  mosquitto
  ninja-build
  nlohmann-json3-dev
  openssl
  pkg-config
  python3
  qt6-base-dev
  socat
  sqlite3
  strace
  systemd
  wrk
  xvfb
  zlib1g-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# One query for all of them: a second run of the scripts should not wait for the package database.
# dpkg-query exits 1 when any of them is not installed, which is exactly the machine that needs the
# install: its status must not end the script.
installed=" $({ dpkg-query -W -f='${Package}:${Status}\n' "${DEBIAN_PACKAGES[@]}" 2>/dev/null || true; } |
  sed -n 's/:install ok installed$//p' | tr '\n' ' ') "
missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  if [[ "$installed" != *" $p "* ]]; then missing+=("$p"); fi
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # The package starts a broker on port 1883; tests start their own brokers.
  if [[ " ${missing[*]} " == *" mosquitto "* ]]; then
    $SUDO bash scripts/stop_packaged_broker.sh
  fi
fi

# A Node.js older than the lock needs (one installed by hand, or from another source than Debian's)
# fails later in ways that do not say why; say it here, with the version found.
node_needed=$(sed -n 's/.*"node": *">= *\([0-9][0-9]*\).*/\1/p' package.json)
node_found=$(node --version)
node_major=${node_found#v}
node_major=${node_major%%.*}
if [ -n "$node_needed" ] && [ "$node_major" -lt "$node_needed" ]; then
  echo "setup: found Node.js $node_found at $(command -v node); the locked packages need Node.js $node_needed or newer" \
    "(Debian 12's nodejs package is 18)" >&2
  exit 1
fi

# Front-end packages (Leaflet, its rotation plug-in, the icon artwork, the browser test driver).
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi

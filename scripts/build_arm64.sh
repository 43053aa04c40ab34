#!/usr/bin/env bash
# Cross-builds the program for 64-bit Arm Debian (a Raspberry Pi on Raspberry Pi OS) on this x86_64
# Debian 12 machine into build-arm64/ (or $BUILD_DIR), runs the arm64 tests under user-mode
# emulation (qemu-aarch64-static; no binfmt registration) and makes the arm64 Debian package:
#
#   bash scripts/build_arm64.sh             install what is missing, build, test, package
#   TESTS=0 bash scripts/build_arm64.sh     without the tests
#
# The package lands in $BUILD_DIR/tarvelo_<version>_arm64.deb, with the layout, service unit and
# configuration of the x86_64 package. It has no desktop window: Qt 6's development package cannot be
# installed for two architectures side by side, and a Pi in a field runs the service. Browser tests
# are left to the x86_64 build (the same page files); the end-to-end service test runs the arm64
# program and demo receiver under the emulator.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-arm64}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The host's tools and the page's npm packages, as for the x86_64 build.
bash scripts/setup.sh

# Only development packages that multiarch installs beside the host's (Multi-Arch: same). Those of
# yaml-cpp and simdjson are for one architecture at a time and would replace the host's, which the
# x86_64 build needs: the arm64 build takes their headers from the host's package and links the
# arm64 run-time libraries (cmake/arm64-packages).
ARM64_PACKAGES=(
  crossbuild-essential-arm64
  qemu-user-static
  libboost1.81-dev:arm64
  libfmt-dev:arm64
  libgmock-dev:arm64
  libgtest-dev:arm64
  libpaho-mqtt-dev:arm64
  libpaho-mqttpp-dev:arm64
  libserialport-dev:arm64
  libsqlite3-dev:arm64
  libsimdjson14:arm64
  libssl-dev:arm64
  libyaml-cpp0.7:arm64
  zlib1g-dev:arm64
  # The host's, for the headers named above.
  libsimdjson-dev
  libyaml-cpp-dev
)

host_arch=$(dpkg --print-architecture)
new_arch=""
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "build_arm64: adding the arm64 architecture to dpkg"
  $SUDO dpkg --add-architecture arm64
  new_arch=yes
fi
# One query for all of them, as in setup.sh: a package not installed is what the install is for, so
# dpkg-query's status must not end the script. A host package is asked for by its plain name (an
# architecture-independent one answers "all").
installed=" $({ dpkg-query -W -f='${Package}:${Architecture}:${Status}\n' "${ARM64_PACKAGES[@]}" 2>/dev/null || true; } |
  sed -n 's/:install ok installed$//p' | sed "s/:all\$/:$host_arch/" | tr '\n' ' ') "
missing=()
for p in "${ARM64_PACKAGES[@]}"; do
  key=$p
  if [[ "$p" != *:* ]]; then key="$p:$host_arch"; fi
  if [[ "$installed" != *" $key "* ]]; then missing+=("$p"); fi
done
if [ "${#missing[@]}" -gt 0 ] || [ -n "$new_arch" ]; then
  echo "build_arm64: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

echo "== arm64 build"
# g++ 12 for arm64 also warns of a mismatched delete inside Boost.Asio's coroutine frames, whose
# operator new and delete are a matching pair of the frame's own: it stays a warning there.
BUILD_DIR="$BUILD_DIR" bash scripts/build.sh -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DTARVELO_BUILD_GUI=OFF -DTARVELO_BUILD_BENCH=OFF -DTARVELO_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=-Wno-error=maybe-uninitialized -Wno-error=mismatched-new-delete"
qemu-aarch64-static "$BUILD_DIR/app/TARVELO_V2" --version

if [ "${TESTS:-1}" != 0 ]; then
  echo "== arm64 tests under qemu-aarch64-static"
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j"${TEST_JOBS:-8}" --timeout 600 -LE browser \
    >"$BUILD_DIR/ctest.log" 2>&1 || {
    cat "$BUILD_DIR/ctest.log"
    exit 1
  }
  tail -n 4 "$BUILD_DIR/ctest.log"
fi

echo "== arm64 Debian package"
rm -f "$BUILD_DIR"/tarvelo_*_arm64.deb
(cd "$BUILD_DIR" && cpack -G DEB >cpack.log) || {
  cat "$BUILD_DIR/cpack.log"
  exit 1
}
deb=$(ls "$BUILD_DIR"/tarvelo_*_arm64.deb)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$arch" = arm64 ] || {
  echo "build_arm64: $deb says Architecture: $arch" >&2
  exit 1
}
# The packaged command as installed, run by the emulator: through its link, finding its files
# beside the real executable.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
version=$(qemu-aarch64-static "$unpacked/usr/bin/tarvelo" --version)
[ "$version" = "TARVELO_V2 $(cat version.txt)" ] || {
  echo "build_arm64: the packaged program says '$version'" >&2
  exit 1
}
echo "build_arm64: $deb ($version)"
dpkg-deb -f "$deb" Package Version Architecture Depends

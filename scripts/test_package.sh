#!/usr/bin/env bash
# The Debian package as a user installs it: `cpack -G DEB` makes it from the build directory, it
# installs with dpkg, its systemd unit passes `systemd-analyze verify` without a single complaint, and
# the installed command prints its help and serves /metrics. The package is removed again at the end
# (its example configuration with it). Needs root (or sudo) and a completed build in $BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  $SUDO dpkg --purge tarvelo >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

echo "== the Debian package"
cmake --build "$BUILD_DIR" --target TARVELO_V2 tarvelo_web_files icons >/dev/null
(cd "$BUILD_DIR" && cpack -G DEB -B "$work" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/tarvelo_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libfmt libyaml-cpp libserialport libpaho-mqttpp libqt6widgets6 libsqlite3; do
  [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/lib/tarvelo/TARVELO_V2 ./usr/lib/tarvelo/version.txt ./usr/lib/tarvelo/static/icon1.ico \
  ./usr/lib/tarvelo/page/main.js ./usr/lib/tarvelo/static/vendor/world-atlas/land-50m.json \
  ./usr/lib/systemd/system/tarvelo.service; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
grep -q '^-rw------- .* ./etc/tarvelo/sources.yaml$' <<<"$contents" || fail "the example configuration is not mode 600"
grep -q ' ./usr/bin/tarvelo -> ../lib/tarvelo/TARVELO_V2$' <<<"$contents" || fail "/usr/bin/tarvelo is not the link"

$SUDO dpkg -i "$deb" >/dev/null
# Read whole before grep: `grep -q` stops at the first match and, under pipefail, the writer's
# broken pipe would count as a failure.
conffiles=$(dpkg-query -W -f='${Conffiles}\n' tarvelo)
grep -q /etc/tarvelo/sources.yaml <<<"$conffiles" || fail "the configuration is no conffile"

echo "== the systemd unit"
verify=$(systemd-analyze verify /usr/lib/systemd/system/tarvelo.service 2>&1) || fail "verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify complains: $verify"

echo "== the installed command"
help=$(cd "$work" && /usr/bin/tarvelo --no-gui)
grep -q -- '--start-sources' <<<"$help" || fail "the installed help text lacks --start-sources: $help"
# The service's way of running: a configuration file, no window, sources at once; files found beside
# the real executable although it is started through the link.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf -- '- filepath: %s\n' "$work/feed.txt" >"$work/sources.yaml"
printf '#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00\n' >"$work/feed.txt"
(cd "$work" && HOME="$work" exec /usr/bin/tarvelo --no-gui --start-sources sources.yaml --port "$port") \
  >"$work/server.log" 2>&1 &
server=$!
metrics=""
for _ in $(seq 1 150); do
  metrics=$(curl -fsS "http://127.0.0.1:$port/metrics" 2>/dev/null || true)
  grep -q '^tarvelo_objects{system="adsb"} 1$' <<<"$metrics" && break
  sleep 0.2
done
grep -q '^tarvelo_objects{system="adsb"} 1$' <<<"$metrics" ||
  { cat "$work/server.log"; fail "/metrics of the installed program: $metrics"; }
page=$(curl -fsS "http://127.0.0.1:$port/") || fail "the installed program answers no map page"
grep -q 'src="/page/main.js"' <<<"$page" || fail "the installed program serves no map page: $page"
# The page's modules come from the installed page folder; the menu is one of them.
entry=$(curl -fsS "http://127.0.0.1:$port/page/main.js") || fail "the installed program serves no page entry"
grep -q HamburgerMenuShell <<<"$entry" || fail "the installed page entry does not import the menu"
curl -fsS -o /dev/null "http://127.0.0.1:$port/page/HamburgerMenuShell.js" ||
  fail "the installed program serves no page module"
kill "$server"
wait "$server" || fail "the installed program did not end cleanly: $(cat "$work/server.log")"
server=""
echo "package test: passed"

#!/usr/bin/env bash
# Walks a new user's first minutes on a bare Debian 12 machine: in one fresh root the README's first
# command (scripts/run.sh) until the map answers on its port with objects from the demo receiver,
# twice (first contact, then with everything installed and built); in a second fresh root the README's
# test command (scripts/test.sh), which must pass whole. Prints the seconds each took.
#
#   bash scripts/check_fresh_machine.sh [run|test|all|arm64]     (default all; run as root)
#
# arm64 (not part of all): scripts/build_arm64.sh in a fresh root, which must install what it needs,
# cross-build, pass the arm64 tests under qemu and make the arm64 package.
#
# The bare root (debootstrap --variant=minbase bookworm) is made once and kept as a tarball in
# $TARVELO_FRESH_CACHE (default /var/cache/tarvelo-fresh-machine), outside the checkout; the roots
# themselves live under $TARVELO_FRESH_WORK (default /var/tmp) and are removed again. What goes into a
# root is the committed tree (git archive HEAD), as a new user's clone would have it.
set -euo pipefail
cd "$(dirname "$0")/.."

WHAT=${1:-all}
CACHE=${TARVELO_FRESH_CACHE:-/var/cache/tarvelo-fresh-machine}
WORK_PARENT=${TARVELO_FRESH_WORK:-/var/tmp}
MIRROR=${TARVELO_FRESH_MIRROR:-http://deb.debian.org/debian}
SECURITY_MIRROR=${TARVELO_FRESH_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
MAP_PORT=8001
DEMO_PORT=2000
# First contact installs every package and builds the program; the test command builds three times.
RUN_TIMEOUT=${TARVELO_FRESH_RUN_TIMEOUT:-1800}
TEST_TIMEOUT=${TARVELO_FRESH_TEST_TIMEOUT:-3600}

fail() {
  echo "fresh-machine check: $*" >&2
  exit 1
}

case "$WHAT" in
  run | test | all | arm64) ;;
  *) fail "unknown step '$WHAT' (run, test, all or arm64)" ;;
esac

# It never passes silently: what it cannot do is a failure, said in one line.
[ "$(id -u)" -eq 0 ] || fail "needs root (it makes a Debian root with debootstrap and mounts into it)"
command -v debootstrap >/dev/null 2>&1 || fail "needs debootstrap (apt-get install debootstrap)"
command -v curl >/dev/null 2>&1 || fail "needs curl to ask the map whether it answers"
git rev-parse --verify -q HEAD >/dev/null || fail "needs a git checkout with a commit to copy"
probe=$(mktemp -d "$WORK_PARENT/tarvelo-mount-probe.XXXXXX")
if ! mount --bind "$probe" "$probe" 2>/dev/null; then
  rmdir "$probe"
  fail "has no right to mount here (mount --bind failed); it needs a root that may mount"
fi
umount "$probe"
rmdir "$probe"
for port in "$MAP_PORT" "$DEMO_PORT"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    fail "port $port is in use on this machine; the program in the fresh root needs it"
  fi
done

WORK=$(mktemp -d "$WORK_PARENT/tarvelo-fresh.XXXXXX")
ROOTS=()
PIDS=()

# Every exit path ends here: the processes it started (by pid, then whatever still runs inside one of
# its roots), the mounts, the roots.
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  set +e
  local pid root
  for pid in "${PIDS[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for root in "${ROOTS[@]}"; do stop_processes_in "$root"; done
  for root in "${ROOTS[@]}"; do unmount_root "$root"; done
  # Only remove what no mount covers any more, so a failed unmount never deletes a host's /dev.
  if ! grep -q " $WORK" /proc/self/mounts; then
    rm -rf "$WORK"
  else
    echo "fresh-machine check: mounts under $WORK remain; left in place" >&2
    status=1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

stop_processes_in() {
  local root=$1 signal pid link
  for signal in TERM KILL; do
    for link in /proc/[0-9]*/root; do
      pid=${link#/proc/}
      pid=${pid%/root}
      if [ "$(readlink "$link" 2>/dev/null)" = "$root" ]; then kill -"$signal" "$pid" 2>/dev/null || true; fi
    done
    if [ "$signal" = TERM ]; then sleep 2; fi
  done
}

unmount_root() {
  local root=$1 target
  # Deepest first; /dev was bound recursively and is detached as a whole.
  for target in "$root/dev" "$root/sys" "$root/proc" "$root"; do
    if mountpoint -q "$target"; then
      umount -R "$target" 2>/dev/null || umount -R -l "$target" 2>/dev/null || true
    fi
  done
}

TARBALL="$CACHE/bookworm-minbase.tar"
make_bare_root_tarball() {
  local tarball=$TARBALL
  if [ ! -s "$tarball" ]; then
    echo "== making a bare Debian 12 root (debootstrap minbase; kept in $CACHE for later runs)"
    mkdir -p "$CACHE"
    local fresh="$WORK/debootstrap"
    ROOTS+=("$fresh")
    debootstrap --variant=minbase bookworm "$fresh" "$MIRROR" >"$WORK/debootstrap.log" 2>&1 ||
      {
        tail -n 20 "$WORK/debootstrap.log" >&2
        fail "debootstrap failed"
      }
    unmount_root "$fresh"
    tar -C "$fresh" -cf "$tarball.part" .
    mv "$tarball.part" "$tarball"
    rm -rf "$fresh"
  fi
}

# A root as a user's freshly installed Debian 12 would be: its own mount point, an /etc/hosts that
# names localhost, the updates and security suites in its package sources, /proc, /sys and /dev.
make_root() {
  local root=$1 tarball=$2
  mkdir -p "$root"
  tar -C "$root" -xf "$tarball"
  ROOTS+=("$root")
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  cat >"$root/etc/apt/sources.list" <<EOF
deb $MIRROR bookworm main
deb $MIRROR bookworm-updates main
deb $SECURITY_MIRROR bookworm-security main
EOF
  mkdir -p "$root/root/tarvelo"
  git archive HEAD | tar -x -C "$root/root/tarvelo"
}

# A user's machine needs none of this. Where this machine reaches the registries through a proxy or
# its own certificate authority, the root gets the same: the proxy variables and the host's CA bundle.
ROOT_ENV=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  if [ -n "${!name:-}" ]; then ROOT_ENV+=("$name=${!name}"); fi
done
host_ca_bundle() {
  local root=$1
  if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
    cp "$NODE_EXTRA_CA_CERTS" "$root/etc/host-ca-bundle.crt"
    echo "NODE_EXTRA_CA_CERTS=/etc/host-ca-bundle.crt"
  fi
}

# Starts COMMAND in ROOT as a process group of its own, output to LOG; its pid in STARTED.
STARTED=
start_in_root() {
  local root=$1 log=$2
  shift 2
  local env=("${ROOT_ENV[@]}")
  local ca
  ca=$(host_ca_bundle "$root")
  [ -n "$ca" ] && env+=("$ca")
  setsid env -i "${env[@]}" chroot "$root" /bin/bash -c 'cd /root/tarvelo && exec "$@"' bash "$@" \
    >"$log" 2>&1 </dev/null &
  STARTED=$!
  PIDS+=("$STARTED")
}

# Seconds until the map answers and /api/aircraft lists at least one object.
time_first_command() {
  local root=$1 label=$2
  local log="$WORK/run-$label.log"
  local start=$SECONDS pid
  start_in_root "$root" "$log" bash scripts/run.sh
  pid=$STARTED
  while :; do
    if ! kill -0 "$pid" 2>/dev/null; then
      tail -n 40 "$log" >&2
      fail "the first command ended before the map answered ($label run, after $((SECONDS - start)) s)"
    fi
    if [ $((SECONDS - start)) -gt "$RUN_TIMEOUT" ]; then
      tail -n 40 "$log" >&2
      fail "the map did not answer within $RUN_TIMEOUT s ($label run)"
    fi
    local answer
    answer=$(curl -fsS --max-time 5 "http://127.0.0.1:$MAP_PORT/api/aircraft" 2>/dev/null || true)
    if [ -n "$answer" ] && objects_listed "$answer"; then break; fi
    sleep 1
  done
  local took=$((SECONDS - start))
  curl -fsS --max-time 5 -o /dev/null "http://127.0.0.1:$MAP_PORT/" ||
    fail "the map lists objects but its page does not answer ($label run)"
  # Ctrl-C, as the README says, stops the program and the demo receiver.
  kill -INT -- "-$pid" 2>/dev/null || true
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 20 ]; do
    sleep 1
    waited=$((waited + 1))
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
  stop_processes_in "$root"
  echo "fresh-machine check: $label run of 'bash scripts/run.sh': the map answered with objects after $took s"
}

objects_listed() {
  # The listing is a JSON object or array of objects; one object shows as a "unique_id" member.
  [[ "$1" == *'"unique_id"'* ]]
}

# Runs `bash SCRIPT` in the root until it ends; fails with the log's end when it fails or takes
# longer than $TEST_TIMEOUT, prints the last SHOWN lines of the log when it passes.
run_script_in_root() {
  local root=$1 script=$2 shown=$3
  local log
  log="$WORK/$(basename "$script" .sh).log"
  local start=$SECONDS pid status=0
  start_in_root "$root" "$log" bash "$script"
  pid=$STARTED
  local waited=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -gt "$TEST_TIMEOUT" ]; then
      tail -n 60 "$log" >&2
      fail "'bash $script' did not end within $TEST_TIMEOUT s"
    fi
    sleep 5
    waited=$((waited + 5))
  done
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log" >&2
    fail "'bash $script' failed with status $status in a fresh root after $((SECONDS - start)) s"
  fi
  tail -n "$shown" "$log"
  echo "fresh-machine check: 'bash $script' passed in a fresh root after $((SECONDS - start)) s"
}

make_bare_root_tarball
if [ "$WHAT" = arm64 ]; then
  echo "== the arm64 build in a fresh Debian 12 root"
  make_root "$WORK/arm64-root" "$TARBALL"
  run_script_in_root "$WORK/arm64-root" scripts/build_arm64.sh 8
fi
if [ "$WHAT" = run ] || [ "$WHAT" = all ]; then
  echo "== the README's first command in a fresh Debian 12 root"
  make_root "$WORK/run-root" "$TARBALL"
  time_first_command "$WORK/run-root" first
  time_first_command "$WORK/run-root" second
  unmount_root "$WORK/run-root"
fi
if [ "$WHAT" = test ] || [ "$WHAT" = all ]; then
  echo "== the README's test command in a second fresh Debian 12 root"
  make_root "$WORK/test-root" "$TARBALL"
  run_script_in_root "$WORK/test-root" scripts/test.sh 4
fi

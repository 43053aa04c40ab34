#!/usr/bin/env bash
# Two real brokers on 127.0.0.1: one started the way the package's init script starts it (in the
# background, its pid in a pid file), one the user started by hand. Stopping the packaged broker must
# end the first and leave the second serving. Run where systemd is not PID 1, as in the package's
# init-script case; skipped (status 77) under systemd, where only the unit is touched.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/stop_packaged_broker.sh"
if [ -d /run/systemd/system ]; then
  echo "systemd runs here: the init-script case cannot be shown"
  exit 77
fi

dir=$(mktemp -d /tmp/tarvelo-broker-test-XXXXXX)
user_pid=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  # Only the processes this test started.
  if [ -f "$dir/packaged.pid" ]; then kill "$(cat "$dir/packaged.pid")" 2>/dev/null || true; fi
  if [ -n "$user_pid" ]; then kill "$user_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
broker_config() {
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$1" > "$2"
}
listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
wait_until() {
  for _ in $(seq 100); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
# shellcheck disable=SC2317  # called through wait_until
not() { ! "$@"; }
# Running, not merely waiting to be reaped by whoever adopted it.
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ "$state" != Z* ]]
}

packaged_port=$(free_port)
user_port=$(free_port)
broker_config "$packaged_port" "$dir/packaged.conf"
broker_config "$user_port" "$dir/user.conf"

start-stop-daemon --start --quiet --background --make-pidfile --pidfile "$dir/packaged.pid" \
  --exec /usr/sbin/mosquitto -- -c "$dir/packaged.conf"
mosquitto -c "$dir/user.conf" >/dev/null 2>&1 &
user_pid=$!
wait_until listening "$packaged_port" || { echo "the packaged broker did not start"; exit 1; }
wait_until listening "$user_port" || { echo "the user's broker did not start"; exit 1; }
packaged_pid=$(cat "$dir/packaged.pid")

PIDFILE="$dir/packaged.pid" bash "$script"

status=0
if ! wait_until not alive "$packaged_pid"; then
  echo "FAIL: the packaged broker (pid $packaged_pid) still runs"
  status=1
fi
if [ -f "$dir/packaged.pid" ]; then
  echo "FAIL: the pid file was left behind"
  status=1
fi
if ! alive "$user_pid" || ! listening "$user_port"; then
  echo "FAIL: the user's broker (pid $user_pid) was stopped too"
  status=1
fi
wait_until not listening "$packaged_port" || { echo "FAIL: port $packaged_port still answers"; status=1; }

# A stale pid file naming a process that is not the broker stops nothing.
sleep 300 &
other=$!
echo "$other" > "$dir/stale.pid"
PIDFILE="$dir/stale.pid" bash "$script"
if ! alive "$other"; then
  echo "FAIL: a process named by a stale pid file was stopped"
  status=1
fi
kill "$other" 2>/dev/null || true
if ! alive "$user_pid"; then
  echo "FAIL: the user's broker was stopped by the second run"
  status=1
fi

[ "$status" -eq 0 ] && echo "only the packaged broker was stopped"
exit "$status"

#!/usr/bin/env bash
# Stops the MQTT broker that installing the mosquitto package started (under systemd it also stays off
# at boot). Only that service: a broker the user runs by hand (to feed the map, say) goes on running.
# Run as root. PIDFILE names the init script's pid file (default: the package's own).
set -euo pipefail
PIDFILE=${PIDFILE:-/run/mosquitto/mosquitto.pid}

if [ -d /run/systemd/system ]; then
  systemctl disable --now mosquitto.service >/dev/null 2>&1 || true
  exit 0
fi
# Without systemd the package's init script starts the broker in the background and records its pid.
if [ -f "$PIDFILE" ]; then
  # Only the process of that pid file, and only if it is the broker (a stale file may name another).
  start-stop-daemon --stop --quiet --oknodo --retry 10 --pidfile "$PIDFILE" --exec /usr/sbin/mosquitto
  rm -f "$PIDFILE"
fi

#!/usr/bin/env bash
# The service unit's sandbox: systemd's own rating of it stays at 3.0 or below ("OK"), while the unit
# still grants what the service needs to work: serial ports through dialout, IPv4 and IPv6 sockets
# for receivers, brokers and the map, its state directory as the one writable place, and a limit of
# open files that systemd sets (the system-call filter refuses the program's own setrlimit).
# systemd-analyze comes with the setup's packages; without it the test fails, it does not skip.
set -euo pipefail
unit="$(cd "$(dirname "$0")/../.." && pwd)/packaging/tarvelo.service"
fail() {
  echo "service unit: $*" >&2
  exit 1
}
command -v systemd-analyze >/dev/null 2>&1 ||
  fail "systemd-analyze is missing (Debian package systemd, installed by scripts/setup.sh)"

# The threshold is given in tenths: 30 is an exposure of 3.0.
report=$(systemd-analyze security --offline=yes --threshold=30 --no-pager "$unit" 2>&1) ||
  fail "exposure above 3.0 or the unit does not parse:
$report"
level=$(sed -n 's/.*Overall exposure level for tarvelo.service: \([0-9.]*\).*/\1/p' <<<"$report")
[ -n "$level" ] || fail "no overall exposure level in the report:
$report"
awk -v l="$level" 'BEGIN { exit !(l <= 3.0) }' || fail "exposure $level is above 3.0"
echo "exposure level: $level"

# One property as systemd reads it: the last assignment wins, an empty one resets the list.
property() {
  awk -F= -v key="$1" '
    $1 == key { v = (v == "" || $2 == "" ? $2 : v " " $2); if ($2 == "") v = "" }
    END { print v }' "$unit"
}
expect() {
  local key=$1 want=$2 got
  got=$(property "$key")
  [[ " $got " == *" $want "* ]] || fail "$key is '$got', the service needs '$want' in it"
}
expect SupplementaryGroups dialout
expect DevicePolicy closed
for dev in char-ttyUSB char-ttyACM char-ttyAMA char-ttyS; do expect DeviceAllow "$dev"; done
for family in AF_INET AF_INET6; do expect RestrictAddressFamilies "$family"; done
expect StateDirectory tarvelo
expect WorkingDirectory /var/lib/tarvelo
[ "$(property PrivateNetwork)" != yes ] || fail "PrivateNetwork=yes cuts the service off its receivers"
[ "$(property PrivateDevices)" != yes ] || fail "PrivateDevices=yes hides the serial ports"
[ "$(property ProtectSystem)" = strict ] || fail "ProtectSystem is not strict"
[ -n "$(property LimitNOFILE)" ] || fail "no LimitNOFILE: the filtered setrlimit leaves the service at 1,024 files"
echo "service unit: passed"

#!/usr/bin/env bash
# The program does its service's work inside the unit's sandbox: fed by the demo receiver over TCP,
# recording every line, answering the map page and the API, then stopped with SIGTERM, it makes only
# system calls that the unit's filter lets through (@system-service without @privileged and
# @resources, as systemd expands them), opens only sockets of the families the unit allows, writes
# files only in its state directory (here a temporary one, also its working directory, home and
# STATE_DIRECTORY, as in the unit), maps no memory writable and executable, and reads of /proc only
# its own files. Without systemd as PID 1 the unit itself cannot be started here, so the program
# runs under strace and its calls are checked against the unit's rules.
# Needs TARVELO_BIN and DEMO_RECEIVER_BIN; systemd-analyze and strace come with the setup.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
unit="$root/packaging/tarvelo.service"
fail() {
  echo "sandbox calls: $*" >&2
  exit 1
}
for tool in systemd-analyze strace curl; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (installed by scripts/setup.sh)"
done
[ -x "${TARVELO_BIN:-}" ] || fail "TARVELO_BIN does not name the program"
[ -x "${DEMO_RECEIVER_BIN:-}" ] || fail "DEMO_RECEIVER_BIN does not name the demo receiver"

work=$(mktemp -d /tmp/tarvelo-sandbox-XXXXXX)
demo=""
tracer=""
program=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  # Only the processes this test started: the program, the strace that runs it, the receiver.
  if [ -n "$program" ]; then kill -KILL "$program" 2>/dev/null || true; fi
  if [ -n "$tracer" ]; then kill -KILL "$tracer" 2>/dev/null || true; fi
  if [ -n "$demo" ]; then kill "$demo" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The unit's filter lines, as systemd reads them: the allowed set, then what is taken away.
filter_lines=$(sed -n 's/^SystemCallFilter=//p' "$unit")
[ -n "$filter_lines" ] || fail "the unit has no SystemCallFilter"
families=$(sed -n 's/^RestrictAddressFamilies=//p' "$unit")
[ -n "$families" ] || fail "the unit has no RestrictAddressFamilies"

# A group's system calls, with the groups it names expanded.
expand() {
  local name=$1 entry
  systemd-analyze syscall-filter --no-pager "$name" | sed -n '2,$s/^ *//p' | grep -v '^#' |
    while read -r entry; do
      if [[ "$entry" == @* ]]; then expand "$entry"; elif [ -n "$entry" ]; then echo "$entry"; fi
    done
}
allowed="$work/allowed.txt"
denied="$work/denied.txt"
: >"$allowed"
: >"$denied"
while read -r line; do
  target=$allowed
  if [[ "$line" == ~* ]]; then
    target=$denied
    line=${line#\~}
  fi
  for item in $line; do
    if [[ "$item" == @* ]]; then expand "$item" >>"$target"; else echo "$item" >>"$target"; fi
  done
done <<<"$filter_lines"
sort -u -o "$allowed" "$allowed"
sort -u -o "$denied" "$denied"
[ "$(wc -l <"$allowed")" -gt 100 ] || fail "the allowed set did not expand: $(head -c 300 "$allowed")"
grep -qx setrlimit "$denied" || fail "the denied set did not expand: $(head -c 300 "$denied")"

# The receiver and the program. The unit sets the open-file limit itself (soft and hard alike).
(exec "$DEMO_RECEIVER_BIN" --port 0 --seed 3 >"$work/demo.log" 2>&1) &
demo=$!
demo_port=""
for _ in $(seq 1 100); do
  demo_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/demo.log")
  [ -n "$demo_port" ] && break
  sleep 0.1
done
[ -n "$demo_port" ] || fail "the demo receiver did not listen: $(cat "$work/demo.log")"
printf -- '- ip: 127.0.0.1\n  port: %s\n' "$demo_port" >"$work/sources.yaml"
# Below the ephemeral range, where no outgoing connection takes the port before the program binds it.
port=$(python3 -c '
import random, socket
for _ in range(200):
    p = random.randrange(20000, 32000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p))
        print(p)
        break
    except OSError:
        pass
    finally:
        s.close()
')
hard=$(ulimit -Hn)
(cd "$work" && HOME="$work" STATE_DIRECTORY="$work" exec prlimit --nofile="$hard:$hard" strace -f -qq -o "$work/calls.txt" \
  "$TARVELO_BIN" --no-gui --start-sources --record "$work/lines.txt" "$work/sources.yaml" \
  --port "$port") >"$work/program.log" 2>&1 &
tracer=$!
# The program is strace's child; it is the one stopped, as systemd stops the service. (Read from
# /proc: a bare Debian has no pgrep.)
children_of() {
  local file stat state ppid
  for file in /proc/[0-9]*/stat; do
    stat=$(<"$file") 2>/dev/null || continue
    # The name in parentheses may hold spaces; the parent's id follows the state after it.
    read -r state ppid _ <<<"${stat##*) }"
    if [ "$ppid" = "$1" ] && [ -n "$state" ]; then
      file=${file#/proc/}
      echo "${file%/stat}"
    fi
  done
}
for _ in $(seq 1 100); do
  program=$(children_of "$tracer")
  [ -n "$program" ] && break
  sleep 0.1
done
[ -n "$program" ] || fail "strace started no program: $(cat "$work/program.log")"
program_pid=$program
objects=""
for _ in $(seq 1 300); do
  objects=$(curl -fsS "http://127.0.0.1:$port/api/aircraft" 2>/dev/null || true)
  [[ "$objects" == *'"unique_id"'* ]] && break
  sleep 0.1
done
[[ "$objects" == *'"unique_id"'* ]] || fail "the program lists no objects: $(tail -c 2000 "$work/program.log")"
# Read whole before grep: `grep -q` stops at the first match, and under pipefail the writer's broken
# pipe would count as a failure.
page=$(curl -fsS "http://127.0.0.1:$port/") || fail "no answer on /"
grep -q 'src="/page/main.js"' <<<"$page" || fail "no map page: $page"
metrics=$(curl -fsS "http://127.0.0.1:$port/metrics") || fail "no answer on /metrics"
grep -q '^tarvelo_lines_received_total' <<<"$metrics" || fail "no lines received: $metrics"
kill -TERM "$program"
wait "$tracer" || fail "the program did not end cleanly: $(tail -c 2000 "$work/program.log")"
tracer=""
program=""
# The recorder writes whole blocks; what is left goes out when the program ends.
[ -s "$work/lines.txt" ] || fail "nothing recorded"

# Every system call made, by name (strace's lines: PID NAME(ARGS ...).
sed -En 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$work/calls.txt" | sort -u >"$work/made.txt"
[ "$(wc -l <"$work/made.txt")" -gt 20 ] || fail "strace saw almost nothing: $(head -c 500 "$work/calls.txt")"
refused=$(comm -23 "$work/made.txt" "$allowed" | tr '\n' ' ')
[ -z "$refused" ] || fail "system calls outside @system-service: $refused"
refused=$(comm -12 "$work/made.txt" "$denied" | tr '\n' ' ')
[ -z "$refused" ] || fail "system calls the unit takes away: $refused"

# Sockets of the allowed families only.
while read -r family; do
  [[ " $families " == *" $family "* ]] || fail "a socket of family $family, which the unit refuses"
done < <(sed -En 's/^[0-9]+ +socket\((AF_[A-Z0-9]+),.*/\1/p' "$work/calls.txt" | sort -u)

# Files written only in the state directory (ProtectSystem=strict leaves nothing else writable).
outside=$(grep -E '^[0-9]+ +open(at)?\(.*O_(WRONLY|RDWR|CREAT)' "$work/calls.txt" |
  grep -Ev '= -1 ' | sed -En 's/^[0-9]+ +open[a-z]*\([^"]*"([^"]*)".*/\1/p' |
  grep -v "^$work/" | grep -Ev '^/dev/(null|tty|pts/)' || true)
[ -z "$outside" ] || fail "files written outside the state directory: $outside"
# No memory both writable and executable (MemoryDenyWriteExecute refuses such mappings).
wx=$(grep -E '^[0-9]+ +(mmap|mprotect|pkey_mprotect)\(.*PROT_WRITE\|PROT_EXEC' "$work/calls.txt" | grep -Ev '= -1 ' | head -3 || true)
[ -z "$wx" ] || fail "writable and executable memory, which the unit refuses: $wx"

# Of /proc only the process's own files (ProcSubset=pid hides the rest, ProtectProc other processes).
foreign=$(sed -En 's/^([0-9]+) +open[a-z]*\([^"]*"(\/proc\/[^"]*)".*/\1 \2/p' "$work/calls.txt" |
  awk -v pid="$program_pid" '{ own = "^/proc/(self|thread-self|" $1 "|" pid ")(/|$)"; if ($2 !~ own) print $2 }' |
  sort -u)
[ -z "$foreign" ] || fail "files of /proc that the unit hides: $foreign"
echo "sandbox calls: $(wc -l <"$work/made.txt") distinct system calls, all allowed; passed"

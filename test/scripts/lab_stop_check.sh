#!/usr/bin/env bash
# Checks that scripts/lab stops with everything it started. Run it as root inside private
# namespaces (the lab binds /dev/log and loopback ports), e.g.
#   JOBS=3 /work/tools/isolated bash test/scripts/lab_stop_check.sh
# It is not part of scripts/test: each case runs the lab with a (partly) new build.
# CASES selects cases, e.g. CASES="build-sigterm:TERM:build".
#
# The lab is started in the background from this script, as a script user would start it,
# so it inherits SIGINT ignored. Each case stops it with SIGINT or SIGTERM, once while the
# client runs (after the control channel is up) and once during the build, then looks for
# anything left: a process whose working directory is inside this tree (the lab runs its
# peers and the build there) or whose command line names a lab directory. While the client
# runs it also checks what the lab keeps in its output folder: the client's syslog lines
# only, never a datagram of another program, and the service's Bearer key masked.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LAB_SCRIPT=${LAB_SCRIPT:-$ROOT/scripts/lab}
OUT=$(mktemp -d /tmp/lab-stop-check.XXXXXX)
cd / # nothing of this script runs inside the tree
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

leftovers() {
  local p pid cwd cmd
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    cwd=$(readlink "$p/cwd" 2>/dev/null) || continue
    cmd=$(tr '\0\n' '  ' <"$p/cmdline" 2>/dev/null) || continue
    case "$cwd" in
      "$ROOT" | "$ROOT"/*) ;;
      *) case "$cmd" in *vantrel-lab.*) ;; *) continue ;; esac ;;
    esac
    echo "$pid $cmd"
  done
}

wait_for() { # text, file, seconds
  local i
  for i in $(seq $(($3 * 10))); do
    grep -qF -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

build_running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = ninja ] || continue
    [ "$(readlink "$p/cwd" 2>/dev/null)" = "$ROOT/build/release" ] && return 0
  done
  return 1
}

# case name, signal, phase (client|build)
run_case() {
  local name=$1 sig=$2 phase=$3 log="$OUT/$1.txt" pid status i events="" syslog="" kept=""
  echo "== $name"
  if [ -n "$(leftovers)" ]; then fail "$name: processes of this tree run before the case"; leftovers; return; fi
  [ "$phase" = build ] && touch "$ROOT/src/common/DURedEzo_Log.h" # most objects include it
  bash "$LAB_SCRIPT" >"$log" 2>&1 &
  pid=$!
  if [ "$phase" = build ]; then
    for i in $(seq 600); do build_running && break; sleep 0.1; done
    build_running || { fail "$name: the build did not start"; }
  else
    wait_for 'lab: client starting' "$log" 600 || fail "$name: the client did not start"
    events=$(sed -n 's/^lab: service events in //p' "$log")
    syslog=$(sed -n 's/^lab: client syslog in //p' "$log")
    wait_for '"ev":"upgrade"' "$events" 180 || fail "$name: the client did not connect"
    /usr/bin/python3 -c 'import socket;s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM);s.sendto(b"<14>Jan  1 00:00:00 other: foreign-program-line", "/dev/log")'
    sleep 1
  fi
  kill "-$sig" "$pid"
  for i in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$name: the lab still runs 30 s after SIG$sig"
    kill -KILL "$pid"
  fi
  wait "$pid"
  status=$?
  [ "$status" = "$((128 + $(kill -l "$sig")))" ] || fail "$name: exit status $status after SIG$sig"
  grep -q '^lab: stopped$' "$log" || fail "$name: no 'lab: stopped' line"
  sleep 0.5
  if [ -n "$(leftovers)" ]; then fail "$name: left running:"; leftovers; leftovers | awk '{print $1}' | xargs -r kill -KILL; fi
  if [ "$phase" = client ]; then
    grep -q '^\[client \] ' "$syslog" || fail "$name: no client line kept"
    grep -q 'foreign-program-line' "$syslog" && fail "$name: another program's syslog line was kept"
    grep -q 'wskey-0123456789' "$log" "$events" && fail "$name: the service's Bearer key was shown"
    grep -q 'Bearer wske\*\*\*' "$events" || fail "$name: the masked Authorization header is missing"
    grep -q '^\[status  \] .*channel up' "$log" || fail "$name: no status line with the channel up"
  fi
  kept=$(sed -n 's/^lab: the output stays in //p' "$log")
  case "$kept" in /tmp/vantrel-lab-output.*) rm -rf "$kept" ;; esac
}

for entry in ${CASES:-client-sigint:INT:client client-sigterm:TERM:client build-sigterm:TERM:build build-sigint:INT:build}; do
  IFS=: read -r name sig phase <<<"$entry"
  run_case "$name" "$sig" "$phase"
done

if [ "$failures" = 0 ]; then
  echo "lab stop check: all cases passed"
  rm -rf "$OUT"
else
  echo "lab stop check: $failures failure(s); lab output in $OUT"
fi
[ "$failures" = 0 ]

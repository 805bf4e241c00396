#!/usr/bin/env bash
# Runs scripts/lab, the README's first command, as a user does (started in the background,
# so it inherits SIGINT ignored) and checks it whole. Each case stops the lab with SIGINT or
# SIGTERM at one moment:
#   client  the lab builds with its own build step, starts its stand-ins and the client;
#           the control channel comes up, and two recorded segments reach the service, are
#           saved, and the client takes their acknowledgements, judged by the client's own
#           record (lab_acks.py: its file sender's send of each returned 0, and the file has
#           gone from its RAM and storage trees), never by the service's word that it will
#           acknowledge; the lab's output folder holds the client's syslog lines only (never
#           a datagram of another program) and the service's Bearer key masked; then the
#           stop.
#   build   the stop comes while ninja builds (a header that most objects include is
#           touched first, so that the build has work).
# After each stop: the lab's exit status names the signal, it says "lab: stopped", and
# nothing it started is left: no process, no work folder, no /dev/log.
#
# The check enters namespaces of its own (it needs root): a network namespace, so that the
# lab's fixed ports on 127.0.0.0/8 and the client's listener on 0.0.0.0 are its own; a
# mount namespace with a /dev of its own, where the lab binds /dev/log; a PID namespace, in
# which every process but this script's own is the lab's, so that what a stop leaves is
# seen without a guess, and nothing outlives the check (the namespace ends with it). So it
# runs beside other tests and other labs on the machine.
#
# CTest runs the case client-sigint (label e2e) once the lab's tree is built (scripts/lab
# --build), so that the lab's own build step finds nothing left to do. By hand, every case
# (the build cases rebuild part of build/release):
#   JOBS=3 bash test/scripts/lab_check.sh
#   CASES="build-sigterm:TERM:build" bash test/scripts/lab_check.sh
# A failure prints the end of the lab's output, of the client's syslog and of the service's
# events, and keeps them in a folder it names.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LAB_SCRIPT=${LAB_SCRIPT:-$ROOT/scripts/lab}
# Bounds for a loaded machine (not time goals): the build and the stand-ins' start, the
# control channel, the first two segments acknowledged, the stop. Together they stay below
# the CTest timeout, so that a miss prints the lab's output.
START_SECONDS=${START_SECONDS:-780}
CHANNEL_SECONDS=180
SEGMENT_SECONDS=180
STOP_SECONDS=30

if [ "${LAB_CHECK_NAMESPACES:-}" != entered ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "lab check: needs root (it runs the lab in namespaces of its own)"
    exit 1
  fi
  # This script becomes the namespace's first process; when unshare ends (a CTest timeout
  # kills it), the kernel ends everything in the namespace.
  LAB_CHECK_NAMESPACES=entered exec unshare --mount --net --pid --fork --mount-proc --kill-child=SIGKILL \
    bash "$0" "$@"
fi

# A new network namespace has its loopback interface down; the lab listens on 127.0.0.1-3.
/usr/bin/python3 -c '
import fcntl, socket, struct
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sh", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sh22x", b"lo", 0))[:18])[1]
fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sh22x", b"lo", flags | IFF_UP))' || {
  echo "lab check: the namespace's loopback interface cannot be brought up"
  exit 1
}

# A /dev of its own: a small tmpfs with a link to every entry of the machine's /dev but
# "log" (the machine's /dev stays reachable below it as .machine-dev).
own_dev() {
  local stage entry
  stage=$(mktemp -d /tmp/lab-check-dev.XXXXXX) || return 1
  mount -t tmpfs -o mode=0755,size=1m lab-check-dev "$stage" &&
    mkdir "$stage/.machine-dev" && mount --rbind /dev "$stage/.machine-dev" || return 1
  for entry in /dev/* /dev/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    entry=${entry#/dev/}
    [ "$entry" = log ] || ln -s ".machine-dev/$entry" "$stage/$entry" || return 1
  done
  mount --move "$stage" /dev && rmdir "$stage"
}
own_dev || { echo "lab check: no /dev of its own"; exit 1; }

OUT=$(mktemp -d /tmp/lab-check.XXXXXX)
cd / # nothing of this script runs inside the tree
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every process of this namespace but this script (its first) and this listing's own shell.
leftovers() {
  local self=$BASHPID p pid stat
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    [ "$pid" = 1 ] || [ "$pid" = "$self" ] && continue
    { stat=$(<"$p/stat"); } 2>/dev/null || continue
    stat=${stat##*) }
    [ "${stat%% *}" = Z ] && continue # ended, not yet reaped
    echo "$pid $(tr '\0\n' '  ' <"$p/cmdline" 2>/dev/null)"
  done
}

lab_running() { # the lab started by run_case ($pid): not ended, or ended and not yet waited for
  local stat
  { stat=$(<"/proc/$pid/stat"); } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Waits (bounded) until the command succeeds; gives up at once when the lab has ended.
wait_for() { # seconds, command...
  local seconds=$1 i
  shift
  for i in $(seq $((seconds * 10))); do
    "$@" && return 0
    lab_running || break
    sleep 0.1
  done
  "$@"
}

# Waits (bounded) for a step of the lab and says when it came; a miss fails the case with
# what happened instead.
reached() { # what, seconds, command...
  local what=$1 seconds=$2
  shift 2
  if wait_for "$seconds" "$@"; then
    echo "lab check: $what after $SECONDS s"
    return 0
  fi
  if lab_running; then fail "$name: not within $seconds s: $what"; else fail "$name: the lab ended before: $what"; fi
  return 1
}

has_line() { grep -qE -- "$1" "$2" 2>/dev/null; } # extended regex, file

# Waits (bounded) until the client has taken the acknowledgements of two recorded
# segments that the service received and saved (lab_acks.py says how that is judged), and
# says which; a miss fails the case. It gives up at once when the lab has ended.
two_segments_taken() { # events file, client syslog, the lab's work folder
  local taken
  if taken=$(/usr/bin/python3 "$ROOT/test/scripts/lab_acks.py" --count 2 --wait "$SEGMENT_SECONDS" --while-pid "$pid" \
    "$1" "${1%/*}/received" "$2" "$3/ram" "$3/storage"); then
    echo "lab check: the client took the acknowledgements of two recorded segments after $SECONDS s:" $taken
    return 0
  fi
  if lab_running; then
    fail "$name: not within $SEGMENT_SECONDS s: the client takes the acknowledgements of two recorded segments (taken: ${taken:-none})"
  else
    fail "$name: the lab ended before the client took the acknowledgements of two recorded segments"
  fi
  return 1
}

lab_work_folder() { # the lab's work folder, named on its processes' command lines
  grep -aoh '/tmp/vantrel-lab\.[A-Za-z0-9]*' /proc/[0-9]*/cmdline 2>/dev/null | head -n 1
}

build_running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = ninja ] || continue
    [ "$(readlink "$p/cwd" 2>/dev/null)" = "$ROOT/build/release" ] && return 0
  done
  return 1
}

show_output() { # lab log, client syslog, service events
  echo "--- the lab's output, last 80 lines ($1)"
  tail -n 80 "$1"
  if [ -f "$2" ]; then echo "--- the client's syslog, last 60 lines ($2)"; tail -n 60 "$2"; fi
  if [ -f "$3" ]; then echo "--- the service's events, last 30 lines cut to 300 characters ($3)"; tail -n 30 "$3" | cut -c 1-300; fi
  echo "---"
}

# case name, signal, phase (client|build)
run_case() {
  local name=$1 sig=$2 phase=$3 log="$OUT/$1.txt" pid status events="" syslog="" kept="" work="" before=$failures i
  echo "== $name"
  if [ -n "$(leftovers)" ]; then fail "$name: processes run before the case"; leftovers; return; fi
  [ "$phase" = build ] && touch "$ROOT/src/common/DURedEzo_Log.h" # most objects include it
  bash "$LAB_SCRIPT" >"$log" 2>&1 &
  pid=$!
  SECONDS=0
  if [ "$phase" = build ]; then
    reached "the build runs" 120 build_running
  elif reached "the client starts (the build included)" "$START_SECONDS" has_line '^lab: client starting' "$log"; then
    events=$(sed -n 's/^lab: service events in //p' "$log")
    syslog=$(sed -n 's/^lab: client syslog in //p' "$log")
    work=$(lab_work_folder)
    [ -n "$work" ] || fail "$name: no process names the lab's work folder"
    /usr/bin/python3 -c 'import socket;s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM);s.sendto(b"<14>Jan  1 00:00:00 other: foreign-program-line", "/dev/log")'
    reached "the control channel is up" "$CHANNEL_SECONDS" has_line '"ev":"upgrade"' "$events" &&
      two_segments_taken "$events" "$syslog" "$work" &&
      reached "a status line shows the channel up, recording on and a segment delivered" 30 \
        has_line '^\[status  \] .*channel up \| recording on \| delivered [1-9][0-9]* segments' "$log"
  fi
  if lab_running; then
    kill "-$sig" "$pid"
    for i in $(seq $((STOP_SECONDS * 10))); do
      lab_running || break
      sleep 0.1
    done
    if lab_running; then
      fail "$name: the lab still runs $STOP_SECONDS s after SIG$sig"
      kill -KILL "$pid"
    fi
    wait "$pid"
    status=$?
    [ "$status" = "$((128 + $(kill -l "$sig")))" ] || fail "$name: exit status $status after SIG$sig"
  else
    wait "$pid"
    status=$?
    [ "$failures" != "$before" ] || fail "$name: the lab ended by itself before the stop"
    echo "lab check: the lab ended by itself with exit status $status"
  fi
  has_line '^lab: stopped$' "$log" || fail "$name: no 'lab: stopped' line"
  # What the lab started ends with its groups: it waited for them.
  if [ -n "$(leftovers)" ]; then
    fail "$name: left running:"
    leftovers
    leftovers | awk '{print $1}' | xargs -r kill -KILL
  fi
  if [ -n "$work" ] && [ -e "$work" ]; then fail "$name: the work folder $work is left"; fi
  [ -e /dev/log ] && { fail "$name: /dev/log is left"; rm -f /dev/log; }
  if [ "$phase" = client ] && [ -n "$syslog" ]; then
    has_line '^\[client \] ' "$syslog" || fail "$name: no client line kept"
    has_line 'foreign-program-line' "$syslog" && fail "$name: another program's syslog line was kept"
    has_line 'wskey-0123456789' "$log" || has_line 'wskey-0123456789' "$events" && fail "$name: the service's Bearer key was shown"
    has_line 'Bearer wske\*\*\*' "$events" || fail "$name: the masked Authorization header is missing"
  fi
  kept=$(sed -n 's/^lab: the output stays in //p' "$log")
  if [ "$failures" != "$before" ]; then
    show_output "$log" "$syslog" "$events"
    case "$kept" in /tmp/vantrel-lab-output.*) mv "$kept" "$OUT/$name-output" ;; esac
  else
    case "$kept" in /tmp/vantrel-lab-output.*) rm -rf "$kept" ;; esac
  fi
}

for entry in ${CASES:-client-sigint:INT:client client-sigterm:TERM:client build-sigterm:TERM:build build-sigint:INT:build}; do
  IFS=: read -r name sig phase <<<"$entry"
  run_case "$name" "$sig" "$phase"
done

if [ "$failures" = 0 ]; then
  echo "lab check: all cases passed"
  rm -rf "$OUT"
else
  echo "lab check: $failures failure(s); the lab's output in $OUT"
fi
[ "$failures" = 0 ]

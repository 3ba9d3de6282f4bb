#!/usr/bin/env bash
# scripts/run and what listens on the sandbox's port: something else is refused and left alone, a
# sandbox of this checkout is used and left running, and with nothing there it starts its own and
# stops it again. The program itself gets a display that does not exist, so it ends at once. Binds
# 127.0.0.1:8787: run it in a network namespace of its own (scripts/suites/run). First, without a
# session runtime folder, scripts/run finds a running instance by its lock where the program keeps
# it then (below the user's cache folder).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache \
  XDG_STATE_HOME=$tmp/state XDG_RUNTIME_DIR=$tmp/runtime DISPLAY=:7734
mkdir -m 700 "$XDG_RUNTIME_DIR"
helper=
trap '[ -z "$helper" ] || kill "$helper" 2>/dev/null; rm -rf "$tmp"' EXIT
passed=0 failed=0
check() { # condition-status description
  if [ "$1" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $2"; fi
}
listening() { (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null; }
wait_listening() { for _ in $(seq 100); do listening && return 0; sleep 0.1; done; return 1; }

# An instance holding its lock below the cache folder, with no session runtime folder: the
# arguments go to it, and no sandbox is started for a second program.
lock_dir=$XDG_CACHE_HOME/velmora-runtime/com.velmora.app
mkdir -p "$lock_dir"
python3 -c 'import fcntl, sys, time; f = open(sys.argv[1], "w"); fcntl.flock(f, fcntl.LOCK_EX); time.sleep(60)' \
  "$lock_dir/velmora.lock" &
helper=$!
for _ in $(seq 100); do lslocks -n -r -o PATH | grep -qx "$lock_dir/velmora.lock" && break; sleep 0.1; done
env -u XDG_RUNTIME_DIR "$root/scripts/run" >"$tmp/out" 2>&1
grep -q "velmora already runs (pid [0-9]*): handing the arguments over to it" "$tmp/out"
check $? "without a runtime folder scripts/run finds the instance's lock in the cache folder: $(cat "$tmp/out")"
! listening
check $? "no sandbox is started beside a running instance"
kill "$helper"; wait "$helper" 2>/dev/null; helper=

# Something else on the port.
python3 -m http.server 8787 --bind 127.0.0.1 >/dev/null 2>&1 &
helper=$!
wait_listening
"$root/scripts/run" >"$tmp/out" 2>&1
[ $? -eq 1 ]
check $? "a foreign listener makes scripts/run fail with 1"
grep -q "not this checkout's sandbox listens on http://127.0.0.1:8787" "$tmp/out"
check $? "scripts/run says that a foreign listener holds the port: $(cat "$tmp/out")"
kill -0 "$helper" 2>/dev/null
check $? "the foreign listener is left alone"
kill "$helper"; wait "$helper" 2>/dev/null; helper=

# This checkout's sandbox already there.
node "$root/tests/sandbox/server.mjs" 8787 >/dev/null 2>&1 &
helper=$!
wait_listening
"$root/scripts/run" >"$tmp/out" 2>&1
grep -q "using the sandbox already listening on http://127.0.0.1:8787 (pid $helper)" "$tmp/out"
check $? "scripts/run uses the sandbox that listens: $(cat "$tmp/out")"
kill -0 "$helper" 2>/dev/null
check $? "a sandbox that was there before keeps running"
kill "$helper"; wait "$helper" 2>/dev/null; helper=

# Nothing there: its own sandbox, gone again afterwards with the pid file.
"$root/scripts/run" >"$tmp/out" 2>&1
grep -q "velmora runs as pid" "$tmp/out"
check $? "scripts/run starts the program and names its pid: $(cat "$tmp/out")"
! listening
check $? "the sandbox scripts/run started is stopped when the program ends"
[ ! -e "$root/build/velmora.pid" ]
check $? "the pid file goes with the program"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

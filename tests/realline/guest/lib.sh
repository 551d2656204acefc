# Helpers of the real-line checks, sourced by /init and by each check file (busybox sh).
#
# A check file sets CHECKS (the names of its check functions, run in order, each in a subshell of
# its own) and may set PENDING ("name:reason" words: a check that waits for a mend not yet made;
# its failure is reported as XFAIL and does not fail the run). A check fails by calling fail or by
# returning non-zero. Before each check the mat is plugged and nothing else runs.

T=/tmp
MAT=/dev/ttyGS0
PORT=/dev/ttyACM0

# Hundredths of a second since boot.
uptime_cs() {
  local up rest
  read up rest </proc/uptime
  echo "${up%.*}${up#*.}"
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up.
wait_for() {
  local end=$(($(uptime_cs) + $1 * 100))
  shift
  while ! "$@"; do
    [ "$(uptime_cs)" -ge $end ] && return 1
    usleep 20000
  done
}

fail() {
  echo "  $*"
  exit 1
}
note() { echo "  $*"; }

# The process has ended (a zombie counts as ended).
gone() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }

# end_within SECONDS PID: waits for PID to end; its exit status in $ENDED; false on time-out.
end_within() {
  wait_for "$1" gone "$2" || return 1
  wait "$2"
  ENDED=$?
}

# Bytes the process has read with read(2) so far.
bytes_read() { awk '/^rchar:/ { print $2 }' "/proc/$1/io" 2>/dev/null || echo 0; }
# The process has read nothing for half a second: what the line carried has arrived. (Used only
# where the driver itself may have dropped bytes, so that no byte count can say when all is in.)
read_settled() {
  local a
  a=$(bytes_read "$1")
  usleep 500000
  [ "$(bytes_read "$1")" = "$a" ]
}
read_at_least() { [ "$(bytes_read "$1")" -ge "$2" ]; }

size_of() { wc -c <"$1" 2>/dev/null || echo 0; }
lines_of() { wc -l <"$1" 2>/dev/null || echo 0; }
at_least_lines() { [ "$(lines_of "$2")" -ge "$1" ]; }
has_line() { grep -q -x -e "$2" "$1" 2>/dev/null; }

track() { echo "$1" >>$T/pids; }

# The cable: the gadget module loaded (plugged) or not.
plugged() { [ -c $MAT ] && [ -c $PORT ]; }
plug() {
  modprobe g_serial || return 1
  wait_for 20 plugged || fail "plug: $MAT and $PORT did not both appear"
}
unplug() {
  rmmod g_serial || fail "unplug: rmmod g_serial failed"
  wait_for 20 test ! -e $PORT || fail "unplug: $PORT still there"
}

# mat_start NAME ARGS...: matsim on the gadget end with ARGS; files $T/NAME.{out,err}; pid in
# $MAT_PID once matsim has named its line.
mat_start() {
  local name=$1
  shift
  matsim --device $MAT "$@" >$T/$name.out 2>$T/$name.err &
  MAT_PID=$!
  track $MAT_PID
  wait_for 10 at_least_lines 1 $T/$name.out || fail "matsim $*: no start ($(cat $T/$name.err))"
}

# reader_start NAME ARGS...: padstream ARGS with its console on the fifo $T/NAME.in (written
# through descriptor 4), output in $T/NAME.{out,err}, pid in $READER_PID.
reader_start() {
  local name=$1
  shift
  rm -f $T/$name.in
  mkfifo $T/$name.in
  exec 4<>$T/$name.in
  padstream "$@" <$T/$name.in >$T/$name.out 2>$T/$name.err &
  READER_PID=$!
  track $READER_PID
}

# Image lines of padstream output in matsim's --images layout (B rows joined, status lines out).
images_of() {
  awk -v b="$2" '
    /^#/ { next }
    b != "B" { print; next }
    $0 == "" { print cur; cur = ""; next }
    { cur = cur == "" ? $0 : cur "," $0 }' "$1"
}

rig_setup() {
  modprobe dummy_hcd && modprobe cdc-acm && modprobe usb_f_acm || return 1
  plug
}

none_of_ours_runs() { ! pidof padstream portscout matsim matd >/dev/null; }

rig_cleanup() {
  local p
  for p in $(cat $T/pids 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
  rm -f $T/pids
  # Children of what a check started (matd's padstream, say) go too: this VM runs nothing else.
  for p in padstream portscout matsim matd; do
    pidof $p >/dev/null && kill -9 $(pidof $p)
  done
  wait_for 10 none_of_ours_runs || echo "  clean-up: $(pidof padstream portscout matsim matd) still run"
  # A fresh cable for the next check (the gadget keeps unsent bytes while the module is loaded).
  lsmod | grep -q '^g_serial' && rmmod g_serial
  plug
}

rig_run_file() {
  CHECKS=""
  PENDING=""
  . "$1"
  local c rc start secs pending reason status=0
  for c in $CHECKS; do
    start=$(uptime_cs)
    (
      $c
    ) >$T/check.log 2>&1
    rc=$?
    if ! (rig_cleanup) >>$T/check.log 2>&1; then
      echo "FAIL clean-up after $c: the mat could not be plugged afresh"
      cat $T/check.log
      return 1
    fi
    secs=$((($(uptime_cs) - start) / 100))
    reason=""
    for pending in $PENDING; do [ "${pending%%:*}" = "$c" ] && reason=${pending#*:}; done
    if [ $rc -eq 0 ]; then
      [ -n "$reason" ] && echo "ok $c (${secs}s; XPASS: marked pending on '$reason')" ||
        echo "ok $c (${secs}s)"
    elif [ -n "$reason" ]; then
      echo "XFAIL $c (${secs}s; pending: $(echo "$reason" | tr _ ' '))"
    else
      echo "FAIL $c (${secs}s)"
      status=1
    fi
    cat $T/check.log
  done
  return $status
}

# padstream (or another reader) has the port open and signal-driven: its set-up is complete.
port_ready() {
  local fd flags
  for fd in /proc/$1/fd/*; do
    [ "$(readlink "$fd")" = $PORT ] || continue
    flags=$(awk '/^flags:/ { print $2 }' /proc/$1/fdinfo/${fd##*/})
    [ $((0$flags & 020000)) -ne 0 ] && return 0
  done
  return 1
}

# Where a process waits, for messages: its state and kernel wait channel.
where() { echo "state $(awk '{ print $3 }' /proc/$1/stat 2>/dev/null) in $(cat /proc/$1/wchan 2>/dev/null)"; }

# Complete lines of a file still being written.
complete_lines() {
  local n
  n=$(lines_of "$1")
  head -n "$n" "$1"
}

# reader_quit NAME: "quit" on the reader's console; it must end with status 1 (the normal end).
reader_quit() {
  printf 'quit\n' >&4
  end_within 20 $READER_PID || fail "padstream did not end after quit"
  [ $ENDED -eq 1 ] || fail "padstream ended with status $ENDED after quit (want 1): $(cat $T/$1.err)"
}

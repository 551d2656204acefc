# portscout on the real port: -l on binary and ASCII mats (each identification), the watcher's
# "+" / "-" / "+" across an unplug and a replug, and a watcher in a session of its own (as under a
# supervisor) that survives an unplug during a probe.
CHECKS="list_each_mat watcher_plug_unplug_replug watcher_in_own_session_survives_unplug"

list_each_mat() {
  local row args want
  # matsim options | the report line portscout -l must print
  while IFS='|' read -r args want; do
    mat_start m $args
    portscout -l >$T/p.out 2>$T/p.err </dev/null &
    track $!
    end_within 60 $! || fail "portscout -l still runs after 60 s ($args)"
    [ $ENDED -eq 0 ] || fail "portscout -l: status $ENDED ($args)"
    has_line $T/p.out "$want" || fail "$args: want '$want', got: $(cat $T/p.out)"
    note "$args: $want"
    # The next mat is plugged afresh: the gadget's buffer may still hold this one's bytes.
    kill $MAT_PID
    unplug
    plug
  done <<'TABLE'
--kind A|+ ttyACM0 MT_SAT_1 B230400 B
--kind B|+ ttyACM0 MT_STD B230400 B
--protocol ascii|+ ttyACM0 MT_SAT_1 B230400 A
--protocol ascii --ident S|+ ttyACM0 MT_SAT B230400 A
--protocol ascii --no-ident|+ ttyACM0 MT_STD B230400 A
TABLE
}

count_lines() { [ "$(grep -c -x -e "$2" "$1")" -ge "$3" ]; }

watcher_plug_unplug_replug() {
  unplug
  portscout >$T/w.out 2>$T/w.err </dev/null &
  local w=$!
  track $w
  plug
  mat_start m --kind A
  wait_for 60 count_lines $T/w.out "+ ttyACM0 MT_SAT_1 B230400 B" 1 ||
    fail "no + line after the plug: $(cat $T/w.out)"
  unplug
  wait_for 20 has_line $T/w.out "- ttyACM0" || fail "no - line at the unplug: $(cat $T/w.out)"
  plug
  mat_start m --kind A
  wait_for 60 count_lines $T/w.out "+ ttyACM0 MT_SAT_1 B230400 B" 2 ||
    fail "no + line after the replug: $(cat $T/w.out)"
  gone $w && fail "the watcher ended"
  note "$(grep -c . $T/w.out) report lines: $(tr '\n' '/' <$T/w.out)"
}

watcher_in_own_session_survives_unplug() {
  unplug
  setsid portscout -v >$T/s.out 2>$T/s.err </dev/null &
  local w=$!
  track $w
  wait_for 10 grep -q "Treiber bereits geladen" $T/s.out || fail "the watcher did not start"
  [ "$(awk '{ print $6 }' /proc/$w/stat)" = "$w" ] || fail "the watcher leads no session"
  plug
  mat_start m --silent
  # A silent line keeps the probe busy for a long time: pull the cable in the middle of it.
  wait_for 60 grep -q "Probiere" $T/s.err || fail "no probe began: $(cat $T/s.err)"
  unplug
  wait_for 120 has_line $T/s.out "- ttyACM0" ||
    fail "no - line after the unplug ($(where $w)): $(cat $T/s.out)"
  gone $w && fail "the watcher died at the unplug: $(tail -3 $T/s.err)"
  plug
  mat_start m --kind B
  wait_for 60 has_line $T/s.out "+ ttyACM0 MT_STD B230400 B" ||
    fail "no + line after the replug: $(cat $T/s.out)"
  gone $w && fail "the watcher ended"
  note "report lines: $(tr '\n' '/' <$T/s.out)"
}

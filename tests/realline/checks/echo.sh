# The first open of a fresh port while the mat is already sending. Inside open() the driver may
# echo what arrives to the mat (cdc-acm raises DTR with a synchronous request while the fresh port
# still has its cooked defaults); no program can prevent that. After padstream's set-up nothing
# may be echoed, and no image sent after it may be lost.
CHECKS="first_open_echoes_nothing_after_setup reopen_of_a_line_left_raw_echoes_nothing"

first_open_echoes_nothing_after_setup() {
  local round inside=0 k s1 s2
  for round in 1 2 3 4 5; do
    unplug
    plug
    rm -f $T/cmds
    mat_start m --count 100 --commands-log $T/cmds --images $T/sent --record $T/rec
    # The gadget takes no byte while the host's port is closed: matsim now waits to write.
    reader_start r ttyACM0
    wait_for 10 port_ready $READER_PID || fail "padstream did not set up the port: $(cat $T/r.err)"
    # Some records past the set-up: whatever open() echoed has reached the mat by then.
    wait_for 20 read_at_least $READER_PID 16384 ||
      fail "round $round: padstream read $(bytes_read $READER_PID) bytes ($(where $READER_PID))"
    k=$(lines_of $T/sent)
    s1=$(size_of $T/cmds)
    wait_for 30 has_line $T/m.out done || fail "round $round: matsim did not finish"
    # What arrived inside open() may be lost to the driver, so no byte count marks the end.
    wait_for 30 read_settled $READER_PID || fail "round $round: padstream keeps reading"
    s2=$(size_of $T/cmds)
    reader_quit r
    kill $MAT_PID
    [ "$s2" -eq "$s1" ] ||
      fail "round $round: $((s2 - s1)) bytes echoed to the mat after padstream's set-up"
    [ "$s1" -gt 0 ] && inside=$((inside + 1))
    # Every image from k+1 on (sent after the set-up) is printed, the last ones in order.
    images_of $T/r.out A >$T/got
    tail -n +$((k + 1)) $T/sent >$T/after
    tail -n "$(lines_of $T/after)" $T/got | cmp -s - $T/after ||
      fail "round $round: images sent after the set-up are missing"
    note "round $round: $s1 bytes echoed inside open(); images $((k + 1))..100 all printed"
  done
  note "the driver echoed inside open() in $inside of 5 rounds"
}

# padstream leaves the line raw at its end, and cdc-acm keeps a port's settings between opens: so
# the next open of the same port, while the mat sends, echoes nothing even inside open().
reopen_of_a_line_left_raw_echoes_nothing() {
  local round
  reader_start r ttyACM0
  wait_for 10 port_ready $READER_PID || fail "padstream did not set up the port: $(cat $T/r.err)"
  reader_quit r
  for round in 1 2 3; do
    rm -f $T/cmds
    mat_start m --commands-log $T/cmds --images $T/sent
    reader_start r ttyACM0
    wait_for 10 port_ready $READER_PID || fail "padstream did not set up the port: $(cat $T/r.err)"
    wait_for 20 read_at_least $READER_PID 16384 ||
      fail "round $round: padstream read $(bytes_read $READER_PID) bytes ($(where $READER_PID))"
    reader_quit r
    [ "$(size_of $T/cmds)" -eq 0 ] ||
      fail "round $round: $(size_of $T/cmds) bytes echoed on a line left raw"
    # A fresh mat for each round, on the same port. Its close would wait up to 15 s for the bytes
    # the gadget still holds (nobody reads them); SIGKILL cuts that short and drops them.
    kill -9 $MAT_PID
    end_within 20 $MAT_PID || fail "matsim did not end"
  done
  stty -F $PORT -a 2>/dev/null | grep -q -- "-icanon" || fail "the line was not left raw"
  note "3 reopens of a line left raw: nothing echoed"
}

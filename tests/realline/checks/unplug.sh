# The cable pulled under a running padstream: it ends by itself with status 2, every image sent
# before the cut in its output; the replugged port comes back under the same name.
CHECKS="unplug_after_images unplug_mid_stream"

# The reader ended by itself after the unplug, with status 2, naming the device.
ended_by_the_hang_up() {
  end_within 20 $READER_PID || fail "padstream still runs 20 s after the unplug"
  [ $ENDED -eq 2 ] || fail "padstream ended with status $ENDED (want 2): $(cat $T/r.err)"
  grep -q ttyACM0 $T/r.err || fail "no message naming the device: $(cat $T/r.err)"
  end_within 10 $MAT_PID || fail "matsim did not end at the hang-up of its port"
  [ $ENDED -eq 0 ] || fail "matsim ended with status $ENDED at the hang-up: $(cat $T/m.err)"
}

same_name_after_replug() {
  plug
  [ ! -e /dev/ttyACM1 ] || fail "the replugged port came back as ttyACM1"
}

# Every image is read before the cut: all of them must be printed.
unplug_after_images() {
  reader_start r ttyACM0
  wait_for 10 port_ready $READER_PID || fail "padstream did not set up the port: $(cat $T/r.err)"
  mat_start m --count 30 --images $T/sent --record $T/rec
  wait_for 30 has_line $T/m.out done || fail "matsim did not finish: $(cat $T/m.err)"
  wait_for 30 read_at_least $READER_PID "$(size_of $T/rec)" || fail "padstream did not read all"
  unplug
  ended_by_the_hang_up
  images_of $T/r.out A >$T/got
  cmp -s $T/got $T/sent || fail "$(lines_of $T/got) of $(lines_of $T/sent) images printed"
  same_name_after_replug
}

# The cut while the mat streams: what was printed is what was sent, in order, up to the images
# still on their way when the cable went (the last record or two).
unplug_mid_stream() {
  reader_start r ttyACM0
  wait_for 10 port_ready $READER_PID || fail "padstream did not set up the port: $(cat $T/r.err)"
  mat_start m --images $T/sent
  wait_for 30 at_least_lines 40 $T/sent || fail "the mat does not stream"
  local before
  before=$(lines_of $T/sent)
  unplug
  ended_by_the_hang_up
  images_of $T/r.out A >$T/got
  local got
  got=$(lines_of $T/got)
  head -n "$got" $T/sent | cmp -s - $T/got || fail "printed images are not the images sent"
  [ "$got" -ge $((before - 3)) ] || fail "$got images printed, $before were sent before the cut"
  note "$got images printed, $before handed to the line before the cut"
  same_name_after_replug
}

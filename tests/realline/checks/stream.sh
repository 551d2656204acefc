# padstream reading matsim over the real cdc-acm port: every image value for value, A and B
# records, paced and unpaced; the port settings padstream makes; console lines to the mat.
CHECKS="images_value_for_value port_settings console_lines_reach_the_mat"

# one_run KIND COUNT [matsim options...]: padstream first, then the mat; all images compared.
one_run() {
  local kind=$1 count=$2
  shift 2
  reader_start r -B 230400 ttyACM0
  wait_for 10 port_ready $READER_PID || fail "padstream did not set up the port: $(cat $T/r.err)"
  mat_start m --kind $kind --count $count --status-every 20 --images $T/sent --record $T/rec "$@"
  wait_for 120 has_line $T/m.out done || fail "matsim did not finish: $(cat $T/m.err)"
  wait_for 60 read_at_least $READER_PID "$(size_of $T/rec)" ||
    fail "padstream read $(bytes_read $READER_PID) of $(size_of $T/rec) bytes"
  reader_quit r
  kill $MAT_PID
  images_of $T/r.out $kind >$T/got
  cmp -s $T/got $T/sent ||
    fail "$kind $*: $(lines_of $T/got) images printed, $(lines_of $T/sent) sent, not the same"
  note "$kind ${*:-paced}: $count images, $(size_of $T/rec) bytes, value for value"
}

images_value_for_value() {
  one_run A 50
  one_run B 50
  one_run A 1500 --fast
  one_run B 1500 --fast
}

port_settings() {
  # A fresh port: the driver's defaults, which padstream keeps where it does not change them.
  unplug
  plug
  stty -F $PORT -a 2>/dev/null | tr ' ;' '\n\n' >$T/before
  reader_start r -B 57600 ttyACM0
  wait_for 10 port_ready $READER_PID || fail "padstream did not set up the port: $(cat $T/r.err)"
  stty -F $PORT -a 2>/dev/null >$T/during.txt
  tr ' ;' '\n\n' <$T/during.txt >$T/during
  grep -q "^speed 57600 baud" $T/during.txt || fail "speed: $(head -1 $T/during.txt)"
  grep -q "min = 0; time = 0" $T/during.txt || fail "VMIN/VTIME not 0: $(cat $T/during.txt)"
  local flag
  for flag in -inlcr -igncr -icrnl -ixon -ixoff -onlcr -ocrnl -isig -icanon -echo -echonl \
    -iexten; do
    grep -q -x -e "$flag" $T/during || fail "$flag not set: $(cat $T/during.txt)"
  done
  # What padstream does not touch stays: the control flags and OPOST.
  for flag in cs8 hupcl cread clocal -crtscts -cstopb -parenb opost; do
    [ "$(grep -c -x -e "$flag" $T/before)" = "$(grep -c -x -e "$flag" $T/during)" ] ||
      fail "$flag changed by padstream: before $(grep -x -e "-*${flag#-}" $T/before)"
  done
  reader_quit r
}

console_lines_reach_the_mat() {
  reader_start r ttyACM0
  wait_for 10 port_ready $READER_PID || fail "padstream did not set up the port: $(cat $T/r.err)"
  mat_start m --commands-log $T/cmds --images $T/sent
  wait_for 10 at_least_lines 5 $T/sent || fail "the mat does not stream"
  local i
  : >$T/typed
  for i in 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19 20; do
    echo "zeile $i: ABC abc 0123456789 ,.;:-_ $i" >>$T/typed
    tail -n 1 $T/typed >&4
  done
  # A line a terminal would send in several pieces.
  printf '%0300d\n' 7 >>$T/typed
  tail -n 1 $T/typed >&4
  wait_for 20 read_at_least_file $T/cmds $(size_of $T/typed) ||
    fail "the mat got $(size_of $T/cmds) of $(size_of $T/typed) bytes"
  cmp -s $T/cmds $T/typed || fail "the mat got other bytes: $(head -c 400 $T/cmds | od -c | head)"
  reader_quit r
  images_of $T/r.out A >$T/got
  [ "$(lines_of $T/got)" -gt 0 ] || fail "padstream printed no image meanwhile"
  complete_lines $T/sent >$T/sent.whole
  ! grep -q -v -x -F -f $T/sent.whole $T/got || fail "padstream printed an image the mat never sent"
}
read_at_least_file() { [ "$(size_of "$1")" -ge "$2" ]; }

# matd supervising the board on the real port: plug -> images, unplug -> its padstream ended and
# the mat gone, replug -> images again.
CHECKS="matd_supervises_plug_unplug_replug"

api() { wget -q -O - "http://127.0.0.1:8470$1" 2>/dev/null; }
mat_json() { api /api/mats/ttyACM0; }
mat_state_is() { mat_json | grep -q "\"state\":\"$1\""; }
# The mat is streaming and matd has counted more than $1 images.
images_beyond() {
  local n
  n=$(mat_json | sed -n 's/.*"images":\([0-9]*\).*/\1/p')
  mat_state_is streaming && [ -n "$n" ] && [ "$n" -gt "$1" ]
}
no_padstream() { ! pidof padstream >/dev/null; }

matd_supervises_plug_unplug_replug() {
  ip link set lo up || fail "no loopback"
  unplug
  matd >$T/d.out 2>$T/d.err </dev/null &
  local d=$!
  track $d
  wait_for 30 api /api/info >/dev/null || fail "matd does not answer: $(tail -5 $T/d.err)"
  plug
  mat_start m --kind A
  wait_for 60 images_beyond 0 || fail "no images after the plug: $(mat_json) $(tail -5 $T/d.err)"
  note "plugged: $(mat_json | head -c 200)"
  unplug
  wait_for 30 no_padstream || fail "padstream still runs after the unplug"
  wait_for 30 mat_state_is gone || fail "the mat is not gone after the unplug: $(mat_json)"
  plug
  mat_start m --kind A
  wait_for 60 images_beyond 0 || fail "no images after the replug: $(mat_json)"
  # Images flow: the count grows while we look.
  local n
  n=$(mat_json | sed -n 's/.*"images":\([0-9]*\).*/\1/p')
  wait_for 30 images_beyond "$n" || fail "the image count stays at $n after the replug"
  gone $d && fail "matd ended"
  note "replugged: $(mat_json | head -c 200)"
}

# A small board's budget in the real-line VM (scripts/arm.sh budget): portscout, 4 padstreams and
# matd pinned to CPU 0; 4 simulated mats (230400 baud, 25 images/s) and 10 streaming clients on
# CPU 1, not counted. Prints CPU 0's busy share over 20 s and matd's resident memory. Under
# emulation the figures are an upper bound of a real board's, not a measurement of one.
CHECKS="board_budget"

api() { wget -q -O - "http://127.0.0.1:8470$1" 2>/dev/null; }
streaming_count() { api /api/mats | grep -o '"state":"streaming"' | wc -l; }
four_streaming() { [ "$(streaming_count)" -ge 4 ]; }
images_total() { api /api/mats | grep -o '"images":[0-9]*' | awk -F: '{ n += $2 } END { print n + 0 }'; }
cpu0() { awk '$1 == "cpu0" { print $2 + $3 + $4 + $5 + $6 + $7 + $8, $5 + $6 }' /proc/stat; }

board_budget() {
  ip link set lo up || fail "no loopback"
  unplug
  local i name
  for i in 1 2 3 4; do
    taskset -c 1 matsim --kind A --baud 230400 >$T/m$i.out 2>$T/m$i.err &
    track $!
    wait_for 10 at_least_lines 1 $T/m$i.out || fail "matsim $i: no start ($(cat $T/m$i.err))"
    name=$(head -1 $T/m$i.out)
    ln -s "$name" /dev/ttyACM$i
  done
  taskset -c 0 matd >$T/d.out 2>$T/d.err </dev/null &
  track $!
  wait_for 60 four_streaming || fail "not 4 mats streaming: $(api /api/mats | head -c 300)"
  for i in 1 2 3 4 1 2 3 4 1 2; do
    taskset -c 1 wget -q -O /dev/null "http://127.0.0.1:8470/api/mats/ttyACM$i/stream" &
    track $!
  done
  sleep 5
  local a b ia ib
  a=$(cpu0)
  ia=$(images_total)
  sleep 20
  b=$(cpu0)
  ib=$(images_total)
  local busy
  busy=$(echo "$a $b" | awk '{ t = $3 - $1; i = $4 - $2; printf "%.1f", (t - i) * 100 / t }')
  note "CPU 0 (portscout, 4 padstreams, matd): $busy % busy over 20 s, 4 mats, 10 clients"
  note "matd took $((ib - ia)) images in those 20 s of the 2000 the 4 mats sent (25 a second each)"
  note "matd resident memory: $(awk '/^VmRSS/ { print $2, $3 }' /proc/$(pidof matd)/status)"
  note "streaming: $(streaming_count) mats; $(nproc) CPUs, $(uname -m)"
}

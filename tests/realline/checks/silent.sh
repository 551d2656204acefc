# A silent line: portscout -l gives up on it with its "E:" line (a long probe: a boot of its own).
CHECKS="list_silent_line"

list_silent_line() {
  mat_start m --silent
  portscout -l >$T/p.out 2>$T/p.err </dev/null &
  track $!
  end_within 240 $! || fail "portscout -l still runs after 240 s"
  has_line $T/p.out "E: ttyACM0: Keine passende Geschwindigkeit gefunden." ||
    fail "got: $(cat $T/p.out)"
}

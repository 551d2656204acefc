# Tests of portscout.

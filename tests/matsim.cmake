# Tests of matsim.

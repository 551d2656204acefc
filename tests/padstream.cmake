# Tests of padstream.

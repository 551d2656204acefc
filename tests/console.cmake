# Tests of console.

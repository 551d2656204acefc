# Benchmarks of padstream.

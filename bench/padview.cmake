# Benchmarks of padview.

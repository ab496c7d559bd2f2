"""Benchmarks beside numpy: `make bench` runs bench/run.py."""

"""Benchmark cases, one file per function group, each defining CASES."""

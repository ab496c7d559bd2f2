"""Runs on interpreters without numpy as well.

The interpreter built with ThreadSanitizer (make test-ft-tsan) has no numpy:
its wheels are not instrumented. A test module that imports numpy for its
oracle is reported there as skipped, as `pytest.importorskip` would report
it, instead of failing the collection; the threaded tests do without numpy
and run."""
import importlib.util

import pytest

if importlib.util.find_spec("numpy") is None:

    @pytest.hookimpl(wrapper=True)
    def pytest_make_collect_report(collector):
        report = yield
        if (isinstance(collector, pytest.Module) and report.failed
                and "No module named 'numpy'" in str(report.longrepr)):
            report.outcome = "skipped"
            report.longrepr = (str(collector.path), 0, "Skipped: needs numpy, which this interpreter lacks")
        return report

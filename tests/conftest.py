"""Runs on interpreters without numpy as well.

On an interpreter without numpy, a test module that imports numpy for its
oracle is reported as skipped, as `pytest.importorskip` would report it,
instead of failing the collection; the threaded tests that do without numpy
still run."""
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

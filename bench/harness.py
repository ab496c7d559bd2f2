"""Timing one operation beside its numpy counterpart, and reading the
process's resident memory from the operating system.

A case file in bench/cases/ defines ``CASES``, a list of :class:`Case`.
``setup(n)`` builds the data for size n outside the timing and returns two
zero-argument callables, ours first, numpy's second.
"""

from __future__ import annotations

import dataclasses
import gc
import statistics
import time
from typing import Callable, Mapping, Optional, Sequence

Callables = tuple[Callable[[], object], Callable[[], object]]


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    sizes: Sequence[int]
    setup: Callable[[int], Callables]
    # Ratio ours/numpy the operation must reach at its largest size.
    target: Optional[float] = None
    # Ratios it must reach at other sizes too, by size (a serial size where
    # numpy's one core is the yardstick).
    size_targets: Mapping[int, float] = dataclasses.field(default_factory=dict)
    # Ratios at the largest size by pool size, in place of `target`: a pool
    # takes the entry of the largest size not above its own.
    pool_targets: Mapping[int, float] = dataclasses.field(default_factory=dict)
    # Included in the thread-scaling table and the memory figure.
    parallel: bool = False
    # Bytes read plus bytes written by one call at size n, for streaming
    # operations: gives the bandwidth table its figures.
    traffic: Optional[Callable[[int], int]] = None
    # Also timed once in a fresh process (the first, cold call) beside the
    # warm loop, at pool sizes 1 and all cores.
    cold: bool = False
    # Ratio ours/numpy the cold call must reach at all cores.
    cold_target: Optional[float] = None
    # Why the case stays slower than numpy where it does, for the summary:
    # at its largest size, and at its smallest (the fixed cost of a call).
    cause: Optional[str] = None
    small_cause: Optional[str] = None
    # Working memory the largest call may add beyond its result, in results'
    # sizes (a sort's scatter buffer, argsort's keys); otherwise 4 MB.
    working_results: float = 0.0
    # Sizes at which the memory section shows one call's peak beside
    # numpy's, in a table of its own: for calls whose result is no array (a
    # save). A case with these and no `sizes` is measured only there.
    memory_sizes: Sequence[int] = ()

    def target_at(self, n: int, pool: int) -> Optional[float]:
        if n in self.size_targets:
            return self.size_targets[n]
        return self.pool_target(pool) if n == max(self.sizes) else None

    def pool_target(self, pool: int) -> Optional[float]:
        fitting = [p for p in self.pool_targets if p <= pool]
        return self.pool_targets[max(fitting)] if fitting else self.target


@dataclasses.dataclass
class Timing:
    best: float
    median: float
    reps: int
    loops: int

    def value(self, stat: str) -> float:
        return self.best if stat == "min" else self.median


# Calls shorter than this are batched so that the clock's resolution and the
# loop's own cost stay small beside the measured work.
_MIN_BATCH_SECONDS = 2e-3


def _batch_size(first_call: float) -> int:
    if first_call >= _MIN_BATCH_SECONDS:
        return 1
    return max(1, min(100_000, int(_MIN_BATCH_SECONDS / max(first_call, 1e-8))))


def _run_batch(fn: Callable[[], object], loops: int) -> float:
    start = time.perf_counter()
    for _ in range(loops):
        fn()
    return (time.perf_counter() - start) / loops


def measure_pair(ours: Callable[[], object], theirs: Callable[[], object], *,
                 budget: float, min_reps: int, max_reps: int = 200) -> tuple[Timing, Timing]:
    """Times both callables with repetitions interleaved, so that a burst of
    load from elsewhere on the machine hits both sides alike. One untimed
    warm-up call each first (it also sizes the batches); the garbage
    collector is held off while the clock runs."""
    firsts = []
    for fn in (ours, theirs):
        start = time.perf_counter()
        fn()
        firsts.append(time.perf_counter() - start)
    loops = [_batch_size(f) for f in firsts]
    per_rep = sum(f * n for f, n in zip(firsts, loops))
    reps = int(min(max_reps, max(min_reps, budget / max(per_rep, 1e-9))))
    samples: tuple[list[float], list[float]] = ([], [])
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(reps):
            samples[0].append(_run_batch(ours, loops[0]))
            samples[1].append(_run_batch(theirs, loops[1]))
    finally:
        if was_enabled:
            gc.enable()
    return tuple(Timing(min(s), statistics.median(s), reps, n)  # type: ignore[return-value]
                 for s, n in zip(samples, loops))


def time_once(fn: Callable[[], object]) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


# ------------------------------------------------------------------ memory

def _status_field(name: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1]) * 1024
    raise OSError(f"{name} not in /proc/self/status")


def rss_bytes() -> int:
    return _status_field("VmRSS")


def peak_rss_bytes() -> int:
    return _status_field("VmHWM")


def reset_peak_rss() -> bool:
    """Starts a new high-water mark at the current resident size; False
    where the kernel refuses (then the peak includes the set-up)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


# --------------------------------------------------------------- helpers for cases

def ours_array(values):
    """Our array holding the values of a numpy float64 array: through raw
    bytes when the buffer functions exist (fast at 10^7), else through a list."""
    import numpy as np
    import telo_hub as t

    values = np.ascontiguousarray(values, dtype=np.float64)
    maker = getattr(t, "from_buffer_typed", None)
    if maker is not None:
        try:
            return maker(values.tobytes(), "<f8", tuple(values.shape))
        except Exception:  # noqa: BLE001 - fall back to the list path
            pass
    return t.ndarray(values.tolist())


def result_nbytes(result) -> int:
    """Bytes of element storage a result holds (ours or numpy's)."""
    nbytes = getattr(result, "nbytes", None)
    if isinstance(nbytes, int):
        return nbytes
    size = getattr(result, "size", None)
    if isinstance(size, int):
        return size * 8 * (2 if getattr(result, "is_complex", False) else 1)
    return 0

"""Starting many threads on one piece of work at the same moment.

Every threaded test goes through `hammer`: a failure on a worker thread is
raised on the test's own thread, where a thread started by hand would only
print a warning and let the test pass."""
import threading

THREADS = 8


def hammer(work, threads=THREADS, rounds=1, beside=None):
    """Runs work(thread_index) `rounds` times on each of `threads` threads
    started together; returns every result, raising the first failure.

    `beside(done)`, when given, runs on one more thread started with them
    (a writer, a resizer, a call held open) and must return once `done`, an
    Event, is set: that happens when every worker has finished."""
    start = threading.Barrier(threads + (beside is not None))
    done = threading.Event()
    results = [[] for _ in range(threads)]
    failures = []

    def run(k):
        start.wait()
        try:
            for _ in range(rounds):
                results[k].append(work(k))
        except BaseException as e:  # the panic exception is a BaseException
            failures.append(e)

    def run_beside():
        start.wait()
        try:
            beside(done)
        except BaseException as e:
            failures.append(e)

    workers = [threading.Thread(target=run, args=(k,)) for k in range(threads)]
    companion = [threading.Thread(target=run_beside)] if beside is not None else []
    for w in workers + companion:
        w.start()
    for w in workers:
        w.join()
    done.set()
    for w in companion:
        w.join()
    if failures:
        raise failures[0]
    return results

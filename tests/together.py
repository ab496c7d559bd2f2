"""Starting many threads on one piece of work at the same moment."""
import threading

THREADS = 8


def hammer(work, threads=THREADS, rounds=1):
    """Runs work(thread_index) `rounds` times on each of `threads` threads
    started together; returns every result, raising the first failure."""
    start = threading.Barrier(threads)
    results = [[] for _ in range(threads)]
    failures = []

    def run(k):
        start.wait()
        try:
            for _ in range(rounds):
                results[k].append(work(k))
        except BaseException as e:  # the panic exception is a BaseException
            failures.append(e)

    workers = [threading.Thread(target=run, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    if failures:
        raise failures[0]
    return results

"""Threads that change a nested list while others copy it, with or without
the module: tells a crash of the interpreter apart from one of ours.

The free-threaded 3.13 interpreter does not survive every concurrent change
of a nested list on its own. Run the same changes once with the
interpreter's own copy (the control) and once with our conversion, as often
each; only a fault that the control never shows can be ours. The hammer
tests keep to the changes whose control survives.

    python tools/list_race_control.py [--ours] [--seconds 15] [--changes a,b]

Exits 0 when the run survived; a crash shows as the signal that ended it."""
import argparse
import sys
import threading
import time

WIDTH = 8

# The changes, each given the list and a counter; rows stay lists of floats.
# Each writer's append is followed by its own pop, so the outer list has its
# 16 rows again at once; only outer_clear empties it for a moment.
CHANGES = {
    "setitem": lambda rows, k: rows.__setitem__(k % 16, [float(k % 5)] * WIDTH),
    "row_setitem": lambda rows, k: rows[k % 16].__setitem__(k % WIDTH, float(k % 5)),
    "append_pop": lambda rows, k: (rows.append([1.0] * WIDTH), rows.pop()),
    "slice": lambda rows, k: rows.__setitem__(slice(2, 4), [[2.0] * WIDTH, [3.0] * WIDTH]),
    "clear": lambda rows, k: rows[k % 16].clear() if k % 97 == 0 else None,
    "row_extend": lambda rows, k: rows[k % 16].extend([4.0]) if k % 89 == 0 else None,
    "outer_clear": lambda rows, k: (rows.clear(), rows.extend([[6.0] * WIDTH for _ in range(16)])) if k % 53 == 0 else None,
    "row_slice": lambda rows, k: rows[k % 16].__setitem__(slice(None), [5.0] * WIDTH),
}


def copy_nested(rows):
    return [list(row) for row in list(rows)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ours", action="store_true", help="convert with the module instead of copying")
    parser.add_argument("--seconds", type=float, default=15.0)
    parser.add_argument("--changes", default=",".join(CHANGES), help="comma-separated, from: " + ", ".join(CHANGES))
    parser.add_argument("--threads", type=int, default=6, help="writers, and as many readers")
    options = parser.parse_args()
    changes = [CHANGES[name] for name in options.changes.split(",")]

    if options.ours:
        import telo_hub as t

        def read(rows):
            try:
                return t.ndarray(rows).tolist()
            except ValueError:  # ragged for a moment: the documented refusal
                return None
    else:
        read = copy_nested

    rows = [[float(r)] * WIDTH for r in range(16)]
    stop = threading.Event()

    def writer(j):
        k = j
        while not stop.is_set():
            k += options.threads
            for change in changes:
                try:
                    change(rows, k)
                except IndexError:  # a row another writer has just cleared
                    pass
            # A cleared or extended row goes back to its width.
            if len(rows[k % 16]) != WIDTH:
                rows[k % 16] = [0.0] * WIDTH

    def reader(_):
        while not stop.is_set():
            read(rows)

    threads = [threading.Thread(target=writer, args=(j,)) for j in range(options.threads)]
    threads += [threading.Thread(target=reader, args=(j,)) for j in range(options.threads)]
    for thread in threads:
        thread.start()
    time.sleep(options.seconds)
    stop.set()
    for thread in threads:
        thread.join()
    print("survived", "ours" if options.ours else "control", options.changes, file=sys.stderr)


if __name__ == "__main__":
    main()

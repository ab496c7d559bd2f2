"""Fuzz target: load_npz on any bytes. An archive must give named arrays
within what its members can hold (DEFLATE expands at most 1032-fold), or a
ValueError; never a crash, another exception, or memory the archive cannot
account for. What loads must save and load again unchanged."""
import telo_hub as t
from _files import as_file, check_result

MAX_INFLATE = 1032


def test_one_input(data):
    path = as_file(data)
    try:
        members = t.load_npz(path)
    except ValueError:
        return
    limit = MAX_INFLATE * len(data) + 1024
    total = 0
    for name, a in members:
        assert isinstance(name, str)
        check_result(a, limit)
        total += 8 * a.size
    assert total <= limit
    # Keys never end in ".npy"; two members may share one, which a save refuses.
    names = [n for n, _ in members]
    if len(set(names)) == len(names):
        again = as_file(b"", "again.npz")
        t.savez_npz(again, [a for _, a in members], names)
        back = t.load_npz(again)
        assert [n for n, _ in back] == names
        for (_, a), (_, b) in zip(members, back):
            assert a.shape == b.shape and bytes(memoryview(a)) == bytes(memoryview(b))

"""The file group: NPY, NPZ and text files."""
import fcntl
import io
import os
import pathlib
import pwd
import random
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import zipfile

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

import telo_hub as t
from child import run_python
from oracle import assert_same_bits, to_numpy, to_ours


def npy_file(header, data=b"", version=(1, 0)):
    """An NPY image with a hand-written header dictionary."""
    raw = header.encode("utf-8") if isinstance(header, str) else header
    field = struct.pack("<H", len(raw)) if version == (1, 0) else struct.pack("<I", len(raw))
    return b"\x93NUMPY" + bytes(version) + field + raw + data


def header(shape_text, descr="'<f8'", order="False"):
    return f"{{'descr': {descr}, 'fortran_order': {order}, 'shape': {shape_text}, }}"


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


def files_in(folder):
    return sorted(os.listdir(folder))


def os_error(code):
    return f"{os.strerror(code)} (os error {code})"


def save_failure(message, path):
    """A save's failure as raised: the message, then the file's name."""
    return f"{message}: '{path}'"


def exactly(text):
    return f"^{re.escape(text)}$"


def load_failure(pattern, path):
    """A pattern for a load's failure as raised: the message, then the file's name."""
    return f"^{pattern}: '{re.escape(str(path))}'$"


# ---------------------------------------------------------------- NPY

def test_npy_bytes_of_a_two_by_three_array(tmp_path):
    path = str(tmp_path / "a.npy")
    t.save_npy(path, to_ours(np.arange(6.0).reshape(2, 3)))
    data = open(path, "rb").read()
    text = "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }"
    assert len(data) == 176 and data[:10] == b"\x93NUMPY\x01\x00\x76\x00"
    assert data[10:69] == text.encode() and data[69:128] == b" " * 59
    assert data[128:] == np.arange(6.0).tobytes()


@pytest.mark.parametrize(
    "values",
    [
        np.arange(5.0),
        np.array(2.5),
        np.zeros(0),
        np.zeros((2, 0, 3)),
        np.array([[-0.0, np.inf], [-np.inf, 5e-324]]),
        np.frombuffer(struct.pack("<2Q", 0x7FF0000000000123, 0xFFF8000000000001), dtype="<f8"),
        np.arange(24.0).reshape(2, 3, 4),
    ],
    ids=["1d", "0d", "empty", "empty-3d", "specials", "nan-payloads", "3d"],
)
def test_npy_round_trips_with_numpy_both_ways(tmp_path, values):
    ours, theirs = str(tmp_path / "ours.npy"), str(tmp_path / "theirs.npy")
    t.save_npy(ours, to_ours(values) if values.size else t.zeros(values.shape))
    back = np.load(ours)
    assert back.dtype == np.float64 and back.shape == values.shape and back.tobytes() == values.tobytes()
    np.save(theirs, values)
    loaded = t.load_npy(theirs)
    assert loaded.shape == values.shape and np.asarray(loaded).tobytes() == values.tobytes()
    # The same bytes, but for the header's last: numpy ends it with a newline, ours with a space.
    mine, numpys = open(ours, "rb").read(), open(theirs, "rb").read()
    assert mine[127:128] == b" " and mine[:127] + mine[128:] == numpys[:127] + numpys[128:]


@pytest.mark.parametrize("kind", ["npy", "npz", "text"])
def test_empty_arrays_with_vast_axes_save(tmp_path, kind):
    path = str(tmp_path / "vast")
    a = t.zeros((0, 2**32, 2**32))
    if kind == "npy":
        t.save_npy(path, a)
        assert t.load_npy(path).shape == (0, 2**32, 2**32)
    elif kind == "npz":
        t.savez_npz(path, [a], ["a"])
        assert t.load_npz(path)[0][1].shape == (0, 2**32, 2**32)
    else:
        t.save_text(path, a)
        assert open(path).read() == ""


def test_npy_saves_the_logical_order_and_the_real_part(tmp_path):
    path = str(tmp_path / "a.npy")
    t.save_npy(path, to_ours(np.arange(6.0).reshape(2, 3)).T)
    assert np.load(path).tolist() == np.arange(6.0).reshape(2, 3).T.tolist()
    t.save_npy(path, t.ndarray([1 + 2j, -3j]))
    loaded = t.load_npy(path)
    assert loaded.dtype == "float64" and loaded.tolist() == [1.0, -0.0]


@pytest.mark.parametrize("version", [(1, 0), (2, 0), (3, 0)])
def test_npy_reads_every_version_numpy_writes(tmp_path, version):
    buffer = io.BytesIO()
    np.lib.format.write_array(buffer, np.arange(6.0).reshape(3, 2), version=version)
    loaded = t.load_npy(write(tmp_path / "v.npy", buffer.getvalue()))
    assert loaded.tolist() == np.arange(6.0).reshape(3, 2).tolist()


@pytest.mark.parametrize(
    "shape_text, shape",
    [
        ("(3)", (3,)), ("(3,)", (3,)), ("( 3 , )", (3,)), ("(+3,)", (3,)),
        ("(\u20033,\u00a0)", (3,)), ("()", ()), ("[3]", ()),
    ],
)
def test_npy_header_shapes_are_read_leniently(tmp_path, shape_text, shape):
    data = np.arange(8.0).tobytes()  # more than any shape here needs: the rest is ignored
    loaded = t.load_npy(write(tmp_path / "h.npy", npy_file(header(shape_text), data)))
    assert loaded.shape == shape
    assert np.asarray(loaded).ravel().tolist() == np.arange(8.0)[: int(np.prod(shape))].tolist()


# Writers of the old interpreters put an "L" after long integers; numpy reads
# the lengths, and so do we.
@pytest.mark.filterwarnings("ignore:Reading `.npy` or `.npz` file required additional header parsing")
@pytest.mark.parametrize("shape_text", ["(2L,)", "(1L, 3L)", "(3, 1L)", "(2L, 0L)", "( 4L , )"])
def test_npy_shapes_with_long_suffixes_read_as_numpy_reads_them(tmp_path, shape_text):
    path = write(tmp_path / "long.npy", npy_file(header(shape_text), np.ones(4).tobytes()))
    expected = np.load(path)
    loaded = t.load_npy(path)
    assert loaded.shape == expected.shape and np.asarray(loaded).tobytes() == expected.tobytes()


def test_npy_headers_without_keys_keep_the_lenient_reading(tmp_path):
    assert t.load_npy(write(tmp_path / "a.npy", npy_file("{}", struct.pack("<d", 7.0)))).tolist() == 7.0
    path = write(tmp_path / "b.npy", npy_file("{'shape': (2,)}", struct.pack("<2d", 1.0, 2.0)))
    assert t.load_npy(path).tolist() == [1.0, 2.0]


@pytest.mark.parametrize(
    "data, message",
    [
        (b"\x93NUM", "failed to fill whole buffer"),
        (b"\x93NUMPZ\x01\x00", "Not a valid .npy file"),
        (b"\x93NUMPY\x01", "failed to fill whole buffer"),
        (npy_file(header("(2,)"))[:-3], "failed to fill whole buffer"),
        (npy_file(header("(4,)")), "failed to fill whole buffer"),  # declared values are missing
        (npy_file(header("(4,)"), b"\0" * 31), "failed to fill whole buffer"),
        (npy_file(header("(2**62,)".replace("2**62", str(2**62)))), "failed to fill whole buffer"),
        (npy_file(header("(4294967296, 4294967296)")), "ShapeError/Overflow: arithmetic overflow"),
        (b"\x93NUMPY\x02\x00\xff\xff\xff\x7f{}", "failed to fill whole buffer"),  # a header past the file
        (npy_file("{'shape"), "Not a valid .npy file"),
        (npy_file("{'shapeé': (2,)}"), "Not a valid .npy file"),
        (npy_file("{'shape': )2,("), "Not a valid .npy file"),
        # A shape piece that is no length refuses the file rather than vanish.
        (npy_file(header("(3, x)"), b"\0" * 24), "Not a valid .npy file"),
        (npy_file(header("(2,,3)"), b"\0" * 48), "Not a valid .npy file"),
        (npy_file(header("(-1, 3)"), b"\0" * 24), "Not a valid .npy file"),
        (npy_file(header("(,)")), "Not a valid .npy file"),
        (npy_file(header("(3, L)"), b"\0" * 24), "Not a valid .npy file"),
        (npy_file(header("(3LL,)"), b"\0" * 24), "Not a valid .npy file"),
        # Lengths no index reaches, beside a zero so that nothing is to be read.
        (npy_file(header("(18446744073709551616, 0)")), "ShapeError/Overflow: arithmetic overflow"),
        (npy_file(header("(18446744073709551615, 0)")), "ShapeError/Overflow: arithmetic overflow"),
        (npy_file(header("(0, 9223372036854775808L)")), "ShapeError/Overflow: arithmetic overflow"),
    ],
    ids=["short-magic", "bad-magic", "short-version", "short-header", "no-data", "short-data", "huge-count",
         "overflow", "header-past-file", "cut-at-shape", "wide-after-shape", "close-before-open",
         "word-piece", "empty-piece", "negative-piece", "lone-comma", "lone-suffix", "double-suffix",
         "past-64-bits", "past-signed-range", "past-signed-range-long"],
)
def test_npy_reader_trusts_no_header(tmp_path, data, message):
    path = write(tmp_path / "bad.npy", data)
    with pytest.raises(ValueError, match=load_failure(re.escape(message), path)):
        t.load_npy(path)


@pytest.mark.parametrize(
    "data",
    [
        npy_file(header("(2,)", descr="'<i8'"), b"\0" * 16),
        npy_file(header("(2,)", descr="'>f8'"), b"\0" * 16),
        npy_file(header("(2,)", descr="[('a', '<f8')]"), b"\0" * 16),
        npy_file(header("(2, 2)", order="True"), b"\0" * 32),
        npy_file(header("(2,)"), b"\0" * 16, version=(1, 1)),
        npy_file(header("(2,)"), b"\0" * 16, version=(4, 0)),
    ],
    ids=["int", "big-endian", "structured", "fortran", "version-1.1", "version-4.0"],
)
def test_npy_reader_refuses_what_it_would_misread(tmp_path, data):
    with pytest.raises(ValueError):
        t.load_npy(write(tmp_path / "other.npy", data))


def test_npy_argument_and_file_errors(tmp_path):
    missing = tmp_path / "missing.npy"
    with pytest.raises(ValueError, match=load_failure(re.escape(f"Failed to open file: {os_error(2)}"), missing)):
        t.load_npy(str(missing))
    with pytest.raises(ValueError, match=load_failure(re.escape(os_error(21)), tmp_path)):
        t.load_npy(str(tmp_path))
    for path, code in ((str(tmp_path), 21), ("", 2), (str(tmp_path) + "/", 21)):
        with pytest.raises(ValueError, match=exactly(save_failure(f"Failed to create file: {os_error(code)}", path))):
            t.save_npy(path, t.zeros(1))
    for call in (lambda: t.save_npy("a\0b", t.zeros(1)), lambda: t.load_npy("a\0b")):
        with pytest.raises(ValueError, match="file name contained an unexpected NUL byte$"):
            call()
    with pytest.raises(TypeError) as info:
        t.load_npy(tmp_path / "a.npy")
    assert info.value.__notes__ == ["while processing 'filename'"]
    with pytest.raises(TypeError) as info:
        t.save_npy(str(tmp_path / "a.npy"), [1.0])
    assert info.value.__notes__ == ["while processing 'a'"]
    assert files_in(tmp_path) == []


def test_npy_header_too_large_to_write_changes_nothing(tmp_path):
    path = write(tmp_path / "old.npy", b"old")
    with pytest.raises(ValueError):
        t.save_npy(path, t.zeros([1] * 22000))
    assert open(path, "rb").read() == b"old" and files_in(tmp_path) == ["old.npy"]


def test_undecodable_names_are_encoded_as_open_does(tmp_path):
    name = os.fsdecode(b"caf\xe9.npy")  # a lone byte becomes a surrogate
    t.save_npy(str(tmp_path / name), t.ndarray([1.0]))
    assert os.listdir(os.fsencode(tmp_path)) == [b"caf\xe9.npy"]
    assert t.load_npy(str(tmp_path / name)).tolist() == [1.0]
    # A failure names it with the byte replaced, so the message stays text.
    missing = str(tmp_path / name / "f.npy")
    message = save_failure(f"Failed to create file: {os_error(20)}", f"{tmp_path}/caf\ufffd.npy/f.npy")
    with pytest.raises(ValueError, match=exactly(message)):
        t.save_npy(missing, t.ndarray([1.0]))


@given(hnp.arrays(np.float64, hnp.array_shapes(min_dims=0, max_dims=4, min_side=0, max_side=4)))
@settings(max_examples=40, deadline=None)
def test_npy_save_then_load_keeps_every_bit(values):
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "p.npy")
        t.save_npy(path, to_ours(values))
        back = t.load_npy(path)
        assert back.shape == values.shape and np.asarray(back).tobytes() == values.tobytes()


# ---------------------------------------------------------------- saves replace files whole

SAVES = {
    "npy": lambda path, a: t.save_npy(path, a),
    "text": lambda path, a: t.save_text(path, a),
    "npz": lambda path, a: t.savez_npz(path, [a], ["a"]),
}


# The same saves in a child process, where `save` is the one of KIND.
CHILD_SAVES = """
import telo_hub as t
save = {"npy": lambda p, a: t.save_npy(p, a), "text": lambda p, a: t.save_text(p, a),
        "npz": lambda p, a: t.savez_npz(p, [a], ["a"])}[KIND]
"""


def run_child(kind, script, user=None, cwd=None):
    """Runs `script` after CHILD_SAVES, as `user` (uid, gid) when given, in
    the folder `cwd` when given; returns what it printed. The child drops to
    the user itself: the interpreter may live where that user cannot run it,
    and the folder lie where that user cannot reach it by name."""
    code = CHILD_SAVES.replace("KIND", repr(kind))
    if user:
        code += f"import os\nos.setgroups([])\nos.setgid({user[1]})\nos.setuid({user[0]})\n"
    out = subprocess.run([sys.executable, "-c", code + script], capture_output=True, text=True, timeout=60, cwd=cwd)
    assert out.stderr == ""
    return out.stdout.strip()


def nobody():
    """The user (uid, gid) who has no privilege over other files, to run a
    child as; a skip where the tests cannot switch to that user."""
    if os.geteuid() != 0:
        pytest.skip("needs root to run a child as an unprivileged user")
    try:
        entry = pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no unprivileged user to run a child as")
    return entry.pw_uid, entry.pw_gid


@pytest.fixture
def unprivileged(tmp_path):
    """A folder and the user to run a child as: one who may write the folder
    but has no privilege over other files (nobody, when the tests run as root)."""
    if os.geteuid() != 0:
        yield tmp_path, None
        return
    user = nobody()
    folder = tempfile.mkdtemp()  # the parents of tmp_path are closed to other users
    os.chown(folder, *user)
    try:
        yield pathlib.Path(folder), user
    finally:
        shutil.rmtree(folder)


@pytest.mark.parametrize("links", [1, 2], ids=["alone", "hard-linked"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_save_over_a_file_size_limit_leaves_the_old_file(tmp_path, kind, links):
    path = write(tmp_path / "keep", b"old contents")
    if links == 2:  # written in place, the new bytes past the old end first
        os.link(path, tmp_path / "other")
    # In a child: the limit is per process. The interpreter ignores SIGXFSZ,
    # so an oversized write fails with EFBIG instead of ending the process.
    script = f"""
import resource
resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
try:
    save({path!r}, t.zeros(100000))
except ValueError as e:
    print(e)
"""
    assert run_child(kind, script) == save_failure(os_error(27), path)
    assert open(path, "rb").read() == b"old contents"
    assert files_in(tmp_path) == ["keep", "other"][:links]


@pytest.mark.parametrize(
    "file_mode, folder_mode, error",
    [
        (0o444, 0o755, f"Failed to create file: {os_error(13)}"),
        (0o644, 0o555, None),  # no temporary can be made: the file is written in place
    ],
    ids=["read-only-file", "read-only-folder"],
)
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_save_needs_the_right_to_write_the_file(unprivileged, kind, file_mode, folder_mode, error):
    folder, user = unprivileged
    path = write(folder / "p", b"old contents")
    if user:
        os.chown(path, *user)
    os.chmod(path, file_mode)
    inode = os.stat(path).st_ino
    script = f"""
try:
    save({str(path)!r}, t.zeros(3))
except ValueError as e:
    print(e)
"""
    os.chmod(folder, folder_mode)
    try:
        assert run_child(kind, script, user) == (save_failure(error, path) if error else "")
    finally:
        os.chmod(folder, 0o755)
    data = open(path, "rb").read()
    assert data == b"old contents" if error else data not in (b"old contents", b"")
    assert files_in(folder) == ["p"] and os.stat(path).st_ino == inode


@pytest.mark.parametrize("kind", sorted(SAVES))
def test_saves_keep_the_files_owner_group_mode_and_links(tmp_path, kind):
    def saved(values):
        """The bytes a save of `values` makes in a new file."""
        path = str(tmp_path / "fresh")
        SAVES[kind](path, values)
        data = open(path, "rb").read()
        os.unlink(path)
        return data

    linked = write(tmp_path / "linked", b"old" * 2000)
    os.link(linked, tmp_path / "second")
    for values in (t.ndarray([1.0, 2.0]), t.arange(0.0, 3000.0)):  # shorter, then longer than the old file
        SAVES[kind](linked, values)
        expected = saved(values)
        assert [open(tmp_path / name, "rb").read() for name in ("linked", "second")] == [expected] * 2
        assert os.stat(linked).st_nlink == 2 and files_in(tmp_path) == ["linked", "second"]
    if os.geteuid() != 0:
        return
    # Root may give any owner: the save stays a rename of a new file.
    for name, owner, group, mode in (("theirs", 65534, 0, 0o664), ("readonly", 0, 0, 0o444)):
        path = write(tmp_path / name, b"old")
        os.chown(path, owner, group)
        os.chmod(path, mode)
        inode = os.stat(path).st_ino
        SAVES[kind](path, t.ndarray([1.0, 2.0]))
        st = os.stat(path)
        assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (owner, group, mode)
        assert open(path, "rb").read() == saved(t.ndarray([1.0, 2.0])) and st.st_ino != inode


@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_save_keeps_a_group_it_cannot_give(unprivileged, kind):
    folder, user = unprivileged
    if not user:
        pytest.skip("needs root to make a file of a group the child is not in")
    path = write(folder / "shared", b"old")
    os.chown(path, user[0], 0)
    os.chmod(path, 0o664)
    assert run_child(kind, f"save({str(path)!r}, t.ndarray([1.0, 2.0]))", user) == ""
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (user[0], 0, 0o664)
    assert open(path, "rb").read() not in (b"old", b"") and files_in(folder) == ["shared"]


@pytest.mark.parametrize("links", [{"loop1": "loop2", "loop2": "loop1"}, {"self": "self"}], ids=["two", "one"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_symlink_loop_is_refused(tmp_path, kind, links):
    for name, to in links.items():
        os.symlink(to, tmp_path / name)
    path = str(tmp_path / next(iter(links)))
    with pytest.raises(ValueError, match=exactly(save_failure(f"Failed to create file: {os_error(40)}", path))):
        SAVES[kind](path, t.zeros(3))
    assert {name: os.readlink(tmp_path / name) for name in files_in(tmp_path)} == links


@pytest.mark.parametrize("kind", sorted(SAVES))
def test_saves_through_the_systems_own_links(tmp_path, kind):
    # Their text names no file a temporary could replace: a pipe, a file
    # since deleted. The save writes what the name leads to.
    if not os.path.isdir("/proc/self/fd"):
        pytest.skip("no /proc/self/fd")
    read, written = os.pipe()
    try:
        SAVES[kind](f"/proc/self/fd/{written}", t.ndarray([1.0, 2.0]))
        os.close(written)
        through_pipe = os.read(read, 1 << 16)
    finally:
        os.close(read)
    with open(tmp_path / "gone", "w+b") as f:
        os.unlink(f.name)
        SAVES[kind](f"/proc/self/fd/{f.fileno()}", t.ndarray([1.0, 2.0]))
        assert f.read() == through_pipe and files_in(tmp_path) == []
    SAVES[kind](str(tmp_path / "plain"), t.ndarray([1.0, 2.0]))
    assert open(tmp_path / "plain", "rb").read() == through_pipe


@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_full_device_is_written_in_place_and_reports_its_error(kind):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    with pytest.raises(ValueError, match=exactly(save_failure(os_error(28), "/dev/full"))):
        SAVES[kind]("/dev/full", t.zeros(1000))


@pytest.mark.parametrize("kind", sorted(SAVES))
def test_saves_keep_permissions_and_links(tmp_path, kind):
    target = write(tmp_path / "target", b"old")
    os.chmod(target, 0o640)
    link = tmp_path / "link"
    os.symlink("target", link)
    SAVES[kind](str(link), t.ndarray([1.0, 2.0]))
    assert os.path.islink(link) and stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert open(target, "rb").read() != b"old"
    assert files_in(tmp_path) == ["link", "target"]
    # A link to no file makes the file it names.
    os.symlink("made", tmp_path / "dangling")
    SAVES[kind](str(tmp_path / "dangling"), t.ndarray([1.0, 2.0]))
    assert os.path.islink(tmp_path / "dangling") and open(tmp_path / "made", "rb").read() == open(target, "rb").read()
    fresh = str(tmp_path / "fresh")
    mask = os.umask(0o022)
    try:
        SAVES[kind](fresh, t.ndarray([1.0]))
    finally:
        os.umask(mask)
    assert stat.S_IMODE(os.stat(fresh).st_mode) == 0o644


def bytes_of(kind, values, folder):
    """The bytes a save of `values` makes in a new file of `folder`."""
    path = os.path.join(folder, ".expected")
    SAVES[kind](path, values)
    data = pathlib.Path(path).read_bytes()
    os.unlink(path)
    return data


# How each kind of image is made, and the program that mounts it. exFAT and
# NTFS are mounted by their programs in user space (FUSE), which this
# kernel runs where it has no driver of its own for them; the exFAT one
# wants a block device, a loop device over the image.
IMAGES = {
    "ext4": (["mkfs.ext4", "-q", "-F"], None),
    "exfat": (["mkfs.exfat"], "mount.exfat-fuse"),
    "ntfs": (["mkntfs", "-q", "-F", "-f"], "ntfs-3g"),
}


@pytest.fixture
def small_mount(tmp_path):
    """Mounts a small file system of the given type ("tmpfs", "ramfs", which
    keeps no size, or an image of one of IMAGES; ext4 with the given
    options) at a new folder and returns the folder and a function that
    mounts it again; unmounted afterwards. Skipped where this machine does
    not let the tests mount one."""
    mounted, devices = [], []

    def mount(kind, megabytes, options=""):
        if os.geteuid() != 0:
            pytest.skip("mounting a file system needs root")
        point = tmp_path / f"mnt{len(mounted)}"
        point.mkdir()

        # An image is mounted through a loop device of its own each time. A
        # mount that reused the image's last device could be handed the file
        # system still alive on it: a process that copied the mount table
        # (a new mount namespace) keeps the old mount, and a file system
        # shut down there stays shut down.
        def attach(image):
            loop = subprocess.run(["losetup", "-f", "--show", str(image)], capture_output=True, text=True)
            if loop.returncode != 0:
                pytest.skip(f"no loop device for an {kind} image: {loop.stderr.strip()}")
            devices.append(loop.stdout.strip())
            return devices[-1]

        if kind == "tmpfs":
            command = lambda: ["mount", "-t", "tmpfs", "-o", f"size={megabytes}m", "tmpfs", str(point)]
        elif kind == "ramfs":
            command = lambda: ["mount", "-t", "ramfs", "ramfs", str(point)]
        else:
            make, program = IMAGES[kind]
            for tool in filter(None, [make[0], program]):
                if not shutil.which(tool):
                    pytest.skip(f"no {tool} to make or mount an {kind} image with")
            image = tmp_path / f"image{len(mounted)}"
            write(image, b"")
            os.truncate(image, megabytes << 20)
            subprocess.run([*make, str(image)], check=True, capture_output=True)
            if kind == "ext4":
                command = lambda: ["mount", *(["-o", options] if options else []), attach(image), str(point)]
            elif kind == "exfat":
                command = lambda: [program, attach(image), str(point)]
            else:
                command = lambda: [program, str(image), str(point)]
        out = subprocess.run(command(), capture_output=True, text=True)
        if out.returncode != 0:
            pytest.skip(f"cannot mount {kind} here: {(out.stderr or out.stdout).strip()}")
        mounted.append(point)
        return point, lambda: subprocess.run(command(), check=True)

    yield mount
    for point in mounted:
        # Lazily: a failed assertion may still hold a file of it open.
        subprocess.run(["umount", "-l", str(point)], capture_output=True)
    for device in devices:
        subprocess.run(["losetup", "-d", device], capture_output=True)


EXT4_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
SHUTDOWN_WITHOUT_LOG_FLUSH = 2  # what a power cut leaves: the disk as it is, nothing more written


@pytest.mark.parametrize("folder_mode", [0o755, 0o333], ids=["readable-folder", "write-only-folder"])
@pytest.mark.parametrize("road", ["new", "rename", "in-place"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_finished_save_outlasts_a_power_cut(tmp_path, small_mount, kind, road, folder_mode):
    # The journal commits on its own only every 300 s: what outlasts the
    # cut is what the save put on the disk. A folder its user may write
    # but not read cannot be opened to be flushed.
    point, mount_again = small_mount("ext4", 32, "commit=300")
    user = nobody() if folder_mode == 0o333 else None
    folder = point / "box"
    folder.mkdir()
    names = ["f"]
    if road != "new":
        write(folder / "f", b"old" * 100_000)
        if road == "in-place":
            os.link(folder / "f", folder / "other")
            names.append("other")
    if user:
        for name in [".", *names] if road != "new" else ["."]:
            os.chown(folder / name, *user)
    os.chmod(folder, folder_mode)
    os.sync()
    assert run_child(kind, "save('f', t.arange(0.0, 50_000.0))", user, cwd=folder) == ""
    fd = os.open(point, os.O_RDONLY)
    try:
        fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", SHUTDOWN_WITHOUT_LOG_FLUSH))
    except OSError as e:
        pytest.skip(f"this kernel does not let the tests shut a file system down: {e}")
    finally:
        os.close(fd)
    subprocess.run(["umount", str(point)], check=True)
    mount_again()
    assert files_in(folder) == names
    expected = bytes_of(kind, t.arange(0.0, 50_000.0), tmp_path)
    assert [(folder / name).read_bytes() == expected for name in names] == [True] * len(names)


@pytest.mark.parametrize(
    "failure, message",
    [("size-limit", os_error(27)), ("full-disk", os_error(28))],
)
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_failed_save_in_place_leaves_the_old_bytes(tmp_path, small_mount, kind, failure, message):
    # A hard-linked file larger than the new one, written in place: the
    # first write that fails would land in the middle of the old bytes.
    if failure == "size-limit":
        folder, limit = tmp_path, "resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))"
        old = bytes(range(256)) * (8 << 12)  # 8 MiB, above the limit
    else:
        folder, _ = small_mount("tmpfs", 4)
        limit = ""
        old = bytes(range(256)) * 256  # 64 KiB of data, then a hole to 8 MiB
    path = write(folder / "keep", old)
    if failure == "full-disk":
        os.truncate(path, 8 << 20)
        old = pathlib.Path(path).read_bytes()
        with open(folder / "filler", "wb") as f:  # leaves 256 KiB free
            free = os.statvfs(folder).f_bavail * os.statvfs(folder).f_frsize
            f.write(b"\1" * (free - (256 << 10)))
    os.link(path, folder / "other")
    before = files_in(folder)
    script = f"""
import resource
{limit}
try:
    save({path!r}, t.arange(0.0, 200000.0))
except ValueError as e:
    print(e)
"""
    assert run_child(kind, script) == save_failure(message, path)
    assert pathlib.Path(path).read_bytes() == old
    assert files_in(folder) == before


@pytest.mark.parametrize("links", [1, 2], ids=["alone", "hard-linked"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_file_system_that_counts_no_blocks_refuses_no_save(tmp_path, small_mount, kind, links):
    # ramfs reports no block free, nor any in all: a figure it does not keep.
    folder, _ = small_mount("ramfs", 0)
    assert os.statvfs(folder).f_blocks == 0
    path = write(folder / "f", b"old")
    if links == 2:
        os.link(path, folder / "other")
    for values in (t.zeros((5, 0)), t.arange(0.0, 3.0)):
        SAVES[kind](path, values)
        assert pathlib.Path(path).read_bytes() == bytes_of(kind, values, tmp_path)


@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_file_mounted_on_its_name_is_written_in_place(tmp_path, kind):
    # No rename can replace a mount point: the bytes go into the mounted file.
    if os.geteuid() != 0:
        pytest.skip("mounting a file on a name needs root")
    source = write(tmp_path / "source", b"old" * 1000)
    path = write(tmp_path / "f", b"")
    out = subprocess.run(["mount", "--bind", source, path], capture_output=True, text=True)
    if out.returncode != 0:
        pytest.skip(f"cannot mount a file here: {out.stderr.strip()}")
    try:
        for values in (t.arange(0.0, 1000.0), t.zeros(3)):  # longer, then shorter than the old file
            SAVES[kind](path, values)
            expected = bytes_of(kind, values, tmp_path)
            assert [pathlib.Path(name).read_bytes() == expected for name in (path, source)] == [True, True]
            assert files_in(tmp_path) == ["f", "source"]
    finally:
        subprocess.run(["umount", "-l", path], capture_output=True)


# What a loader of each kind prints: the number of values it read.
LOADED_SIZE = {"npy": "t.load_npy(p).size", "text": "t.load_text(p).size", "npz": "t.load_npz(p)[0][1].size"}
RACE_ROUNDS = 40


@pytest.mark.parametrize("kind", sorted(SAVES))
def test_saves_in_place_wait_for_each_other_and_loads_see_whole_versions(tmp_path, kind):
    # Round after round, a growing and a shrinking save of a hard-linked
    # file start together, while a third process loads it over and over.
    # Unlocked, the shrinking save's truncate lands between the growing
    # save's writes, and a load meets a file half written.
    path = str(tmp_path / "f")
    sizes = (400_000, 1000)
    versions = {bytes_of(kind, t.arange(0.0, float(n)), tmp_path) for n in sizes}
    write(path, min(versions))
    os.link(path, tmp_path / "other")
    stop = str(tmp_path / "stop")
    saver = CHILD_SAVES.replace("KIND", repr(kind)) + f"""
import sys
values = t.arange(0.0, float(sys.argv[1]))
print("ready", flush=True)
for _ in sys.stdin:
    save({path!r}, values)
    print("saved", flush=True)
"""
    loader = f"""
import os
import telo_hub as t
p, loads, torn = {path!r}, 0, []
print("ready", flush=True)
while not os.path.exists({stop!r}):
    try:
        n = {LOADED_SIZE[kind]}
    except ValueError as e:
        n = str(e)
    loads += 1
    if n not in {sizes!r}:
        torn.append(n)
print(loads, torn[:3])
"""
    savers = [subprocess.Popen([sys.executable, "-c", saver, str(n)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True) for n in sizes]
    reader = subprocess.Popen([sys.executable, "-c", loader], stdout=subprocess.PIPE, text=True)
    try:
        for child in [*savers, reader]:
            assert child.stdout.readline() == "ready\n"
        for round_ in range(RACE_ROUNDS):
            for child in savers:
                child.stdin.write("go\n")
                child.stdin.flush()
            assert [child.stdout.readline() for child in savers] == ["saved\n"] * 2
            data = pathlib.Path(path).read_bytes()
            assert data in versions and (tmp_path / "other").read_bytes() == data, round_
            assert files_in(tmp_path) == ["f", "other"]
        write(stop, b"")
        loads, torn = reader.communicate(timeout=60)[0].split(" ", 1)
        assert int(loads) > 0 and torn.strip() == "[]"
    finally:
        for child in [*savers, reader]:
            child.kill()
            child.wait()


# A save alternates between two versions in a child killed at random
# moments (fixed seed): each kill leaves the file whole in one version,
# or, on the in-place road, a whole copy of one beside it. Nothing else
# is left but that copy, or for an instant a renamed new file.
KILLS = 12


@pytest.mark.parametrize("links", [1, 2], ids=["rename", "in-place"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_killed_save_leaves_one_whole_version(tmp_path, kind, links):
    folder = tmp_path / "saves"
    folder.mkdir()
    try:
        os.close(os.open(folder, os.O_TMPFILE | os.O_RDWR))
    except (AttributeError, OSError):
        pytest.skip("no unnamed files on this file system: a killed save leaves its named temporary")
    path = str(folder / "f")
    versions = {bytes_of(kind, t.arange(0.0, 300_000.0) * sign, tmp_path) for sign in (1.0, -1.0)}
    write(path, min(versions))
    names = ["f", "other"][:links]
    if links == 2:
        os.link(path, folder / "other")
    code = CHILD_SAVES.replace("KIND", repr(kind)) + f"""
versions = [t.arange(0.0, 300_000.0) * sign for sign in (1.0, -1.0)]
print("ready", flush=True)
while True:
    for values in versions:
        save({path!r}, values)
"""
    rng = random.Random(31)
    for kill in range(KILLS):
        child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
        try:
            assert child.stdout.readline() == "ready\n"
            time.sleep(rng.uniform(0.0, 0.3))
        finally:
            child.kill()
            child.wait()
            child.stdout.close()
        target = pathlib.Path(path).read_bytes()
        leftovers = [name for name in files_in(folder) if name not in names]
        kept = [(folder / name).read_bytes() for name in leftovers]
        assert len(leftovers) <= 1 and all(data in versions for data in kept), (kill, leftovers)
        assert target in versions or kept, kill
        assert os.stat(path).st_nlink == links
        if target not in versions:
            # The recovery the copy is kept for, so that the next child, if
            # killed before its own copy is made, leaves a whole version.
            with open(path, "r+b") as f:
                f.write(kept[0])
                f.truncate()
        for name in leftovers:
            os.unlink(folder / name)


@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_save_killed_while_it_overwrites_leaves_the_old_bytes_beside(tmp_path, kind):
    # Killed (by the tracer) as it is about to overwrite the head of a
    # hard-linked file, after the new bytes past the old end went in.
    if not shutil.which("strace"):
        pytest.skip("no strace to stop a save at a chosen system call")
    old = b"old" * 1000
    path = write(tmp_path / "f", old)
    os.link(path, tmp_path / "other")
    code = CHILD_SAVES.replace("KIND", repr(kind)) + f"save({path!r}, t.arange(0.0, 10000.0))"
    out = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                          "-e", "inject=pwrite64:signal=SIGKILL:when=2", sys.executable, "-c", code],
                         capture_output=True, timeout=60)
    if out.returncode != -signal.SIGKILL:
        pytest.skip(f"strace could not stop the save here: {out.stderr.decode(errors='replace').strip()}")
    leftovers = [name for name in files_in(tmp_path) if name not in ("f", "other")]
    assert [(tmp_path / name).read_bytes() for name in leftovers] == [old]
    assert pathlib.Path(path).read_bytes() != old  # the kill came in the middle


# A save in a child that strace tampers with once the interpreter is up,
# so that only the save's own system calls count.
TRACED_SAVE = """
import sys
values = VALUES
print("ready", flush=True)
sys.stdin.readline()
try:
    save(PATH, values)
except ValueError as e:
    print(e)
"""


def traced_save(kind, path, values, tamper):
    """Runs save(path, values) (`values` a text to evaluate) in a child
    whose calls strace changes as `tamper` says ("fsync:error=EIO:when=2");
    returns what the child printed (a save's failure) and the trace."""
    if not shutil.which("strace"):
        pytest.skip("no strace to tamper with a save's system calls")
    code = CHILD_SAVES.replace("KIND", repr(kind)) + TRACED_SAVE.replace("VALUES", values).replace("PATH", repr(path))
    with tempfile.TemporaryDirectory() as scratch:
        trace = os.path.join(scratch, "trace")
        child = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
        tracer = None
        try:
            assert child.stdout.readline() == "ready\n"
            tracer = subprocess.Popen(["strace", "-qq", "-o", trace, "-e", f"trace={tamper.split(':')[0]}",
                                       "-e", f"inject={tamper}", "-p", str(child.pid)],
                                      stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 10
            while "TracerPid:\t0\n" in pathlib.Path(f"/proc/{child.pid}/status").read_text():
                if tracer.poll() is not None or time.monotonic() > deadline:
                    pytest.skip(f"strace could not attach to the child: {tracer.stderr.read().strip()}")
                time.sleep(0.001)
            out = child.communicate("go\n", timeout=60)[0]
            tracer.wait(timeout=30)
            return out.strip(), pathlib.Path(trace).read_text()
        finally:
            for process in filter(None, (child, tracer)):
                process.kill()
                process.wait()


# Every second call of each of these fails with EINTR (the first, the
# third, ...), as file systems over a network or in user space may fail
# them, so each call the save makes is interrupted once. Each road names
# the calls it must have met.
INTERRUPTED_CALLS = ("newfstatat,openat,statx,fchown,fchmod,flistxattr,fgetxattr,fsetxattr,fcntl,fallocate,"
                     "copy_file_range,write,pwrite64,fsync,linkat,renameat,ftruncate,unlinkat,close")
ROAD_CALLS = {
    "new": {"newfstatat", "openat", "statx", "fsync", "linkat"},
    "rename": {"newfstatat", "fchown", "fsetxattr", "fsync", "linkat", "renameat"},
    "in-place": {"newfstatat", "fcntl", "fsync", "linkat", "ftruncate", "unlinkat"},
}


@pytest.mark.parametrize("road", sorted(ROAD_CALLS))
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_interrupted_calls_are_tried_again(tmp_path, kind, road):
    if os.geteuid() != 0:
        pytest.skip("needs root to give the file an owner the save must give again")
    path = str(tmp_path / "f")
    names = ["f"]
    if road != "new":
        write(path, b"old" * 10_000)  # longer than the save: the in-place road truncates
        os.chown(path, 65534, 65534)
        os.setxattr(path, "user.note", b"kept")
        if road == "in-place":
            os.link(path, tmp_path / "other")
            names.append("other")
    inode = os.stat(path).st_ino if road != "new" else None
    out, trace = traced_save(kind, path, "t.arange(0.0, 1000.0)", f"{INTERRUPTED_CALLS}:error=EINTR:when=1+2")
    assert out == ""
    injected = {line.split("(")[0] for line in trace.splitlines() if line.endswith("(INJECTED)")}
    assert ROAD_CALLS[road] <= injected, trace
    expected = bytes_of(kind, t.arange(0.0, 1000.0), tmp_path)
    assert [(tmp_path / name).read_bytes() == expected for name in names] == [True] * len(names)
    assert files_in(tmp_path) == names
    if road != "new":
        st = os.stat(path)
        assert (st.st_ino == inode) == (road == "in-place") and (st.st_uid, st.st_gid) == (65534, 65534)
        assert os.getxattr(path, "user.note") == b"kept"
    # A descriptor is gone whatever close returned: closing it again could
    # close one another thread has just opened.
    lines = trace.splitlines()
    assert not [a for a, b in zip(lines, lines[1:]) if a.startswith("close(") and a.endswith("(INJECTED)")
                and b.split("=")[0] == a.split("=")[0]]


# A file system in user space (FUSE) may make the file or the link asked
# for and still answer EINTR, its caller having stopped waiting. This shim,
# preloaded into a child, answers so the first try at each name of an
# exclusive create (SHIM_NAMED, which also refuses unnamed files, O_TMPFILE,
# as FUSE does), or else of a link of a file open without a name; with
# SHIM_STOP, it also sends SIGINT just before it answers.
DONE_YET_INTERRUPTED = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

// Whether `path` differs from the last one asked for (one thread saves).
static int first_try(char* last, const char* path) {
    if (strcmp(last, path) == 0) return 0;
    strncpy(last, path, 4095);
    return 1;
}

static int interrupted(void) {
    if (getenv("SHIM_STOP")) raise(SIGINT);
    errno = EINTR;
    return -1;
}

int openat(int folder, const char* path, int flags, ...) {
    static char last[4096];
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && getenv("SHIM_NAMED")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && getenv("SHIM_NAMED") && first_try(last, path)) {
        const int fd = real(folder, path, flags, mode);
        if (fd < 0) return fd;
        close(fd);
        return interrupted();
    }
    return real(folder, path, flags, mode);
}

int linkat(int from_folder, const char* from, int folder, const char* path, int flags) {
    static char last[4096];
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    if (!getenv("SHIM_NAMED") && strncmp(from, "/proc/self/fd/", 14) == 0 && first_try(last, path)) {
        const int made = real(from_folder, from, folder, path, flags);
        return made != 0 ? made : interrupted();
    }
    return real(from_folder, from, folder, path, flags);
}
"""


@pytest.fixture(scope="module")
def done_yet_interrupted(tmp_path_factory):
    """The shim above, built; a skip where no C compiler is at hand."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        pytest.skip("no C compiler to build a shim that makes a file and answers EINTR")
    folder = tmp_path_factory.mktemp("shim")
    (folder / "shim.c").write_text(DONE_YET_INTERRUPTED)
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(folder / "shim.so"), str(folder / "shim.c"), "-ldl"],
                   check=True, capture_output=True)
    return str(folder / "shim.so")


@pytest.mark.parametrize("stop", [False, True], ids=["tried-again", "stopped"])
@pytest.mark.parametrize("made", ["create", "link"])
@pytest.mark.parametrize("road", ["new", "rename", "in-place"])
def test_an_interrupted_create_that_made_its_file_leaves_nothing_behind(tmp_path, done_yet_interrupted, road,
                                                                        made, stop):
    # The temporary's create (or link, where it had no name), the copy's in
    # place, and the new file's link at its name: each is made, answered
    # with EINTR and tried again. The save takes what it made, or removes
    # it when Ctrl-C stops it there.
    path = str(tmp_path / "f")
    names = [] if road == "new" and stop else ["f"]
    if road != "new":
        write(path, b"old")
        if road == "in-place":
            os.link(path, tmp_path / "other")
            names.append("other")
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1",
               LD_PRELOAD=" ".join(filter(None, (os.environ.get("LD_PRELOAD"), done_yet_interrupted))))
    if made == "create":
        env["SHIM_NAMED"] = "1"
    if stop:
        env["SHIM_STOP"] = "1"
    code = f"""
import signal
import telo_hub as t
signal.signal(signal.SIGINT, signal.default_int_handler)
try:
    t.save_npy({path!r}, t.arange(0.0, 1000.0))
    print("saved")
except KeyboardInterrupt:
    print("stopped")
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)
    assert out.stdout == ("stopped\n" if stop else "saved\n"), out.stderr
    assert files_in(tmp_path) == sorted(names)
    if names:
        expected = b"old" if stop else bytes_of("npy", t.arange(0.0, 1000.0), tmp_path)
        assert pathlib.Path(path).read_bytes() == expected


# Failures after the new bytes took the file's place, or in the middle of
# overwriting it: (road, the call that fails and when, what the message
# says the disk holds (COPY: the copy of the old bytes), whether the new
# bytes are in the file, whether the copy stays).
AFTER_COMMIT = {
    # The temporary's flush, then the folder's.
    "rename-folder-flush": ("rename", "fsync:when=2", "holds the new bytes, not confirmed on the disk", True, False),
    # The old file's descriptor, then the temporary's.
    "rename-close": ("rename", "close:when=2", "holds the new bytes, not confirmed on the disk", True, False),
    # The file's.
    "in-place-close": ("in-place", "close:when=1",
                       "holds the new bytes, not confirmed on the disk; its old bytes are kept in COPY", True, True),
    "in-place-copy-removal": ("in-place", "unlinkat:when=1", "holds the new bytes; its old bytes are kept in COPY",
                              True, True),
    # The copy's, the folder's, the file's, then the folder's again.
    "in-place-removal-flush": ("in-place", "fsync:when=4",
                               "holds the new bytes; the removal of COPY is not confirmed on the disk", True, False),
    # The file's flush fails, and its old bytes go back from the copy.
    "in-place-put-back": ("in-place", "fsync:when=3", None, False, False),
    # ... and putting them back fails too.
    "in-place-partly-overwritten": ("in-place", "fsync:when=3+", "is partly overwritten; its old bytes are kept in COPY",
                                    None, True),
}


@pytest.mark.parametrize("road, fault, state, new_bytes, copy_stays", AFTER_COMMIT.values(), ids=AFTER_COMMIT)
def test_a_failure_says_what_the_disk_holds(tmp_path, road, fault, state, new_bytes, copy_stays):
    path = str(tmp_path / "f")
    old = b"old" * 10_000
    write(path, old)
    names = ["f"]
    if road == "in-place":
        os.link(path, tmp_path / "other")
        names.append("other")
    call, when = fault.split(":")
    out, trace = traced_save("npy", path, "t.arange(0.0, 1000.0)", f"{call}:error=EIO:{when}")
    assert "(INJECTED)" in trace
    copies = [name for name in files_in(tmp_path) if name not in names]
    assert len(copies) == copy_stays
    expected = re.escape(save_failure(os_error(5), path))
    if state:
        copy = re.escape(str(tmp_path / copies[0])) if copies else re.escape(f"{tmp_path}/.f.old-") + r"\d+-\d+"
        expected += re.escape(" " + state).replace("COPY", f"'{copy}'")
    assert re.fullmatch(expected, out), out
    if copies:
        assert (tmp_path / copies[0]).read_bytes() == old
    data = [(tmp_path / name).read_bytes() for name in names]
    if new_bytes is not None:
        assert data == [bytes_of("npy", t.arange(0.0, 1000.0), tmp_path) if new_bytes else old] * len(names)


@pytest.mark.parametrize("length", [250, 251, 255])
def test_long_names_take_the_rename_road(tmp_path, length):
    path = write(tmp_path / ("n" * length), b"old")
    inode = os.stat(path).st_ino
    t.save_npy(path, t.zeros(3))
    assert os.stat(path).st_ino != inode and files_in(tmp_path) == ["n" * length]
    assert pathlib.Path(path).read_bytes() == bytes_of("npy", t.zeros(3), tmp_path)


@pytest.mark.parametrize("kind", ["exfat", "ntfs"])
def test_names_beside_a_long_name_are_cut_between_characters(small_mount, kind):
    # The temporary's name `.NAME.tmp-PID-N` is NAME shortened to fit 255
    # bytes. These file systems keep names in UTF-16 and refuse one cut
    # inside a character: the save would find no temporary and go in place.
    # Where the cut falls depends on the length of the PID, so two names of
    # 405 and 406 bytes are saved in one child: one of them meets a cut
    # inside a character.
    point, _ = small_mount(kind, 32)
    paths = [write(point / (start + "é" * 200 + ".npy"), b"old" * 1000) for start in ("a", "ab")]
    inodes = [os.stat(path).st_ino for path in paths]
    assert run_child("npy", f"for p in {paths!r}: save(p, t.arange(0.0, 100.0))") == ""
    assert [os.stat(path).st_ino != inode for path, inode in zip(paths, inodes)] == [True, True]
    assert files_in(point) == sorted(os.path.basename(path) for path in paths)
    expected = bytes_of("npy", t.arange(0.0, 100.0), point)
    assert [pathlib.Path(path).read_bytes() == expected for path in paths] == [True, True]


def test_paths_near_the_limit_take_both_roads(tmp_path):
    # A path of 4,094 bytes, one short of the system's limit: the names of
    # the temporary and the copy beside it, longer than the file's, would
    # pass the limit as paths, and are given relative to the folder.
    folder = str(tmp_path)
    while 4094 - len(folder) - 1 > 255:
        folder = os.path.join(folder, "d" * min(200, 4094 - len(folder) - 1 - 100))
        os.mkdir(folder)
    path = os.path.join(folder, "n" * (4094 - len(folder) - 1))
    assert len(path) == 4094
    other = os.path.join(folder, "other")
    for links, values in ((1, t.arange(0.0, 1000.0)), (2, t.zeros(3))):
        write(path, b"old" * 1000)
        if links == 2:
            os.link(path, other)
        inode = os.stat(path).st_ino
        t.save_npy(path, values)
        assert (os.stat(path).st_ino == inode) == (links == 2), links
        assert pathlib.Path(path).read_bytes() == bytes_of("npy", values, tmp_path)
        assert len(os.listdir(folder)) == links


# Saves in a child with one limit or another, where the rename road cannot
# be had: (the file's names, the limit, the values saved, the failure).
# With one descriptor left neither a new file nor a copy can be opened
# beside the old one; a file larger than the size limit cannot be copied.
COPY_REFUSED = {
    "one-descriptor": (1, "hold_all_descriptors_but(1)", 1000, f"Failed to copy the file's old bytes: {os_error(24)}"),
    "two-descriptors": (1, "hold_all_descriptors_but(2)", 1000, None),  # enough for the rename road
    "size-limit": (2, "resource.setrlimit(resource.RLIMIT_FSIZE, (1_000_000, 1_000_000))", 100_000,
                   f"Failed to copy the file's old bytes: {os_error(27)}"),
}


@pytest.mark.parametrize("links, limit, count, failure", COPY_REFUSED.values(), ids=COPY_REFUSED)
def test_no_save_in_place_without_the_copy_of_the_old_bytes(tmp_path, links, limit, count, failure):
    # The old file is larger than the new one: written in place without a
    # copy, a kill in the middle would leave it mixed, nothing beside it.
    if failure and "hold_all" in limit and "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer runtime needs descriptors of its own to check a thrown exception")
    old = bytes(range(256)) * 6250  # 1.6 MB
    path = write(tmp_path / "f", old)
    if links == 2:
        os.link(path, tmp_path / "other")
    before, inode = files_in(tmp_path), os.stat(path).st_ino
    script = f"""
import os, resource

def hold_all_descriptors_but(free):
    held = []
    resource.setrlimit(resource.RLIMIT_NOFILE, (256, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    try:
        while True:
            held.append(os.open("/dev/null", os.O_RDONLY))
    except OSError:
        pass
    for fd in held[-free:]:
        os.close(fd)

{limit}
try:
    save({path!r}, t.arange(0.0, {count}.0))
except ValueError as e:
    print(e)
"""
    assert run_child("npy", script) == (save_failure(failure, path) if failure else "")
    assert files_in(tmp_path) == before
    if failure:
        assert pathlib.Path(path).read_bytes() == old and os.stat(path).st_ino == inode
    else:
        assert pathlib.Path(path).read_bytes() == bytes_of("npy", t.arange(0.0, count), tmp_path)
        assert os.stat(path).st_ino != inode


@pytest.fixture
def append_only_folder(small_mount):
    """A folder on a small ext4 whose entries can be added but never
    removed or replaced (chattr +a); the attribute is taken off afterwards."""
    point, _ = small_mount("ext4", 16)
    folder = point / "box"
    folder.mkdir()
    if not shutil.which("chattr"):
        pytest.skip("no chattr to make a folder append-only")
    out = subprocess.run(["chattr", "+a", str(folder)], capture_output=True, text=True)
    if out.returncode != 0:
        pytest.skip(f"cannot make a folder append-only here: {out.stderr.strip()}")
    try:
        yield folder
    finally:
        subprocess.run(["chattr", "-a", str(folder)], capture_output=True)


@pytest.mark.parametrize("links", [0, 1, 2], ids=["new", "alone", "hard-linked"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_saves_in_an_append_only_folder_leave_no_file_behind(append_only_folder, kind, links):
    # No name made there could be removed: the file is made with its own
    # name, or written in place with an unnamed copy of its old bytes.
    folder = append_only_folder
    path = str(folder / "f")
    names = ["f", "other"][:max(links, 1)]
    if links:
        write(path, b"old" * 1000)
    if links == 2:
        os.link(path, folder / "other")
    for values in (t.arange(0.0, 1000.0), t.zeros(3)):  # longer, then shorter than the old file
        SAVES[kind](path, values)
        expected = bytes_of(kind, values, folder.parent)
        assert [(folder / name).read_bytes() == expected for name in names] == [True] * len(names)
        assert files_in(folder) == names


@pytest.mark.parametrize("when, copy_kept", [("when=2", False), ("when=2+", True)],
                         ids=["put-back", "partly-overwritten"])
def test_an_unnamed_copy_puts_the_old_bytes_back(append_only_folder, when, copy_kept):
    # The copy's flush, then the file's fails. The copy puts the old bytes
    # back; where that fails too, it takes a name, all that is left of them.
    path = write(append_only_folder / "f", b"old" * 10_000)
    out, _ = traced_save("npy", path, "t.arange(0.0, 1000.0)", f"fsync:error=EIO:{when}")
    copies = [name for name in files_in(append_only_folder) if name != "f"]
    expected = save_failure(os_error(5), path)
    if copy_kept:
        assert len(copies) == 1 and (append_only_folder / copies[0]).read_bytes() == b"old" * 10_000
        expected += f" is partly overwritten; its old bytes are kept in '{append_only_folder / copies[0]}'"
    else:
        assert copies == [] and pathlib.Path(path).read_bytes() == b"old" * 10_000
    assert out == expected


def test_the_copy_of_a_sparse_file_keeps_its_holes(tmp_path, small_mount):
    # A hard-linked file of 256 MiB on a disk of 64, all holes but two runs
    # of data. The save fails at the file's flush (the copy's, the folder's,
    # then the file's) and puts the old bytes back from the copy: a copy
    # with its holes written out would not fit, and the file is left mixed.
    # The new bytes land in a hole, which is a hole again afterwards.
    point, _ = small_mount("ext4", 64)
    path = str(point / "f")
    runs = {1 << 20: bytes(range(256)) * 256, 128 << 20: b"\1" * (64 << 10)}
    with open(path, "wb") as f:
        for offset, data in runs.items():
            f.seek(offset)
            f.write(data)
        f.truncate(256 << 20)
    os.link(path, point / "other")
    blocks = os.stat(path).st_blocks
    out, _ = traced_save("npy", path, "t.arange(0.0, 1000.0)", "fsync:error=EIO:when=3")
    assert out == save_failure(os_error(5), path)
    assert files_in(point) == ["f", "lost+found", "other"]
    assert os.stat(path).st_size == 256 << 20 and os.stat(path).st_blocks <= blocks
    with open(path, "rb") as f:
        for offset, data in runs.items():
            f.seek(offset)
            assert f.read(len(data)) == data
        assert os.pread(f.fileno(), 8128, 0) == bytes(8128)


def access_list(*entries):
    """The value of system.posix_acl_access for (tag, permission bits, id) entries."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


NO_ID = 0xFFFFFFFF
# user::rw- user:1000:rw- group::--- mask::rw- other::---
ACL_ONE_USER = access_list((1, 6, NO_ID), (2, 6, 1000), (4, 0, NO_ID), (0x10, 6, NO_ID), (0x20, 0, NO_ID))


@pytest.mark.parametrize(
    "privileged, attributes, road",
    [
        (True, {"system.posix_acl_access": ACL_ONE_USER, "user.note": b"kept", "trusted.tag": b"t"}, "rename"),
        (False, {"system.posix_acl_access": ACL_ONE_USER, "user.note": b"kept"}, "rename"),
        # A label this process may read but not give: written in place.
        (False, {"user.note": b"kept", "security.telo_hub": b"label"}, "in-place"),
    ],
    ids=["root", "owner", "label-it-cannot-give"],
)
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_saves_keep_extended_attributes(unprivileged, kind, privileged, attributes, road):
    folder, user = unprivileged
    if not user:
        pytest.skip("needs root to give a file a label its owner cannot give")
    path = write(folder / "f", b"old")
    os.chown(path, *user)
    os.chmod(path, 0o660)
    try:
        for name, value in attributes.items():
            os.setxattr(path, name, value)
    except OSError as e:
        pytest.skip(f"this file system keeps no such attribute: {e}")
    before = {name: os.getxattr(path, name) for name in os.listxattr(path)}
    inode = os.stat(path).st_ino
    assert run_child(kind, f"save({str(path)!r}, t.zeros(3))", None if privileged else user) == ""
    assert {name: os.getxattr(path, name) for name in os.listxattr(path)} == before
    st = os.stat(path)
    assert stat.S_IMODE(st.st_mode) == 0o660 and (st.st_uid, st.st_gid) == user
    assert (st.st_ino == inode) == (road == "in-place")
    assert pathlib.Path(path).read_bytes() == bytes_of(kind, t.zeros(3), folder) and files_in(folder) == ["f"]


@pytest.mark.parametrize("links", [1, 2], ids=["rename", "in-place"])
@pytest.mark.parametrize("mode", [0o4755, 0o2755, 0o6750], ids=oct)
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_an_owner_keeps_the_set_id_bits(unprivileged, kind, mode, links):
    # The last write clears them, on either road; the owner gives them again.
    folder, user = unprivileged
    if not user:
        pytest.skip("needs root to run a child as an unprivileged owner")
    path = write(folder / "s", b"old")
    os.chown(path, *user)
    os.chmod(path, mode)
    names = ["s", "t"][:links]
    if links == 2:
        os.link(path, folder / "t")
    inode = os.stat(path).st_ino
    assert run_child(kind, f"save({str(path)!r}, t.arange(0.0, 1000.0))", user) == ""
    st = os.stat(path)
    assert stat.S_IMODE(st.st_mode) == mode and (st.st_ino == inode) == (links == 2)
    expected = bytes_of(kind, t.arange(0.0, 1000.0), folder)
    assert [(folder / name).read_bytes() == expected for name in names] == [True] * links
    assert files_in(folder) == names


def attributes_of(path):
    return {name: os.getxattr(path, name) for name in os.listxattr(path)}


# cap_net_bind_service=ep, as the kernel keeps a file capability (revision 2, effective).
FILE_CAPABILITY = struct.pack("<5I", 0x02000001, 1 << 10, 0, 0, 0)


@pytest.mark.parametrize("links", [1, 2], ids=["alone", "hard-linked"])
@pytest.mark.parametrize("saver", ["root", "owner"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_saves_keep_a_files_capabilities_where_they_may(unprivileged, kind, saver, links):
    # Every write removes security.capability, and only a process with
    # CAP_SETFCAP may give it: root's save keeps it on either road; the
    # owner's save is written in place and loses it alone, keeping the other
    # attributes and the set-user-ID bit.
    folder, user = unprivileged
    if not user:
        pytest.skip("needs root to give a file a capability")
    path = write(folder / "c", b"old")
    os.chown(path, *user)
    os.chmod(path, 0o4755)
    try:
        os.setxattr(path, "user.note", b"kept")
        os.setxattr(path, "security.capability", FILE_CAPABILITY)
    except OSError as e:
        pytest.skip(f"this file system keeps no such attribute: {e}")
    names = ["c", "d"][:links]
    if links == 2:
        os.link(path, folder / "d")
    expected = attributes_of(path)
    inode = os.stat(path).st_ino
    assert run_child(kind, f"save({str(path)!r}, t.arange(0.0, 1000.0))", None if saver == "root" else user) == ""
    if saver == "owner":
        del expected["security.capability"]
    assert attributes_of(path) == expected
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (*user, 0o4755)
    assert (st.st_ino == inode) == (links == 2 or saver == "owner")
    data = bytes_of(kind, t.arange(0.0, 1000.0), folder)
    assert [(folder / name).read_bytes() == data for name in names] == [True] * links
    assert files_in(folder) == names


@pytest.mark.parametrize("saver", ["root", "owner"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_failed_save_in_place_gives_back_what_its_writes_cleared(unprivileged, kind, saver):
    # The write of the head of a hard-linked file fails (the tracer makes it
    # fail) after the new bytes past the old end went in: the old bytes go
    # back, and the set-user-ID bit and the capability those writes cleared.
    if not shutil.which("strace"):
        pytest.skip("no strace to fail a save at a chosen system call")
    folder, user = unprivileged
    if not user:
        pytest.skip("needs root to give a file a capability")
    old = b"old" * 1000
    path = folder / "f"
    write(path, old)
    os.chown(path, *user)
    os.chmod(path, 0o4755)
    try:
        os.setxattr(path, "user.note", b"kept")
        if saver == "root":
            os.setxattr(path, "security.capability", FILE_CAPABILITY)
    except OSError as e:
        pytest.skip(f"this file system keeps no such attribute: {e}")
    os.link(path, folder / "other")
    before = attributes_of(path)
    code = CHILD_SAVES.replace("KIND", repr(kind))
    if saver == "owner":
        code += f"import os\nos.setgroups([])\nos.setgid({user[1]})\nos.setuid({user[0]})\n"
    code += f"""
try:
    save({str(path)!r}, t.arange(0.0, 10000.0))
except ValueError as e:
    print(e)
"""
    out = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                          "-e", "inject=pwrite64:error=EIO:when=2", sys.executable, "-c", code],
                         capture_output=True, text=True, timeout=60)
    if "(os error 5)" not in out.stdout:
        pytest.skip(f"strace could not fail the save here: {out.stdout.strip()} {out.stderr.strip()}")
    assert out.stdout.strip() == f"{os.strerror(5)} (os error 5): {str(path)!r}"
    assert path.read_bytes() == old and files_in(folder) == ["f", "other"]
    assert attributes_of(path) == before and stat.S_IMODE(os.stat(path).st_mode) == 0o4755


# user::rwx user:1000:rw- group::--- mask::rwx other::---: what
# `setfacl -d -m u:1000:rw` gives a folder of mode 0700.
ACL_FOLDER_DEFAULT = access_list((1, 7, NO_ID), (2, 6, 1000), (4, 0, NO_ID), (0x10, 7, NO_ID), (0x20, 0, NO_ID))
# user::rw- user:2000:r-- group::r-- mask::r-- other::---
ACL_OWN = access_list((1, 6, NO_ID), (2, 4, 2000), (4, 4, NO_ID), (0x10, 4, NO_ID), (0x20, 0, NO_ID))


@pytest.mark.parametrize(
    "old",
    [{}, {"system.posix_acl_access": ACL_OWN, "user.note": b"kept"}, None],
    ids=["no-list", "own-list", "new-file"],
)
@pytest.mark.parametrize("saver", ["root", "owner"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_replaced_file_keeps_exactly_its_access_under_a_default_list(unprivileged, kind, saver, old):
    # The new file of the rename road inherits the folder's default access
    # list; a replacement sheds what the old file lacked. A new file takes
    # the defaults, as one made there by open() does.
    folder, user = unprivileged
    if not user:
        pytest.skip("needs root to run a child as an unprivileged owner")
    path, control = folder / "f", folder / "control"

    def access(name):
        st = os.stat(name)
        return attributes_of(name), stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid

    try:
        if old is not None:  # made before the folder has its defaults
            write(path, b"old")
            os.chown(path, *user)
            os.chmod(path, 0o640)
            for name, value in old.items():
                os.setxattr(path, name, value)
            expected, inode = access(path), os.stat(path).st_ino
        os.setxattr(folder, "system.posix_acl_default", ACL_FOLDER_DEFAULT)
    except OSError as e:
        pytest.skip(f"this file system keeps no access lists: {e}")
    script = f"save({str(path)!r}, t.arange(0.0, 1000.0))\nopen({str(control)!r}, 'wb').close()"
    assert run_child(kind, script, None if saver == "root" else user) == ""
    if old is None:
        expected, inode = access(control), None
    os.unlink(control)
    assert access(path) == expected and os.stat(path).st_ino != inode
    assert path.read_bytes() == bytes_of(kind, t.arange(0.0, 1000.0), folder) and files_in(folder) == ["f"]


@pytest.mark.parametrize(
    "mode, attributes, lost, road",
    [
        # Listed, but user.* needs the right to read the file: kept by
        # writing the file in place.
        (0o200, {"user.note": b"kept"}, [], "in-place"),
        # trusted.* is neither listed nor read without CAP_SYS_ADMIN: the
        # new file of the rename road lacks it, and nothing can tell.
        (0o640, {"user.note": b"kept", "trusted.tag": b"t"}, ["trusted.tag"], "rename"),
    ],
    ids=["unreadable", "invisible"],
)
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_attributes_an_unprivileged_save_cannot_see(unprivileged, kind, mode, attributes, lost, road):
    folder, user = unprivileged
    if not user:
        pytest.skip("needs root to run a child as an unprivileged owner")
    path = folder / "f"
    write(path, b"old")
    os.chown(path, *user)
    os.chmod(path, mode)
    try:
        for name, value in attributes.items():
            os.setxattr(path, name, value)
    except OSError as e:
        pytest.skip(f"this file system keeps no such attribute: {e}")
    inode = os.stat(path).st_ino
    assert run_child(kind, f"save({str(path)!r}, t.arange(0.0, 1000.0))", user) == ""
    assert attributes_of(path) == {name: value for name, value in attributes.items() if name not in lost}
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (*user, mode)
    assert (st.st_ino == inode) == (road == "in-place")
    assert path.read_bytes() == bytes_of(kind, t.arange(0.0, 1000.0), folder) and files_in(folder) == ["f"]


# What a call can wait on, and the kernel's name for that wait.
WAITS = {"pipe": "wait_for_partner", "lock": "fcntl_setlk"}


def wait_until_blocked(pid, wait, seconds=5.0):
    """Until the process waits in the kernel's wait named `wait`, or
    `seconds` have passed."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if pathlib.Path(f"/proc/{pid}/wchan").read_text() == wait:
                return
        except OSError:
            pass
        time.sleep(0.01)


@pytest.mark.parametrize("waits_on", sorted(WAITS))
@pytest.mark.parametrize(
    "call",
    ["save_npy(p, t.zeros(3))", "savez_npz(p, [t.zeros(3)], ['a'])", "save_text(p, t.zeros(3))",
     "load_npy(p)", "load_npz(p)", "load_text(p)"],
)
def test_ctrl_c_stops_a_call_waiting_on_a_pipe_or_a_lock(tmp_path, call, waits_on):
    p = tmp_path / "p"
    held = None
    if waits_on == "pipe":
        # Opening a pipe waits for the other end, which never comes.
        os.mkfifo(p)
    else:
        # A hard-linked file, locked whole as another program may lock it,
        # which binds loads and saves in place.
        write(p, b"old")
        os.link(p, tmp_path / "other")
        held = open(p, "rb+")
        fcntl.lockf(held, fcntl.LOCK_EX)
    # A parent that ignores SIGINT (a test runner's worker may) passes that
    # on, and the interpreter then leaves it ignored: the child asks for it.
    code = f"""
import signal
import telo_hub as t
signal.signal(signal.SIGINT, signal.default_int_handler)
p = {str(p)!r}
print("ready", flush=True)
try:
    t.{call}
except KeyboardInterrupt:
    print("interrupted")
"""
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        wait_until_blocked(child.pid, WAITS[waits_on])
        for _ in range(25):
            child.send_signal(signal.SIGINT)
            try:
                child.wait(0.2)
                break
            except subprocess.TimeoutExpired:
                pass
        assert child.poll() is not None, "Ctrl-C did not stop the call"
        assert child.stdout.read() == "interrupted\n"
    finally:
        child.kill()
        child.wait()
        child.stdout.close()
        if held:
            held.close()
    if waits_on == "pipe":
        assert files_in(tmp_path) == ["p"] and stat.S_ISFIFO(os.stat(p).st_mode)
    else:
        assert files_in(tmp_path) == ["other", "p"] and p.read_bytes() == b"old"


def test_a_save_that_waited_for_the_lock_writes_the_file_its_name_leads_to(tmp_path):
    # While a save in place waits for the lock, a rename puts another file
    # at the name: the save writes that one, and the old file (still under
    # its other name) keeps its bytes.
    path = write(tmp_path / "f", b"old")
    os.link(path, tmp_path / "other")
    code = CHILD_SAVES.replace("KIND", repr("npy")) + f"print('ready', flush=True)\nsave({path!r}, t.zeros(3))\n"
    held = open(path, "rb+")
    fcntl.lockf(held, fcntl.LOCK_EX)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        wait_until_blocked(child.pid, WAITS["lock"])
        os.rename(write(tmp_path / "new", b"new"), path)
        held.close()
        assert child.wait(60) == 0
    finally:
        held.close()
        child.kill()
        child.wait()
        child.stdout.close()
    assert pathlib.Path(path).read_bytes() == bytes_of("npy", t.zeros(3), tmp_path)
    assert (tmp_path / "other").read_bytes() == b"old" and files_in(tmp_path) == ["f", "other"]


# ---------------------------------------------------------------- threads

# Each file call as a line of a child's script, on the file `p` (a hard-linked
# file for the saves, so that they write in place and take its locks).
FILE_CALLS = {
    "save_npy": "t.save_npy(p, t.arange(0.0, 3.0))",
    "savez_npz": "t.savez_npz(p, [t.arange(0.0, 3.0)], ['a'])",
    "save_text": "t.save_text(p, t.arange(0.0, 3.0))",
    "load_npy": "t.load_npy(p)",
    "load_npz": "t.load_npz(p)",
    "load_text": "t.load_text(p)",
}


def run_script(code, seconds=60):
    """Runs `code` in a fresh interpreter and returns what it printed; a
    child that hangs is killed and the test fails."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         timeout=seconds, cwd=os.path.dirname(__file__))
    assert out.returncode == 0, out.stderr
    return out.stdout


@pytest.mark.parametrize("call", sorted(FILE_CALLS))
def test_other_threads_run_while_a_file_call_works(tmp_path, call):
    p = str(tmp_path / "p")
    kind = call.split("_")[1]
    values = t.arange(0.0, 200_000.0 if kind == "text" else 4_000_000.0)
    SAVES[kind](p, values)
    os.link(p, tmp_path / "other")
    statement = FILE_CALLS[call].replace("t.arange(0.0, 3.0)", "values")
    state = {"stop": False, "in_call": False, "ticks": 0}

    def tick():
        while not state["stop"]:
            state["ticks"] += state["in_call"]
            time.sleep(0.0001)

    # The ticker gives the interpreter back at each sleep; this thread
    # gives it up only where the call lets go of it. On a busy machine one
    # call may end before the ticker is scheduled at all, so the call is
    # made again until it has ticked, for at most two seconds: less than
    # the switch interval, which would otherwise hand over the interpreter.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        state["in_call"] = True
        deadline = time.monotonic() + 2.0
        while state["ticks"] < 3 and time.monotonic() < deadline:
            eval(statement, {"t": t, "p": p, "values": values})
        state["in_call"] = False
    finally:
        state["stop"] = True
        ticker.join()
        sys.setswitchinterval(interval)
    assert state["ticks"] >= 3


@pytest.mark.parametrize("call", sorted(FILE_CALLS))
def test_a_call_waiting_on_another_process_lock_freezes_no_thread(tmp_path, call):
    # A threading.Timer of the caller's process ends the other process's
    # lock; the call waited for it and then did its work.
    p = write(tmp_path / "p", bytes_of(call.split("_")[1], t.arange(0.0, 3.0), tmp_path))
    os.link(p, tmp_path / "other")
    out = run_script(f"""
        import subprocess, sys, threading, time
        import telo_hub as t
        p = {p!r}
        holder = subprocess.Popen([sys.executable, "-c", "import fcntl, sys; f = open(sys.argv[1], 'rb+'); "
                                   "fcntl.lockf(f, fcntl.LOCK_EX); print('held', flush=True); sys.stdin.read()", p],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert holder.stdout.readline() == "held\\n"
        released = []
        def release():
            released.append(True)
            holder.stdin.close()
        threading.Timer(0.3, release).start()
        result = {FILE_CALLS[call]}
        print(list(released), holder.wait(10))
        print(None if result is None else [(k, v.tolist()) for k, v in result] if isinstance(result, list)
              else result.tolist())
    """, seconds=30)
    expected = {"load_npy": [0.0, 1.0, 2.0], "load_npz": [("a", [0.0, 1.0, 2.0])], "load_text": [[0.0, 1.0, 2.0]]}
    assert out.splitlines() == ["[True] 0", repr(expected.get(call))]


@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_save_into_a_pipe_read_by_the_main_thread_ends(tmp_path, kind):
    fifo = str(tmp_path / "pipe")
    os.mkfifo(fifo)
    # More than a pipe holds, so the saving thread waits for the reader.
    out = run_script(f"""
        import threading
        import telo_hub as t
        values = t.arange(0.0, 100_000.0)
        save = {{"npy": t.save_npy, "text": t.save_text, "npz": lambda p, a: t.savez_npz(p, [a], ["a"])}}[{kind!r}]
        saver = threading.Thread(target=save, args=({fifo!r}, values))
        saver.start()
        with open({fifo!r}, "rb") as f:
            data = f.read()
        saver.join()
        print(data.hex())
    """, seconds=30)
    assert bytes.fromhex(out.strip()) == bytes_of(kind, t.arange(0.0, 100_000.0), tmp_path)


def test_ctrl_c_reaches_the_main_thread_while_another_thread_waits_on_a_lock(tmp_path):
    p = write(tmp_path / "p", bytes_of("npy", t.arange(0.0, 3.0), tmp_path))
    code = f"""
import fcntl, signal, threading, time
import telo_hub as t
signal.signal(signal.SIGINT, signal.default_int_handler)
held = open({p!r}, "rb+")
fcntl.lockf(held, fcntl.LOCK_EX)
result = []
loader = threading.Thread(target=lambda: result.append(t.load_npy({p!r}).tolist()))
loader.start()
try:
    print("ready", flush=True)
    time.sleep(60)
except KeyboardInterrupt:
    print("interrupted", flush=True)
fcntl.lockf(held, fcntl.LOCK_UN)
loader.join()
print(result)
"""
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        deadline = time.monotonic() + 10
        while WAITS["lock"] not in [pathlib.Path(task, "wchan").read_text()
                                    for task in pathlib.Path(f"/proc/{child.pid}/task").iterdir()]:
            assert time.monotonic() < deadline, "the load never waited on the lock"
            time.sleep(0.01)
        # The system hands a signal sent to the process to its main thread.
        child.send_signal(signal.SIGINT)
        assert child.wait(10) == 0
        assert child.stdout.read() == "interrupted\n[[0.0, 1.0, 2.0]]\n"
    finally:
        child.kill()
        child.wait()
        child.stdout.close()


def test_loads_in_a_loop_never_starve_a_save_in_place(tmp_path):
    # Four processes load a two-link file in a loop while another saves it
    # in place a hundred times, two versions of different lengths in turn:
    # every save ends (loads that took turns on a shared lock of the whole
    # file kept a save out for minutes, past the script's time limit), and
    # every load sees one whole version.
    p = str(tmp_path / "p")
    t.save_text(p, t.ones(20000))
    os.link(p, tmp_path / "other")
    loader = f"""
import os, sys
import numpy as np
import telo_hub as t
parent, loads, mixed = os.getppid(), 0, 0
while not os.path.exists({str(tmp_path / "stop")!r}) and os.getppid() == parent:
    a = np.asarray(t.load_text({p!r}))
    loads += 1
    mixed += not ((a.size == 20000 and (a == 1).all()) or (a.size == 30000 and (a == 2).all()))
print(loads, mixed)
"""
    out = run_script(f"""
        import subprocess, sys, time
        import telo_hub as t
        loaders = [subprocess.Popen([sys.executable, "-c", {loader!r}], stdout=subprocess.PIPE, text=True)
                   for _ in range(4)]
        time.sleep(1.0)
        for i in range(100):
            t.save_text({p!r}, t.ones(30000) * 2 if i % 2 == 0 else t.ones(20000))
        open({str(tmp_path / "stop")!r}, "w").close()
        for process in loaders:
            print(process.communicate(timeout=30)[0].strip())
    """, seconds=120)
    counts = out.splitlines()
    assert all(int(loads) > 0 and int(mixed) == 0 for loads, mixed in map(str.split, counts)), counts
    assert os.stat(p).st_nlink == 2 and np.asarray(t.load_text(p)).ravel().tolist() == [1.0] * 20000


@pytest.mark.parametrize("call", ["save", "load"])
def test_a_child_forked_during_a_file_call_holds_none_of_its_locks(tmp_path, call):
    # A fork (multiprocessing's start method) while another thread is in a
    # file call: the child shares the call's open file, and so its locks;
    # it must not keep them, so the parent's later calls (and other
    # processes') go on while it lives. The children live until their parent
    # ends (or 60 s), long past the test's own limit.
    p = str(tmp_path / "p")
    t.save_npy(p, t.arange(0.0, 1_000_000.0))
    os.link(p, tmp_path / "other")
    out = run_script(f"""
        import faulthandler, os, signal, threading, time, warnings
        import telo_hub as t
        warnings.simplefilter("ignore", DeprecationWarning)  # a fork beside threads (3.12 on)
        p, values = {p!r}, t.arange(0.0, 1_000_000.0)
        stop, calls = threading.Event(), [0]
        def loop():
            while not stop.is_set():
                t.save_npy(p, values) if {call!r} == "save" else t.load_npy(p)
                calls[0] += 1
        worker = threading.Thread(target=loop)
        worker.start()
        parent, children = os.getpid(), []
        while calls[0] < 1:
            time.sleep(0.001)
        for _ in range(30):
            time.sleep(0.002)
            born = time.monotonic()
            pid = os.fork()
            if pid == 0:
                while os.getppid() == parent and time.monotonic() < born + 60:
                    time.sleep(0.02)
                os._exit(0)
            children.append(pid)
        # A wait on a child's lock fails the test in 20 s, not at the child's end.
        faulthandler.dump_traceback_later(20, exit=True)
        stop.set()
        worker.join()
        start = time.monotonic()
        t.save_npy(p, values)
        loaded = t.load_npy(p)
        faulthandler.cancel_dump_traceback_later()
        print(time.monotonic() - start < 5, loaded.size, calls[0] > 1)
        for pid in children:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    """, seconds=60)
    assert out.split() == ["True", "1000000", "True"]
    assert files_in(tmp_path) == ["other", "p"]


def test_a_child_forked_during_a_save_outlives_its_parent_holding_none_of_its_locks(tmp_path):
    # The parent is killed in the middle of a save in place, with a child
    # forked in it: the child, which goes on living, holds none of the
    # save's locks, and another process saves the file at once.
    p = str(tmp_path / "p")
    t.save_npy(p, t.arange(0.0, 4_000_000.0))
    os.link(p, tmp_path / "other")
    inode = os.stat(p).st_ino
    pids, stop = tmp_path / "pids", tmp_path / "stop"
    code = f"""
        import os, signal, threading, time, warnings
        import telo_hub as t
        warnings.simplefilter("ignore", DeprecationWarning)
        p, values = {p!r}, t.arange(0.0, 4_000_000.0)
        def loop():
            while True:
                t.save_npy(p, values)
        threading.Thread(target=loop, daemon=True).start()
        def locked():
            return any(line.split()[1:4] == ["OFDLCK", "ADVISORY", "WRITE"] and
                       line.split()[5].endswith(":{inode}") for line in open("/proc/locks"))
        deadline = time.monotonic() + 20
        while not locked() and time.monotonic() < deadline:
            pass
        pid = os.fork()
        if pid == 0:
            while not os.path.exists({str(stop)!r}) and time.monotonic() < deadline + 100:
                time.sleep(0.02)
            os._exit(0)
        with open({str(pids)!r}, "w") as f:
            f.write(str(pid))
        os.kill(os.getpid(), signal.SIGKILL)
    """
    try:
        # Its output to a file: the child would hold a pipe open.
        with open(tmp_path / "stderr", "w") as errors:
            parent = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.DEVNULL,
                                    stderr=errors, timeout=60)
        assert parent.returncode == -signal.SIGKILL, (tmp_path / "stderr").read_text()
        assert pids.exists()
        run_script(f"""
            import telo_hub as t
            t.save_npy({p!r}, t.zeros(3))
            print(t.load_npy({p!r}).tolist())
        """, seconds=30)
    finally:
        stop.touch()
        if pids.exists():
            try:
                os.kill(int(pids.read_text()), signal.SIGKILL)
            except ProcessLookupError:
                pass
    assert np.asarray(t.load_npy(p)).tolist() == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("load", ["load_npy", "load_npz", "load_text"])
def test_a_load_failure_names_the_file(tmp_path, load):
    # A socket cannot be opened as a file (ENXIO); a folder cannot be read.
    sock = str(tmp_path / "sock")
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(sock)
        for path, message in ((sock, f"Failed to open file: {os_error(6)}"), (str(tmp_path), os_error(21))):
            with pytest.raises(ValueError, match=load_failure(re.escape(message), path)):
                getattr(t, load)(path)


def test_readers_take_data_from_a_pipe_as_it_arrives(tmp_path):
    fifo = str(tmp_path / "pipe")
    os.mkfifo(fifo)
    buffer = io.BytesIO()
    np.save(buffer, np.arange(5000.0))
    # The writer is another process: the reader stays attached to the
    # interpreter while it waits for the pipe.
    for data, expect in ((buffer.getvalue(), np.arange(5000.0)), (buffer.getvalue()[:-8], None)):
        source = write(tmp_path / "source", data)
        writer = subprocess.Popen(["sh", "-c", 'exec cat "$0" > "$1"', source, fifo])
        try:
            if expect is None:
                with pytest.raises(ValueError, match=load_failure("failed to fill whole buffer", fifo)):
                    t.load_npy(fifo)
            else:
                assert np.asarray(t.load_npy(fifo)).tobytes() == expect.tobytes()
        finally:
            writer.wait(30)


# ---------------------------------------------------------------- NPZ

def test_npz_round_trip_order_and_fixed_bytes(tmp_path):
    a, b = to_ours(np.arange(6.0).reshape(2, 3)), t.ndarray([1 + 1j, 2.0])
    first, second = str(tmp_path / "one.npz"), str(tmp_path / "two.npz")
    t.savez_npz(first, [a, b], ["x", "y.npy"])
    t.savez_npz(second, [a, b], ["x", "y.npy"])
    assert open(first, "rb").read() == open(second, "rb").read()
    with zipfile.ZipFile(first) as z:
        infos = z.infolist()
        assert [i.filename for i in infos] == ["x.npy", "y.npy"]
        assert all(i.compress_type == zipfile.ZIP_STORED and i.date_time == (1980, 1, 1, 0, 0, 0) for i in infos)
        assert all(i.external_attr >> 16 == 0o100644 for i in infos)
    with np.load(first) as d:
        assert d["x"].tolist() == np.arange(6.0).reshape(2, 3).tolist() and d["y"].tolist() == [1.0, 2.0]
    loaded = t.load_npz(first)
    assert [k for k, _ in loaded] == ["x", "y"]
    assert loaded[0][1].tolist() == a.tolist() and loaded[1][1].tolist() == [1.0, 2.0]
    t.save_npy(str(tmp_path / "x.npy"), a)
    with zipfile.ZipFile(first) as z:
        assert z.read("x.npy") == open(tmp_path / "x.npy", "rb").read()


def test_npz_empty_archive(tmp_path):
    path = str(tmp_path / "e.npz")
    t.savez_npz(path, [], [])
    assert t.load_npz(path) == [] and zipfile.ZipFile(path).namelist() == []


@pytest.mark.parametrize("compressed", [False, True], ids=["savez", "savez_compressed"])
def test_npz_reads_numpy_archives(tmp_path, compressed):
    path = str(tmp_path / "n.npz")
    arrays = {"a": np.arange(3.0), "b": np.eye(2), "c": np.array(1.5), "d": np.zeros((0, 2))}
    (np.savez_compressed if compressed else np.savez)(path, **arrays)
    loaded = t.load_npz(path)
    assert [k for k, _ in loaded] == list(arrays)
    for (_, got), want in zip(loaded, arrays.values()):
        assert got.shape == want.shape and np.asarray(got).tobytes() == want.tobytes()


def test_npz_checksums_of_long_members_both_ways(tmp_path):
    # Members of several MiB are checksummed in pieces and joined; numpy's
    # reader checks our value, ours checks numpy's, and one flipped byte in
    # the middle is caught.
    values = np.random.default_rng(3).standard_normal((1 << 20) + 7)
    ours, theirs = str(tmp_path / "ours.npz"), str(tmp_path / "theirs.npz")
    t.savez_npz(ours, [to_ours(values)], ["v"])
    with np.load(ours) as archive:
        assert archive["v"].tobytes() == values.tobytes()
    np.savez(theirs, v=values)
    assert np.asarray(t.load_npz(theirs)[0][1]).tobytes() == values.tobytes()
    data = bytearray(open(ours, "rb").read())
    data[len(data) // 2] ^= 0x40
    open(ours, "wb").write(bytes(data))
    with pytest.raises(ValueError, match="Invalid checksum"):
        t.load_npz(ours)


@pytest.mark.parametrize(
    "arrays, names, error, message",
    [
        ([t.zeros(1)] * 2, ["a", "b", "c"], ValueError, "arrays and names length mismatch"),
        ([t.zeros(1)] * 2, ["x", "x.npy"], ValueError, "invalid Zip archive: Duplicate filename: x.npy"),
        ([t.zeros(1), t.zeros(2), [1.0]], ["a", "b", "c"], TypeError, "'list' object is not an instance of 'ndarray'"),
        ([t.zeros(1)], [1], TypeError, "'int' object is not an instance of 'str'"),
        ([t.zeros(1)], ["x" * 65532], ValueError, "archive member name too long: 65536 bytes, at most 65535"),
        ([t.zeros(1)], ["é" * 32766], ValueError, "archive member name too long: 65536 bytes, at most 65535"),
        ([t.zeros(1)], ["a\0b"], ValueError, "archive member name contains a NUL character"),
        ((t.zeros(1),), ["a"], TypeError, "'tuple' object is not an instance of 'list'"),
        ([t.zeros(1)], "a", TypeError, "'str' object is not an instance of 'list'"),
    ],
    ids=["lengths", "duplicate", "bad-array", "bad-name", "long-name", "long-utf8-name", "nul-in-name",
         "arrays-tuple", "names-str"],
)
def test_a_failed_npz_save_changes_no_file(tmp_path, arrays, names, error, message):
    old = write(tmp_path / "old.npz", b"old contents")
    with pytest.raises(error, match=f"^{message}$"):
        t.savez_npz(old, arrays, names)
    assert open(old, "rb").read() == b"old contents"
    with pytest.raises(error):
        t.savez_npz(str(tmp_path / "new.npz"), arrays, names)
    assert files_in(tmp_path) == ["old.npz"]


def npy_bytes(values):
    buffer = io.BytesIO()
    np.save(buffer, np.asarray(values, dtype=float))
    return buffer.getvalue()


def test_npz_keys_and_skipped_members(tmp_path):
    path = str(tmp_path / "m.npz")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("readme.txt", "hello")
        z.writestr("b.npy", npy_bytes([1.0]))
        z.writestr("a.NPY", npy_bytes([2.0]))
        z.writestr("a.npy.npy", npy_bytes([3.0]))
        z.writestr(".npy", npy_bytes([4.0]))
        z.writestr("c.npy", b"not an image at all")
        z.writestr("d.npy", npy_bytes([5.0])[:100])  # shorter than its header
        z.writestr("dir/e.npy", npy_bytes([6.0]), compress_type=zipfile.ZIP_DEFLATED)
    loaded = t.load_npz(path)
    assert [(k, a.tolist()) for k, a in loaded] == [("b", [1.0]), ("a", [3.0]), ("", [4.0]), ("dir/e", [6.0])]


@pytest.mark.parametrize("compress", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED], ids=["stored", "deflated"])
@pytest.mark.parametrize(
    "image, outcome",
    [
        (npy_file(header("(2,)"), struct.pack("<2d", 1.0, 2.0)), [1.0, 2.0]),
        (npy_file(header("(2,)"), struct.pack("<2d", 1.0, 2.0), version=(2, 0)), [1.0, 2.0]),
        # No image: the member is passed over where a file would be refused.
        (b"\x93NUM", None),
        (b"\x93NUMPZ\x01\x00\x10\x00{}", None),
        (b"\x93NUMPY\x04\x00\x00", None),  # shorter than any preamble, whatever its version
        (b"\x93NUMPY\x02\x00\x00\x00", None),
        (b"\x93NUMPY\x02\x00\xff\xff\xff\x7f{}", None),
        # An image that is one but cannot be read fails as a file would.
        (npy_file(header("(2,)"), b"\0" * 16, version=(4, 0)), "unsupported .npy format version 4.0"),
        (npy_file(header("(4,)"), b"\0" * 31), "failed to fill whole buffer"),
        (npy_file(header("(3, x)"), b"\0" * 24), "Not a valid .npy file"),
        (npy_file(header("(4294967296, 4294967296)")), "ShapeError/Overflow: arithmetic overflow"),
    ],
    ids=["v1", "v2", "short-magic", "bad-magic", "under-ten-bytes", "short-length", "header-past-member",
         "version-4.0", "short-data", "word-piece", "overflow"],
)
def test_npz_members_read_as_npy_images(tmp_path, image, outcome, compress):
    path = write(tmp_path / "m.npz", zip_with("a.npy", image, compress))
    if isinstance(outcome, str):
        with pytest.raises(ValueError, match=load_failure(re.escape(outcome), path)):
            t.load_npz(path)
    else:
        loaded = t.load_npz(path)
        assert [(k, a.tolist()) for k, a in loaded] == ([] if outcome is None else [("a", outcome)])


def test_npz_member_names_and_their_flag(tmp_path):
    path = str(tmp_path / "u.npz")
    t.savez_npz(path, [t.zeros(1), t.zeros(2)], ["plain", "größe"])
    with zipfile.ZipFile(path) as z:
        flags = [i.flag_bits & 0x800 for i in z.infolist()]
        assert z.namelist() == ["plain.npy", "größe.npy"] and flags == [0, 0x800]
    assert [k for k, _ in t.load_npz(path)] == ["plain", "größe"]
    # The longest name the 16-bit length field holds, ".npy" included.
    t.savez_npz(path, [t.zeros(1)], ["x" * 65531])
    with zipfile.ZipFile(path) as z:
        assert z.namelist() == ["x" * 65531 + ".npy"]
    assert [k for k, _ in t.load_npz(path)] == ["x" * 65531]
    # Without the flag a name is code page 437.
    data = zip_with("abc.npy", npy_bytes([1.0])).replace(b"abc.npy", b"\x82t\x82.npy")
    assert [k for k, _ in t.load_npz(write(tmp_path / "cp.npz", data))] == ["été"]


def corrupt(data, offset, value):
    data = bytearray(data)
    data[offset] = value
    return bytes(data)


def zip_with(member_name, content, compress=zipfile.ZIP_STORED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr(member_name, content, compress_type=compress)
    return buffer.getvalue()


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: b"just some text, no archive", "invalid Zip archive: Could not find EOCD"),
        (lambda: corrupt(zip_with("a.npy", npy_bytes([1.0, 2.0])), 140, 0x55), "Invalid checksum"),
        (lambda: corrupt(zip_with("a.npy", npy_bytes(np.arange(100.0)), zipfile.ZIP_DEFLATED), 60, 0xFF),
         "(Invalid checksum|corrupt deflate stream)"),
        (lambda: zip_with("a.npy", npy_bytes([1.0]), zipfile.ZIP_BZIP2), "compression method not supported: 12"),
        (lambda: corrupt(zip_with("a.npy", npy_bytes([1.0])), 0, 0x51), "invalid Zip archive: Invalid local file header"),
        (lambda: npz_with_short_data(), "failed to fill whole buffer"),
    ],
    ids=["not-zip", "stored-crc", "deflate-damage", "bzip2", "local-header", "short-member"],
)
def test_npz_damaged_archives(tmp_path, make, message):
    path = write(tmp_path / "bad.npz", make())
    with pytest.raises(ValueError, match=load_failure(message, path)):
        t.load_npz(path)


def npz_with_short_data():
    image = npy_file(header("(4,)"), b"\0" * 16)
    return zip_with("short.npy", image)


def test_npz_encrypted_member_fails_whatever_its_name(tmp_path):
    data = bytearray(zip_with("readme.txt", b"secret"))
    data[6] |= 1  # local header flags
    central = data.rfind(b"PK\x01\x02")
    data[central + 8] |= 1
    path = write(tmp_path / "e.npz", bytes(data))
    message = "unsupported Zip archive: Password required to decrypt file"
    with pytest.raises(ValueError, match=load_failure(message, path)):
        t.load_npz(path)


def central_entries(data):
    at = data.find(b"PK\x01\x02")
    end = data.rfind(b"PK\x05\x06")
    return at, end


@pytest.mark.parametrize(
    "change",
    [
        # the declared uncompressed size of a deflated member: 4 GiB - 1
        lambda d, c, e: d[:c + 24] + b"\xfe\xff\xff\xff" + d[c + 28:],
        # member count far beyond what the directory can hold
        lambda d, c, e: d[:e + 8] + b"\xff\xff\xff\xff" + d[e + 12:],
        # directory offset past the file
        lambda d, c, e: d[:e + 16] + b"\xff\xff\xff\x7f" + d[e + 20:],
        # a second directory entry naming the same local header
        lambda d, c, e: d[:e] + d[c:e] + d[e:e + 8] + b"\x02\x00\x02\x00"
        + struct.pack("<I", 2 * (e - c)) + d[e + 16:],
        # local header offset past the directory
        lambda d, c, e: d[:c + 42] + b"\xff\xff\xff\x00" + d[c + 46:],
    ],
    ids=["huge-size", "huge-count", "offset-past-file", "overlap", "header-offset"],
)
def test_npz_reader_trusts_no_size_or_offset(tmp_path, change):
    data = zip_with("a.npy", npy_bytes(np.arange(50.0)), zipfile.ZIP_DEFLATED)
    c, e = central_entries(data)
    with pytest.raises(ValueError):
        t.load_npz(write(tmp_path / "h.npz", change(data, c, e)))


def with_declared_size(data, size):
    """The archive with its one member's uncompressed size, as the central directory states it, changed."""
    c, _ = central_entries(data)
    return data[:c + 24] + struct.pack("<I", size) + data[c + 28:]


# Images just under, at and over the 64 KiB a deflated member first inflates
# into, and one whose room doubles several times; the declared size honest
# or one byte off either way.
@pytest.mark.parametrize("declared_change", [0, -1, 1], ids=["honest", "one-short", "one-over"])
@pytest.mark.parametrize("count", [8175, 8176, 8177, 300_000])
def test_npz_deflated_member_fills_exactly_its_declared_size(tmp_path, count, declared_change):
    values = np.random.default_rng(count).integers(0, 4, count).astype(float)
    image = npy_bytes(values)
    assert len(image) == 128 + 8 * count
    data = with_declared_size(zip_with("a.npy", image, zipfile.ZIP_DEFLATED), len(image) + declared_change)
    path = write(tmp_path / "d.npz", data)
    if declared_change:
        with pytest.raises(ValueError, match=load_failure("corrupt deflate stream", path)):
            t.load_npz(path)
    else:
        [(key, array)] = t.load_npz(path)
        assert key == "a" and np.asarray(array).tobytes() == values.tobytes()


def test_npz_deflated_member_reserves_what_inflates_not_what_it_declares(tmp_path):
    # A thousand times its deflated bytes, within what DEFLATE could reach;
    # room made for the declared size shows as that much resident memory,
    # as it is cleared before the stream is read.
    data = zip_with("a.npy", npy_bytes(np.random.default_rng(5).standard_normal(36_000)), zipfile.ZIP_DEFLATED)
    c, _ = central_entries(data)
    declared = 1000 * struct.unpack_from("<I", data, c + 20)[0]
    path = write(tmp_path / "lie.npz", with_declared_size(data, declared))
    # In a child, whose peak resident memory grows with this load only.
    out = run_python(f"""
        import resource
        import telo_hub as t
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            t.load_npz({path!r})
        except ValueError as e:
            print(e)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
    """)
    message, grown = out.splitlines()
    assert message == f"corrupt deflate stream: '{path}'"
    assert declared > 250 << 20 and int(grown) < 32 << 20


def test_npz_file_errors(tmp_path):
    missing = tmp_path / "missing.npz"
    with pytest.raises(ValueError, match=load_failure(re.escape(f"Failed to open file: {os_error(2)}"), missing)):
        t.load_npz(str(missing))
    path = str(tmp_path / "no" / "such.npz")
    with pytest.raises(ValueError, match=exactly(save_failure(f"Failed to create file: {os_error(2)}", path))):
        t.savez_npz(path, [], [])


# ---------------------------------------------------------------- text

@pytest.mark.parametrize(
    "value, text",
    [
        (123456.0, "1.23456e5"), (0.1, "1e-1"), (1e300, "1e300"), (0.0, "0e0"), (-0.0, "-0e0"),
        (float("nan"), "NaN"), (float("inf"), "inf"), (-float("inf"), "-inf"), (5e-324, "5e-324"),
        (-1.7976931348623157e308, "-1.7976931348623157e308"), (2.5, "2.5e0"),
    ],
)
def test_text_values(tmp_path, value, text):
    path = str(tmp_path / "v.txt")
    t.save_text(path, t.ndarray([value]))
    assert open(path).read() == text + "\n"


@pytest.mark.parametrize(
    "fmt, values, text",
    [
        ("%i", [1.9, -1.9, float("nan"), float("inf")], "1 -1 0 9223372036854775807"),
        ("%d", [-1e300, 2.0], "-9223372036854775808 2"),
        ("%5d", [1.5], "1.5e0"),  # "%d" must be two adjacent characters
        ("x%dy", [7.0], "7"),
        ("%.3f", [0.25], "2.5e-1"),
    ],
)
def test_text_formats(tmp_path, fmt, values, text):
    path = str(tmp_path / "f.txt")
    t.save_text(path, t.ndarray(values), fmt)
    assert open(path).read() == text + "\n"


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: t.ndarray([[1.0, 2.5], [3.0, -0.25]]), "1e0 2.5e0\n3e0 -2.5e-1\n"),
        (lambda: t.ndarray([1.0, 2.0, 3.0]), "1e0 2e0 3e0\n"),
        (lambda: t.ndarray(5.0), "5e0\n"),
        (lambda: to_ours(np.arange(4.0).reshape(2, 1, 2)), "0e0\n1e0\n2e0\n3e0\n"),
        (lambda: t.zeros(0), "\n"),
        (lambda: t.zeros((0, 3)), ""),
        (lambda: t.zeros((2, 0)), "\n\n"),
        (lambda: t.zeros((2**20 + 3, 0)), "\n" * (2**20 + 3)),
        (lambda: t.ndarray([[1 + 5j, 2.0]]), "1e0 2e0\n"),
        (lambda: to_ours(np.arange(4.0).reshape(2, 2)).T, "0e0 2e0\n1e0 3e0\n"),
    ],
    ids=["2d", "1d", "0d", "3d", "empty", "no-rows", "empty-rows", "many-empty-rows", "complex", "transpose"],
)
def test_text_layouts(tmp_path, make, text):
    path = str(tmp_path / "l.txt")
    t.save_text(path, make())
    assert open(path).read() == text
    t.save_text(path, t.ndarray([[1.0, 2.0], [3.0, 0.0]]), "%d", ",")
    assert open(path).read() == "1,2\n3,0\n"


def test_empty_rows_no_disk_can_hold_are_refused_before_writing(tmp_path):
    path = tmp_path / "vast.txt"
    path.write_text("old\n")
    with pytest.raises(ValueError, match=exactly(save_failure(os_error(28), path))):
        t.save_text(str(path), t.zeros((2**62, 0)))
    assert path.read_text() == "old\n"
    assert os.listdir(tmp_path) == ["vast.txt"]


@pytest.mark.parametrize(
    "content, kwargs, expected",
    [
        ("1 2 3\n4 5 6\n", {}, [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
        ("1\n2\n3", {}, [1.0, 2.0, 3.0]),
        ("1 2\r\n3 4\r\n", {}, [[1.0, 2.0], [3.0, 4.0]]),
        ("a;b\n1;2\n", {"delimiter": ";", "skiprows": 1}, [[1.0, 2.0]]),
        ("1 2\n", {"skiprows": 5}, []),
        ("", {}, []),
        ("words only\n\n", {}, []),
        ("1 2\n", {"delimiter": ","}, []),
        ("1, 2\n", {"delimiter": ", "}, [[1.0, 2.0]]),
        ("1 x 2\n", {}, [[1.0, 2.0]]),
        ("1,,2\n", {"delimiter": ","}, [[1.0, 2.0]]),
        ("12\n", {"delimiter": ""}, [[1.0, 2.0]]),
        ("0x10 1_000 1.5.2 1e 1 -\n", {}, [1.0]),
        ("+5 .5 1. 1E3 nan -Infinity 1e999 -1e-999\n", {}, None),
        ("\u00a01\u20032\u3000\n\u2028\n", {}, [[1.0, 2.0]]),
        ("\xff\xfe\n1 2\n", {"skiprows": 1}, [[1.0, 2.0]]),
    ],
    ids=["2d", "column", "crlf", "skip-delimited", "skip-all", "empty", "words", "no-split", "two-char-delimiter",
         "word-dropped", "empty-token", "empty-delimiter", "outside-grammar", "grammar", "unicode-space",
         "bad-utf8-skipped"],
)
def test_load_text(tmp_path, content, kwargs, expected):
    raw = content.encode("latin-1") if "\xff" in content else content.encode()
    got = t.load_text(write(tmp_path / "t.txt", raw), **kwargs)
    if expected is None:
        assert got.shape == (1, 8)
        v = got.tolist()[0]
        assert v[:4] == [5.0, 0.5, 1.0, 1000.0] and v[4] != v[4] and v[5:7] == [-np.inf, np.inf]
        assert v[7] == 0.0 and str(v[7]) == "-0.0"
        return
    assert got.tolist() == expected
    if expected == []:
        assert got.shape == (0,)


@pytest.mark.parametrize(
    "content, message",
    [
        ("1 2\n3\n", "ShapeError/OutOfBounds: out of bounds indexing"),
        ("1\n2 3\n", "ShapeError/IncompatibleShape: incompatible shapes"),
        ("1 2\n3\n4 5 6\n", "ShapeError/IncompatibleShape: incompatible shapes"),  # the total fits, rows do not
        ("1 2\n\xff\n", "stream did not contain valid UTF-8"),
    ],
)
def test_load_text_refusals(tmp_path, content, message):
    path = write(tmp_path / "t.txt", content.encode("latin-1"))
    with pytest.raises(ValueError, match=load_failure(re.escape(message), path)):
        t.load_text(path)


def test_text_argument_errors(tmp_path):
    path = str(tmp_path / "t.txt")
    for call, note in [
        (lambda: t.save_text(path, t.zeros(1), None), "fmt"),
        (lambda: t.save_text(path, t.zeros(1), delimiter=None), "delimiter"),
        (lambda: t.load_text(path, skiprows=-1), "skiprows"),
        (lambda: t.load_text(path, skiprows=None), "skiprows"),
        (lambda: t.load_text(path, delimiter=1), "delimiter"),
    ]:
        with pytest.raises((TypeError, OverflowError)) as info:
            call()
        assert info.value.__notes__ == [f"while processing '{note}'"]
    assert files_in(tmp_path) == []


def test_text_round_trips_with_numpy(tmp_path):
    values = np.random.default_rng(7).standard_normal((20, 3)) * 10.0 ** np.arange(-150, 150, 100)
    ours, theirs = str(tmp_path / "ours.txt"), str(tmp_path / "theirs.txt")
    t.save_text(ours, to_ours(values))
    assert np.loadtxt(ours).tobytes() == values.tobytes()
    np.savetxt(theirs, values)
    assert np.asarray(t.load_text(theirs)).tobytes() == values.tobytes()
    back = t.load_text(ours)
    assert_same_bits(back, values)


@given(st.floats(allow_nan=False, allow_infinity=False), st.sampled_from(["{!r}", "{:.17e}", "{:.3g}", "{:f}"]))
@settings(max_examples=200, deadline=None)
def test_parsing_is_correctly_rounded(value, form):
    import tempfile
    text = form.format(value)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "r.txt")
        with open(path, "w") as f:
            f.write(text)
        got = t.load_text(path).tolist()
    assert struct.pack("<d", got[0]) == struct.pack("<d", float(text))


# ---------------------------------------------------------------- a save's memory

# Run in a child: `grown(call)` is the resident memory the call adds at its
# peak. The high-water mark is reset first, so the set-up's own peak hides
# nothing.
MEMORY_CHILD = """
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) << 10 for line in f if line.startswith(field + ":"))

def grown(call):
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status("VmRSS")
    call()
    return status("VmHWM") - before
"""

# What a save may add: its buffers of a few MB, and the pool's threads on
# their first use.
SAVE_MEMORY = 24 << 20


def skip_if_sanitized(reason="a sanitizer's allocator and shadow memory are not what a save adds"):
    if "san" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip(reason)


def our_npy_image(values):
    """Our NPY image of `values`: numpy's, but for the header's last byte,
    a space where numpy writes a newline."""
    buffer = io.BytesIO()
    np.save(buffer, np.ascontiguousarray(values))
    data = bytearray(buffer.getvalue())
    data[9 + struct.unpack_from("<H", data, 8)[0]] = ord(" ")
    return bytes(data)


def our_archive(members):
    """Our archive of (key, values) pairs: NPY members stored, dated
    1980-01-01, made on Unix with mode 0644, in the given order."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for key, values in members:
            info = zipfile.ZipInfo(key + ".npy", date_time=(1980, 1, 1, 0, 0, 0))
            info.create_system, info.external_attr = 3, 0o100644 << 16
            archive.writestr(info, our_npy_image(values))
    return buffer.getvalue()


def integer_text(k):
    """A whole number as text files hold it: shortest digits, an exponent."""
    text = str(k)
    digits = text.rstrip("0") or "0"
    return digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + f"e{len(text) - 1}"


def test_the_oracles_give_the_bytes_saves_write(tmp_path):
    values = np.arange(6.0).reshape(2, 3)
    path = str(tmp_path / "a.npz")
    t.savez_npz(path, [to_ours(values), t.ndarray([1e20, 0.0, 120.5]), to_ours(values).T], ["x", "é", "z"])
    members = [("x", values), ("é", np.array([1e20, 0.0, 120.5])), ("z", values.T)]
    assert pathlib.Path(path).read_bytes() == our_archive(members)
    assert [integer_text(k) for k in (0, 7, 10, 120, 1234567)] == ["0e0", "7e0", "1e1", "1.2e2", "1.234567e6"]


@pytest.mark.parametrize("shape", [(1_000_000, 2), (7, 300, 500), (3, 4, 5)],
                         ids=["rows-longer-than-a-piece", "3d", "3d-small"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_saves_gather_other_layouts_in_row_major_order(tmp_path, kind, shape):
    # A transpose, laid out column-major, is gathered in pieces of a few MB:
    # a row longer than one is cut along its next axis.
    values = np.random.default_rng(4).standard_normal(shape)
    ours, expected = t.ndarray(values).T, values.T
    path = str(tmp_path / f"f.{kind}")
    SAVES[kind](path, ours)
    if kind == "npy":
        assert pathlib.Path(path).read_bytes() == our_npy_image(expected)
    elif kind == "npz":
        assert pathlib.Path(path).read_bytes() == our_archive([("a", expected)])
    else:
        rows = np.ascontiguousarray(expected).reshape(-1, expected.shape[-1])
        assert np.loadtxt(path).reshape(rows.shape).tobytes() == rows.tobytes()


@pytest.mark.parametrize("layout", ["row-major", "transposed"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_save_adds_a_few_mb_on_either_road(tmp_path, kind, layout):
    # 128 MiB of values (32 MiB for text, some 45 MB of it); each save
    # writes the same bytes on the rename road and in place, where the file
    # has a second name and its new bytes run past the old end.
    skip_if_sanitized()
    n = 1 << 22 if kind == "text" else 1 << 24
    paths = [str(tmp_path / f"alone.{kind}"), str(tmp_path / f"linked.{kind}")]
    write(paths[1], b"old")
    os.link(paths[1], tmp_path / "second-name")
    # Every array stays alive: no freed buffer that a copy could take up unseen.
    make = f"flat = t.arange(0.0, {float(n)}, 1.0)\n"
    if layout == "transposed":
        make += "rows = flat.reshape((-1, 1024))\nvalues = rows.T\n"
    else:
        make += "values = flat\n"
    script = CHILD_SAVES.replace("KIND", repr(kind)) + MEMORY_CHILD + make + f"""
for path in {paths!r}:
    print(grown(lambda: save(path, values)))
"""
    growth = [int(g) for g in run_python(script).split()]
    assert max(growth) < SAVE_MEMORY, growth
    values = np.arange(float(n)) if layout == "row-major" else np.arange(float(n)).reshape(-1, 1024).T
    if kind == "npy":
        expected = our_npy_image(values)
    elif kind == "npz":
        expected = our_archive([("a", values)])
    else:
        rows = values.reshape(1, -1) if values.ndim == 1 else values
        expected = "".join(" ".join(map(integer_text, row.astype(np.int64).tolist())) + "\n" for row in rows).encode()
    for path in paths:
        assert pathlib.Path(path).read_bytes() == expected


def test_a_member_too_large_for_an_archive_is_refused_before_it_is_read(tmp_path):
    skip_if_sanitized()
    path = tmp_path / "large.npz"
    script = MEMORY_CHILD + f"""
import telo_hub as t
values = t.zeros(2**29)  # 4 GiB of values, their pages not yet touched

def save():
    try:
        t.savez_npz({str(path)!r}, [values], ["a"])
    except ValueError as e:
        print(e)

print(grown(save))
"""
    message, growth = run_python(script).splitlines()
    assert message == "Large file option has not been set" and int(growth) < SAVE_MEMORY
    assert not path.exists()


@pytest.mark.parametrize("links", [1, 2], ids=["alone", "hard-linked"])
@pytest.mark.parametrize("kind", sorted(SAVES))
def test_a_save_short_of_memory_names_the_file(tmp_path, kind, links):
    # Under an address-space limit that leaves less than a save's buffers.
    skip_if_sanitized("a sanitizer reserves its shadow memory beyond any address-space limit")
    path = write(tmp_path / "f", b"old")
    if links == 2:
        os.link(path, tmp_path / "other")
    script = CHILD_SAVES.replace("KIND", repr(kind)) + MEMORY_CHILD + f"""
import ctypes
import resource
values = t.arange(0.0, 100000.0, 1.0)
# A fixed mapping threshold (M_MMAP_THRESHOLD): the save's buffers take
# fresh mappings, not room the heap happens to have free after start-up;
# and a headroom too small for any of them, whichever the C library.
ctypes.CDLL(None).mallopt(-3, 128 << 10)
resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + (64 << 10), resource.RLIM_INFINITY))
try:
    save({path!r}, values)
except MemoryError as e:
    print(e)
"""
    assert run_python(script).strip() == save_failure(os_error(12), path)
    assert pathlib.Path(path).read_bytes() == b"old"


def test_a_load_short_of_memory_names_the_file(tmp_path):
    # A text load grows its buffers as the rows arrive: under the same limit
    # the shortage comes while reading, and says so as a save's does.
    skip_if_sanitized("a sanitizer reserves its shadow memory beyond any address-space limit")
    path = tmp_path / "f.txt"
    script = MEMORY_CHILD + f"""
import ctypes
import resource
import telo_hub as t
t.save_text({str(path)!r}, t.arange(0.0, 100000.0, 1.0))
ctypes.CDLL(None).mallopt(-3, 128 << 10)
resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + (64 << 10), resource.RLIM_INFINITY))
try:
    t.load_text({str(path)!r})
except MemoryError as e:
    print(e)
"""
    assert run_python(script).strip() == save_failure(os_error(12), path)

"""Running one script in fresh processes at several pool sizes (the pool
reads TELO_HUB_NUM_THREADS once per process)."""
import os
import subprocess
import sys
import textwrap


def outputs_at_pool_sizes(script, sizes=("1", "8")):
    """The script's standard output at each pool size, as a set: one member
    when every pool size printed the same."""
    outputs = set()
    for threads in sizes:
        env = dict(os.environ, TELO_HUB_NUM_THREADS=threads)
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env, capture_output=True,
                              text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        outputs.add(done.stdout)
    return outputs

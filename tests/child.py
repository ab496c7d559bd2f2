"""Running a script in a fresh interpreter, for what a process reads once:
the pool size, the vector-path cap, state set up at import."""
import os
import subprocess
import sys
import textwrap


def run_python(script, **env):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                         timeout=120, env=dict(os.environ, **env), cwd=os.path.dirname(__file__))
    assert out.returncode == 0, out.stderr
    return out.stdout


# What TELO_HUB_CPU can cap the vector paths to; the empty value leaves the
# widest the processor has.
VECTOR_LEVELS = ("baseline", "avx2", "")


def outputs_on_vector_paths(script):
    """What `script` prints in a fresh process on each vector level."""
    return {level: run_python(script, TELO_HUB_CPU=level) for level in VECTOR_LEVELS}

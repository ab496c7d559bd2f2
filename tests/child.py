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

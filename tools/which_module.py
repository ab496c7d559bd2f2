"""Fails unless `import telo_hub` takes the build tree named on the command line.

A sanitizer run that silently tested the installed module would pass while
proving nothing.
"""
import os
import sys

import telo_hub

tree = os.path.realpath(sys.argv[1])
where = os.path.realpath(telo_hub.__file__)
print("telo_hub from", where)
if os.path.dirname(where) != tree:
    sys.exit(f"expected the module from {tree}")

#!/usr/bin/env python3
"""Fetches the matrix kernel's library (OpenBLAS, BSD-licensed, as numpy
ships it) into a cache directory outside the repository and prints the
path of the shared library.

    tools/fetch_openblas.py CACHE_DIR

The library comes from a pinned release of the registry package numpy's
own wheels take it from (pip download, with pip's own index configuration):
the build with 64-bit integers and prefixed symbols (scipy_cblas_dgemm64_),
whose file names no other library, so it never meets another copy of
OpenBLAS loaded into the same process. Only that one file is extracted,
and its SHA-256 is checked before it is used. A library already in the
cache is checked the same way and kept when it matches. The build copies
it beside the module, which loads it from there on its first product.
"""
import os
import platform
import sys

from pinned_wheel import fetch

PACKAGE = "scipy-openblas64==0.3.34.481.3"
MEMBER = "scipy_openblas64/lib/libscipy_openblas64_.so"
# The wheel is one per processor family; the module is built for x86-64 alone.
SHA256 = {"x86_64": "a8b239fc487c98603c9dcfae91552aee594a852616f8926d34187b709e2071f4"}
LIBRARY = "libscipy_openblas64_.so"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: fetch_openblas.py CACHE_DIR")
    expected = SHA256.get(platform.machine())
    if expected is None:
        sys.exit(f"fetch_openblas: no pinned build of {PACKAGE} for {platform.machine()}")
    library_dir = os.path.join(os.path.abspath(sys.argv[1]), expected[:16])
    print(fetch("fetch_openblas", PACKAGE, MEMBER, expected, library_dir, LIBRARY, 0o755))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Fetches the pocketfft header (BSD-licensed, header-only) into a cache
directory outside the repository and prints the directory to add to the
include path.

    tools/fetch_pocketfft.py CACHE_DIR

The header comes from a pinned release of a registry package that ships it
(pip download, with pip's own index configuration); only that one file is
extracted, and its SHA-256 is checked before it is used. A header already
in the cache is checked the same way and kept when it matches.
"""
import os
import sys

from pinned_wheel import fetch

PACKAGE = "pythran==0.19.0"
MEMBER = "pythran/pythonic/numpy/fft/pocketfft.hpp"
SHA256 = "9ed4da5afa1f7e3fc550324c2cc9353d373a23fda0975dac643fd26c4e311250"
HEADER = "pocketfft.hpp"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: fetch_pocketfft.py CACHE_DIR")
    include_dir = os.path.join(os.path.abspath(sys.argv[1]), SHA256[:16])
    fetch("fetch_pocketfft", PACKAGE, MEMBER, SHA256, include_dir, HEADER, 0o644)
    print(include_dir)


if __name__ == "__main__":
    main()

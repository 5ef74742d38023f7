#!/usr/bin/env python3
"""Runs one command under a private X server and exits with its exit code.

usage: xvfb_run.py command [argument ...]
"""
import subprocess
import sys

from xvfb import PrivateXServer


def main(argv):
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with PrivateXServer() as server:
        return subprocess.run(argv, env=server.env()).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

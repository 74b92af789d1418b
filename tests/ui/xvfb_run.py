#!/usr/bin/env python3
"""Runs a command with DISPLAY set to an Xvfb server of its own: the server picks a free
display number itself, so runs beside each other never share one, and it ends with the
command. The command's exit status is this script's.

    xvfb_run.py -- COMMAND ARGS...
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "ui"))
from session import start_xvfb, stop  # noqa: E402


def main():
    command = sys.argv[1:]
    if command[:1] == ["--"]:
        command = command[1:]
    server, display = start_xvfb()
    try:
        return subprocess.run(command, env=dict(os.environ, DISPLAY=display)).returncode
    finally:
        stop(server)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs a command with DISPLAY set to an Xvfb server of its own: the server picks a free
display number itself (-displayfd), so runs beside each other never share one, and it
ends with the command. The command's exit status is this script's.

    xvfb_run.py [--size WxH] [--dpi N] -- COMMAND ARGS...
"""
import argparse
import os
import subprocess
import sys
import tempfile


def start_xvfb(size="1280x800", dpi=96):
    """An Xvfb process and its display name (":N")."""
    read, write = os.pipe()
    log = tempfile.TemporaryFile()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24", "-dpi", str(dpi),
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stdout=log, stderr=log,
                              start_new_session=True)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                log.seek(0)
                raise RuntimeError("Xvfb did not start: " + log.read().decode(errors="replace"))
            number += chunk
    return server, ":" + number.decode().strip()


def stop(server):
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", default="1280x800")
    parser.add_argument("--dpi", type=int, default=96)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    server, display = start_xvfb(args.size, args.dpi)
    try:
        return subprocess.run(command, env=dict(os.environ, DISPLAY=display)).returncode
    finally:
        stop(server)


if __name__ == "__main__":
    sys.exit(main())

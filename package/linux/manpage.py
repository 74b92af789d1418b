#!/usr/bin/env python3
"""Writes ombrelune-render's man page from the program's own --help, so the two say the same.

    manpage.py VERSION OUTPUT.1 [RUNNER...] PROGRAM

The program runs as PROGRAM --help, under RUNNER (an emulator) when given. The page holds
no date: the same program gives the same bytes.
"""
import os
import subprocess
import sys


def roff(line):
    """A line of the help as roff text: backslashes and minus signs escaped, no line taken as a request."""
    text = line.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def main():
    version, output, program = sys.argv[1], sys.argv[2], sys.argv[3:]
    help_text = subprocess.run(program + ["--help"], check=True, capture_output=True, text=True).stdout
    usage, _, rest = help_text.partition("\n\n")
    description, _, rest = rest.partition("\n\n")
    page = [".TH OMBRELUNE\\-RENDER 1 \"\" \"ombrelune\\-arc2 %s\" \"User Commands\"" % version,
            ".SH NAME",
            "ombrelune\\-render \\- shape WAV files through the Ombrelune\\-Arc2 waveshaper",
            ".SH SYNOPSIS", ".nf"]
    page += [roff(line.replace("usage: ", "", 1).strip()) for line in usage.splitlines()]
    page += [".fi", ".SH DESCRIPTION"]
    page += [roff(line) for line in description.splitlines()]
    page += [".SH OPTIONS", ".nf"]
    page += [roff(line) if line else ".sp" for line in rest.rstrip("\n").splitlines()]
    page += [".fi", ".SH SEE ALSO", "The README in /usr/share/doc/ombrelune\\-arc2 or beside the program."]
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()

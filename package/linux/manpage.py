#!/usr/bin/env python3
"""Writes ombrelune-render's man page from the program's own --help, so the two say the same.

    manpage.py VERSION OUTPUT.1 [RUNNER...] PROGRAM

The program runs as PROGRAM --help, under RUNNER (an emulator) when given. Its parts become
the page's sections: the usage lines the SYNOPSIS, the first paragraph the DESCRIPTION, each
option an entry that man fills to the reader's width, the examples as they are (the help
keeps them within 79 columns, which man's indent keeps within 80) and the exit statuses. The
page holds no date: the same program gives the same bytes.
"""
import os
import subprocess
import sys

# Where the option list puts the descriptions.
DESCRIPTION_COLUMN = 26


def roff(text):
    """Help text as roff: backslashes and minus signs escaped, no line taken as a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def option_tag(tag):
    """'-o, --output FILE' as bold names and an italic value."""
    parts = []
    for form in tag.split(", "):
        name, _, value = form.partition(" ")
        parts.append("\\fB%s\\fR" % roff(name) + (" \\fI%s\\fR" % roff(value) if value else ""))
    return ", ".join(parts)


def options(block):
    """The option list's entries, (tag, description), the description's lines joined."""
    entries = []
    for line in block:
        if line.startswith(" " * DESCRIPTION_COLUMN):
            tag, text = entries[-1]
            entries[-1] = (tag, text + " " + line.strip())
        else:
            tag, _, text = line.strip().partition("  ")
            entries.append((tag, text.strip()))
    return entries


def page(version, help_text):
    paragraphs = help_text.rstrip("\n").split("\n\n")
    usage, description, listing = paragraphs[0], paragraphs[1], paragraphs[2].splitlines()
    examples = next(p for p in paragraphs if p.startswith("Examples:")).splitlines()[1:]
    status = next(p for p in paragraphs if p.startswith("Exit status: "))
    listed = [line for line in listing if line.startswith("  ")]
    notes = " ".join(line for line in listing if not line.startswith("  "))

    out = [".TH OMBRELUNE\\-RENDER 1 \"\" \"ombrelune\\-arc2 %s\" \"User Commands\"" % version,
           ".nh",
           ".SH NAME",
           "ombrelune\\-render \\- shape WAV files through the Ombrelune\\-Arc2 waveshaper",
           ".SH SYNOPSIS", ".nf"]
    out += [roff(line.replace("usage: ", "", 1).strip()) for line in usage.splitlines()]
    out += [".fi", ".SH DESCRIPTION", roff(" ".join(description.splitlines())), ".SH OPTIONS"]
    for tag, text in options(listed):
        out += [".TP", option_tag(tag)] + ([roff(text)] if text else [])
    out += [".PP", roff(notes), ".SH EXAMPLES", ".nf"]
    out += [roff(line[2:]) for line in examples]
    out += [".fi", ".SH EXIT STATUS", roff(" ".join(status[len("Exit status: "):].splitlines())),
            ".SH SEE ALSO",
            "README.md, the guide to the plugins and to this tool:",
            ".I /usr/share/doc/ombrelune\\-arc2/README.md.gz",
            "from the Debian package (read it with",
            ".BR zless ),",
            "the top folder of the release archive, or",
            ".I share/doc/ombrelune\\-arc2/",
            "under the prefix that",
            ".B make install",
            "was given."]
    return "\n".join(out) + "\n"


def main():
    version, output, program = sys.argv[1], sys.argv[2], sys.argv[3:]
    help_text = subprocess.run(program + ["--help"], check=True, capture_output=True, text=True).stdout
    text = page(version, help_text)
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The layers run one way: the engine uses the waveshaper and the oversampler, the forms use
the engine, and nothing below knows what is above. Every #include of engine/, waveshaper/
and oversampling/ is read, and each names only its own room or a room below it, and no
plugin format's, the web's or a window system's header."""
import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
# The rooms each may include from, besides the language's and the system's own headers.
ALLOWED = {
    "oversampling": {"oversampling"},
    "waveshaper": {"waveshaper", "host"},
    "engine": {"engine", "waveshaper", "oversampling"},
}
ROOMS = {"engine", "waveshaper", "oversampling", "host", "lv2", "web", "tools", "tests", "vst3", "clap", "ui", "bench"}
FOREIGN = re.compile(r"^(lv2/|lilv|emscripten|X11/|cairo|vst3|clap/|pluginterfaces|travesty)")


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


class Layers(unittest.TestCase):
    def test_each_room_includes_only_itself_and_what_lies_below(self):
        for room, allowed in ALLOWED.items():
            files = sorted(p for p in (ROOT / room).rglob("*") if p.suffix in (".h", ".cpp"))
            self.assertTrue(files, f"{room}/ holds no sources")
            for path in files:
                for name in includes(path):
                    with self.subTest(file=str(path.relative_to(ROOT)), include=name):
                        self.assertIsNone(FOREIGN.match(name), "a plugin format's, the web's or a window's header")
                        first = name.split("/")[0]
                        if "/" in name and first in ROOMS:
                            self.assertIn(first, allowed, f"{room}/ may not include {first}/")

    def test_the_check_sees_a_wrong_include(self):
        # The pattern itself, on lines as they are written.
        self.assertEqual(INCLUDE.findall('#include "lv2/common.h"\n#include <lv2/core/lv2.h>\n'),
                         ["lv2/common.h", "lv2/core/lv2.h"])
        self.assertIsNotNone(FOREIGN.match("lv2/core/lv2.h"))
        self.assertIsNotNone(FOREIGN.match("emscripten.h"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

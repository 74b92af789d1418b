#!/usr/bin/env python3
"""The ombrelune-render program as users run it: a real process, real pipes, real signals.

Files are made and read back by programs other than ours (sox and Python's wave module), so a
fault shared by our reader and writer cannot hide. Run by CTest for each build tree:
  cli_test.py --program PATH [--runner tools/wine-run] [--objdump OBJDUMP] [--no-memory]
"""
import argparse
import array
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

OPTIONS = None


def command(*args):
    runner = [OPTIONS.runner] if OPTIONS.runner else []
    return runner + [OPTIONS.program] + [str(a) for a in args]


def run(*args, stdin=None, input_bytes=None):
    """Runs the program; returns (status, stdout bytes, stderr text)."""
    p = subprocess.run(command(*args), input=input_bytes, stdin=stdin, capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode("utf-8").replace("\r\n", "\n")


def sox(*args):
    subprocess.run(["sox", "-D", "-V1"] + [str(a) for a in args], check=True)


def floats_of(path):
    """The samples of a WAV file as sox decodes them, as 32-bit floats, interleaved."""
    raw = subprocess.run(["sox", "-V1", str(path), "-t", "f32", "-"], check=True, capture_output=True).stdout
    return array.array("f", raw)


def data_of(path):
    """The bytes of a WAV file's data chunk, found by walking its chunks."""
    with open(path, "rb") as f:
        b = f.read()
    at = 12
    while at + 8 <= len(b):
        size = struct.unpack("<I", b[at + 4:at + 8])[0]
        if b[at:at + 4] == b"data":
            return b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError(path + ": no data chunk")


def float_wav(path, samples, rate=44100, bits=32):
    code = "f" if bits == 32 else "d"
    data = struct.pack("<%d%s" % (len(samples), code), *samples)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 26 + 8 + len(data)) + b"WAVEfmt " +
                struct.pack("<IHHIIHHH", 18, 3, 1, rate, rate * bits // 8, bits // 8, bits, 0) + b"data" +
                struct.pack("<I", len(data)) + data)


def pcm16_header(data_size, rate=44100, channels=1):
    return (b"RIFF" + struct.pack("<I", 0xFFFFFFFF if data_size == 0xFFFFFFFF else 36 + data_size) + b"WAVE" +
            b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * 2 * channels, 2 * channels, 16) +
            b"data" + struct.pack("<I", data_size))


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="ombrelune-cli-")

    def __call__(self, name):
        return os.path.join(self.path, name)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def start_wine_server():
    """A Wine server and session of our own starting, their standard streams closed: the
    helpers that the first run of a session starts inherit its pipes and hold them open for
    as long as they live, and reading a run's output would wait for them."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(OPTIONS.runner)))
    env = dict(os.environ)
    env["WINEPREFIX"] = os.path.realpath(os.environ.get("WINEPREFIX") or os.path.join(root, "build", "wine"))
    subprocess.run([OPTIONS.runner], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)  # the prefix, made once
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Fails, harmlessly, when a server is already running.
    subprocess.run(["wineserver", "-p30"], env=env, **quiet)
    subprocess.run(command("--help"), check=True, **quiet)


class RenderProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if OPTIONS.runner:
            start_wine_server()
        cls.dir = Folder()
        cls.sweep = cls.dir("sweep.wav")
        status, _, err = run("--make-sweep", cls.sweep)
        assert status == 0, err

    @classmethod
    def tearDownClass(cls):
        cls.dir.close()

    def render(self, *args):
        status, out, err = run(*args)
        self.assertEqual(status, 0, err)
        return out, err

    def test_each_format_sox_writes_renders_as_its_samples(self):
        """One fixture per encoding, written by sox; each renders, bit for bit, as the same
        samples given as 32-bit float."""
        d = self.dir
        formats = [
            ("u8", ["-e", "unsigned-integer", "-b", "8"]),
            ("s16", ["-e", "signed-integer", "-b", "16"]),
            ("s24", ["-e", "signed-integer", "-b", "24"]),  # sox writes WAVE_FORMAT_EXTENSIBLE
            ("s32", ["-e", "signed-integer", "-b", "32"]),
            ("alaw", ["-e", "a-law"]),
            ("ulaw", ["-e", "mu-law"]),
            ("f32", ["-e", "floating-point", "-b", "32"]),
        ]
        for name, encoding in formats:
            with self.subTest(name):
                fixture, reference = d(name + ".wav"), d(name + "-as-float.wav")
                sox(self.sweep, *encoding, fixture)
                if name == "s32":
                    # sox rounds 32-bit samples to 24 bits on the way to float; this is exact.
                    ints = array.array("i", data_of(fixture))
                    float_wav(reference, [i / 2147483648.0 for i in ints])
                else:
                    sox(fixture, "-e", "floating-point", "-b", "32", reference)
                self.render(fixture, "--amount", "0.4", "-o", d(name + ".out.wav"))
                self.render(reference, "--amount", "0.4", "-o", d(name + ".ref.wav"))
                self.assertEqual(len(floats_of(d(name + ".out.wav"))), 2 * (132300 + 1024))
                self.assertEqual(data_of(d(name + ".out.wav")), data_of(d(name + ".ref.wav")))
        # 64-bit float: sox passes samples through 32-bit integers, so Python writes it, of
        # the sweep's own float samples.
        samples = array.array("f", data_of(self.sweep))
        float_wav(d("f64.wav"), samples, bits=64)
        self.render(d("f64.wav"), "-o", d("f64.out.wav"))
        self.render(self.sweep, "-o", d("f32.plain.wav"))
        self.assertEqual(data_of(d("f64.out.wav")), data_of(d("f32.plain.wav")))

    def test_more_channels_feed_the_first_to_the_input(self):
        d = self.dir
        sox("-n", "-r", "44100", d("noise.wav"), "synth", "3", "whitenoise")
        sox("-M", self.sweep, d("noise.wav"), d("noise.wav"), d("three.wav"))
        sox(d("three.wav"), d("first.wav"), "remix", "1")
        _, err = self.render(d("three.wav"), "-o", d("three.out.wav"))
        self.assertIn("first of its 3 channels", err)
        self.render(d("first.wav"), "-o", d("first.out.wav"))
        self.assertEqual(data_of(d("three.out.wav")), data_of(d("first.out.wav")))

    def test_pipe_written_and_cut_off_inputs(self):
        d = self.dir
        # sox writing to a pipe, from a pipe, knows no length and cannot go back for it.
        raw = subprocess.run(["sox", "-V1", self.sweep, "-t", "f32", "-"], check=True, capture_output=True).stdout
        piped = subprocess.run(["sox", "-V1", "-D", "-t", "f32", "-r", "44100", "-c", "1", "-", "-t", "wav", "-e",
                                "signed-integer", "-b", "16", "-"], input=raw, check=True, capture_output=True).stdout
        with open(d("piped.wav"), "wb") as f:
            f.write(piped)
        with open(d("sweep.f32"), "wb") as f:
            f.write(raw)
        sox("-t", "f32", "-r", "44100", "-c", "1", d("sweep.f32"), "-e", "signed-integer", "-b", "16", d("whole.wav"))
        with open(d("whole.wav"), "rb") as f:
            self.assertNotEqual(piped[:44], f.read(44))  # the sizes differ
        _, err = self.render(d("piped.wav"), "-o", d("piped.out.wav"))
        self.assertIn("warning: " + d("piped.wav"), err)
        self.render(d("whole.wav"), "-o", d("whole.out.wav"))
        self.assertEqual(data_of(d("piped.out.wav")), data_of(d("whole.out.wav")))
        # Cut off in the middle of a sample: the whole frames before it are rendered.
        with open(d("whole.wav"), "rb") as f:
            whole = f.read()
        with open(d("cut.wav"), "wb") as f:
            f.write(whole[:len(whole) - 1001])
        _, err = self.render(d("cut.wav"), "--no-tail", "-o", d("cut.out.wav"))
        self.assertIn("cut off", err)
        frames = 132300 - 501  # 1001 bytes: 500 whole samples and one byte
        self.assertEqual(data_of(d("cut.out.wav")), data_of(d("whole.out.wav"))[:8 * frames])

    def test_standard_input_and_output_through_real_pipes(self):
        d = self.dir
        self.render(self.sweep, "--amount", "-0.3", "--bits", "24", "-o", d("file.wav"))
        for bits in (["--bits", "24"], []):
            with self.subTest(bits=bits):
                producer = subprocess.Popen(["cat", self.sweep], stdout=subprocess.PIPE)
                consumer = subprocess.Popen(command("-", "--amount", "-0.3", *bits, "-o", "-"),
                                            stdin=producer.stdout, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                producer.stdout.close()
                out, err = consumer.communicate()
                self.assertEqual(consumer.wait(), 0, err)
                self.assertEqual(producer.wait(), 0)
                self.assertIn(b"standard output", err)
                with open(d("piped-out.wav"), "wb") as f:
                    f.write(out)
                # A streaming header: sox's mark of a stream in the data size, which sox reads
                # to the end without a warning.
                data = out.index(b"data")
                self.assertEqual(struct.unpack("<I", out[data + 4:data + 8])[0], 0x7FFFF000)
                self.assertEqual(struct.unpack("<I", out[4:8])[0], 0x7FFFF000 + data)
                sox_read = subprocess.run(["sox", "-V2", "-t", "wav", "-", "-t", "f32", "-"], input=out,
                                          capture_output=True)
                self.assertEqual(sox_read.returncode, 0)
                self.assertNotIn(b"WARN", sox_read.stderr)
                self.assertEqual(len(sox_read.stdout), 4 * 2 * (132300 + 1024))
                if bits:
                    w = wave.open(d("piped-out.wav"))
                    self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (2, 3, 44100))
                    piped = w.readframes(1 << 30)
                    w = wave.open(d("file.wav"))
                    self.assertEqual(w.getnframes(), 132300 + 1024)
                    self.assertEqual(piped, w.readframes(w.getnframes()))
                else:
                    self.render(self.sweep, "--amount", "-0.3", "-o", d("float.wav"))
                    self.assertEqual(len(floats_of(d("piped-out.wav"))), 2 * (132300 + 1024))
                    self.assertEqual(out[94:], data_of(d("float.wav")))

    def test_unicode_paths_in_arguments_and_messages(self):
        d = self.dir
        folder = d("日本語 é")
        os.makedirs(folder, exist_ok=True)
        source = os.path.join(folder, "音🎵.wav")
        shutil.copy(self.sweep, source)
        target = os.path.join(folder, "出力 ✓.wav")
        _, err = self.render(source, "--amount", source, "-o", target)
        self.assertIn(target, err)
        self.assertEqual(sorted(os.listdir(folder)), sorted(["音🎵.wav", "出力 ✓.wav"]))
        self.assertEqual(len(floats_of(target)), 2 * (132300 + 1024))
        status, _, err = run(os.path.join(folder, "ñö 😀.wav"), "-o", target)
        self.assertEqual(status, 1)
        self.assertIn(os.path.join(folder, "ñö 😀.wav") + ": no such file", err)

    def test_exit_statuses_and_one_line_usage_errors(self):
        d = self.dir
        cases = [
            (["--help"], 0, None),
            (["--version"], 0, None),
            ([self.sweep, "-o", "/dev/null"], 0, None),
            ([d("absent.wav"), "-o", d("x.wav")], 1, "no such file"),
            ([self.sweep, "-o", "/dev/full"], 1, "write failed"),
            ([self.sweep, "--amount", "lots", "-o", d("x.wav")], 2, "--amount"),
            ([self.sweep, "--block", "0", "-o", d("x.wav")], 2, "--block"),
            (["--curves", d("c.svg"), "-o", d("x.svg")], 2, "-o"),
            ([self.sweep], 2, "no output"),
        ]
        for args, status, says in cases:
            with self.subTest(args=args):
                got, out, err = run(*args)
                self.assertEqual(got, status, err)
                if status == 0:
                    continue
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(says, err)
                self.assertFalse(os.path.exists(d("x.wav")) or os.path.exists(d("x.wav.partial")))
        _, out, _ = run("--help")
        self.assertIn(b"Exit status", out)
        self.assertEqual(subprocess.run(["ls", "/dev"], capture_output=True, text=True).stdout.count("partial"), 0)

    def test_curves_and_sweep_write_where_they_are_told(self):
        d = self.dir
        self.render("--curves", d("c.svg"))
        with open(d("c.svg"), "rb") as f:
            self.assertTrue(f.read().startswith(b"<?xml"))
        out, _ = self.render("--make-sweep", "-")
        with open(d("sweep-out.wav"), "wb") as f:
            f.write(out)
        self.assertEqual(out[94:], data_of(self.sweep))

    def test_rf64_input(self):
        """RF64, laid out as the writer lays it out past 4 GB (ds64 where JUNK was): sox and
        the program read the same samples."""
        d = self.dir
        samples = floats_of(self.sweep)[:1000]
        data = struct.pack("<%df" % len(samples), *samples)
        ds64 = b"ds64" + struct.pack("<IQQQI", 28, 4 + 36 + 8 + 18 + 12 + 8 + len(data), len(data), len(samples), 0)
        fmt = b"fmt " + struct.pack("<IHHIIHHH", 18, 3, 1, 44100, 44100 * 4, 4, 32, 0)
        with open(d("rf64.wav"), "wb") as f:
            f.write(b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + fmt +
                    b"fact" + struct.pack("<II", 4, 0xFFFFFFFF) + b"data" + struct.pack("<I", 0xFFFFFFFF) + data)
        self.assertEqual(floats_of(d("rf64.wav")), samples)
        self.render(d("rf64.wav"), "--no-tail", "-o", d("rf64.out.wav"))
        self.assertEqual(len(floats_of(d("rf64.out.wav"))), 2000)

    def temporaries(self, target):
        """The render's temporary files beside target: TARGET.XXXXXXXX.partial."""
        folder, name = os.path.split(target)
        return [n for n in os.listdir(folder) if re.fullmatch(re.escape(name) + r"\.[0-9a-f]{8}\.partial", n)]

    def test_termination_signals_remove_the_temporary(self):
        """A signal in the middle of a render from an endless pipe leaves neither the output
        nor the temporary. Natively SIGINT, SIGTERM and SIGHUP are caught and end the run
        with status 130. Under Wine SIGINT arrives as Ctrl-C (130); SIGTERM, SIGHUP and
        SIGKILL end the process at once, and the temporary, marked for deletion when it was
        made, goes with it."""
        d = self.dir
        wine = bool(OPTIONS.runner)
        cases = [
            ("SIGINT", signal.SIGINT, [130]),
            ("SIGTERM", signal.SIGTERM, [-signal.SIGTERM, 128 + signal.SIGTERM] if wine else [130]),
            ("SIGHUP", signal.SIGHUP, [-signal.SIGHUP, 128 + signal.SIGHUP] if wine else [130]),
        ]
        if wine:  # natively nothing survives SIGKILL to clean up
            cases.append(("SIGKILL", signal.SIGKILL, [-signal.SIGKILL, 128 + signal.SIGKILL]))
        for name, number, statuses in cases:
            with self.subTest(name):
                target = d("signalled-%s.wav" % name)
                p = subprocess.Popen(command("-", "-o", target), stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                p.stdin.write(pcm16_header(0xFFFFFFFF))
                chunk = bytes(1 << 16)
                deadline = time.monotonic() + 60
                while not self.temporaries(target) and time.monotonic() < deadline:
                    p.stdin.write(chunk)
                self.assertEqual(len(self.temporaries(target)), 1)
                for _ in range(8):  # the render is under way
                    p.stdin.write(chunk)
                p.stdin.flush()
                p.send_signal(number)
                feeding = threading.Thread(target=self._feed, args=(p, chunk))
                feeding.start()
                err = p.stderr.read().decode("utf-8")
                status = p.wait(timeout=60)
                feeding.join()
                p.stderr.close()
                self.assertIn(status, statuses, err)
                if status == 130:
                    self.assertIn("interrupted", err)
                # The system may take a moment to delete a file it was told to.
                deadline = time.monotonic() + 10
                while self.temporaries(target) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(self.temporaries(target), [])
                self.assertFalse(os.path.exists(target))

    def test_nothing_lost_around_the_output(self):
        """Files that look like temporaries stay as they were; two renders to one output at
        once each leave a whole file, the last one's."""
        d = self.dir
        target = d("shared.wav")
        lookalikes = {target + ".partial": b"mine", target + ".0000abcd.partial": b"also mine"}
        for path, content in lookalikes.items():
            with open(path, "wb") as f:
                f.write(content)
        # Two renders of different inputs from pipes, fed in turn, finished one after the other.
        sources = []
        for n, amount in enumerate(("0.2", "-0.7")):
            p = subprocess.Popen(command("-", "--amount", amount, "--no-tail", "-o", target), stdin=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            p.stdin.write(pcm16_header(0xFFFFFFFF))
            sources.append(p)
        noise = bytes(range(256)) * 1024
        for _ in range(8):
            for p in sources:
                p.stdin.write(noise)
                p.stdin.flush()
        deadline = time.monotonic() + 60
        theirs = lambda: [n for n in self.temporaries(target) if os.path.join(d.path, n) not in lookalikes]
        while len(theirs()) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(theirs()), 2)
        for p in sources:
            p.stdin.close()
            err = p.stderr.read().decode("utf-8")
            self.assertEqual(p.wait(timeout=60), 0, err)
            p.stderr.close()
            # What the output holds now is this render's, whole.
            with open(d("shared-input.wav"), "wb") as f:
                f.write(pcm16_header(8 * len(noise)) + noise * 8)
            amount = "0.2" if p is sources[0] else "-0.7"
            self.render(d("shared-input.wav"), "--amount", amount, "--no-tail", "-o", d("shared-alone.wav"))
            self.assertEqual(data_of(target), data_of(d("shared-alone.wav")))
        for path, content in lookalikes.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), content)
        self.assertEqual(theirs(), [])

    def test_output_that_is_an_input_is_refused_by_identity(self):
        """The output named through a link, a hard link, another spelling, standard input or
        (under Wine) another drive letter is still the input: refused in one line, before any
        work, and the input is left as it was."""
        d = self.dir
        folder = d("same")
        os.makedirs(folder, exist_ok=True)
        source = os.path.join(folder, "in.wav")
        shutil.copy(self.sweep, source)
        os.symlink(source, os.path.join(folder, "link.wav"))
        os.link(source, os.path.join(folder, "hard.wav"))
        with open(source, "rb") as f:
            original = f.read()
        cases = [
            ("the same name", [source, "-o", source], None),
            ("another spelling", [source, "-o", os.path.join(folder, ".", "..", "same", "in.wav")], None),
            ("a symbolic link", [source, "-o", os.path.join(folder, "link.wav")], None),
            ("a hard link", [os.path.join(folder, "hard.wav"), "-o", source], None),
            ("the Amount file", [self.sweep, "--amount", source, "-o", os.path.join(folder, "link.wav")], None),
            ("the Level file", [self.sweep, "--level", os.path.join(folder, "hard.wav"), "-o", source], None),
            ("standard input", ["-", "-o", source], source),
        ]
        if OPTIONS.runner:
            # Wine reaches the Unix root as Z:, and its prefix's drive_c as C: too.
            cases.append(("Wine's Z: drive", [source, "-o", "Z:" + source.replace("/", "\\")], None))
            prefix = os.path.realpath(os.environ.get("WINEPREFIX") or os.path.join(
                os.path.dirname(os.path.dirname(os.path.abspath(OPTIONS.runner))), "build", "wine"))
            drive_c = os.path.join(prefix, "drive_c", "ombrelune-cli-%d.wav" % os.getpid())
            shutil.copy(self.sweep, drive_c)
            os.link(drive_c, os.path.join(folder, "into-c.wav"))
            cases.append(("Wine's C: drive", [drive_c, "-o", "C:\\" + os.path.basename(drive_c)], None))
            cases.append(("a hard link into C:", [os.path.join(folder, "into-c.wav"), "-o",
                                                  "C:\\" + os.path.basename(drive_c)], None))
        names = sorted(os.listdir(folder))
        try:
            for name, args, stdin_path in cases:
                with self.subTest(name):
                    if stdin_path:
                        with open(stdin_path, "rb") as stdin:
                            status, _, err = run(*args, stdin=stdin)
                    else:
                        status, _, err = run(*args)
                    self.assertEqual(status, 2, err)
                    self.assertIn("is the same file as", err)
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertEqual(sorted(os.listdir(folder)), names)
                    with open(source, "rb") as f:
                        self.assertEqual(f.read(), original)
        finally:
            if OPTIONS.runner:
                os.remove(drive_c)

    @staticmethod
    def _feed(p, chunk):
        try:
            while p.poll() is None:
                p.stdin.write(chunk)
        except (BrokenPipeError, OSError):
            pass
        finally:
            try:
                p.stdin.close()
            except (BrokenPipeError, OSError):
                pass

    def test_memory_stays_bounded_whatever_the_length(self):
        """Several hundred MB through pipes in and out: the process's peak working set, as it
        reports it, grows by no more than a few MB over that of a one-second input."""
        if OPTIONS.no_memory:
            self.skipTest("not measured in this build")

        channels = 8  # many bytes per frame keep the output, and the test, small

        def peak(total_bytes):
            p = subprocess.Popen(command("-", "--bits", "16", "-o", "-"), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            counted = []
            reader = threading.Thread(target=lambda: counted.append(sum(iter(lambda: len(p.stdout.read(1 << 20)), 0))))
            reader.start()
            p.stdin.write(pcm16_header(0xFFFFFFFF, channels=channels))
            chunk = bytes(range(256)) * 4096  # 1 MB of a saw
            left = total_bytes
            while left > 0:
                piece = chunk[:min(left, len(chunk))]
                p.stdin.write(piece)
                left -= len(piece)
            p.stdin.close()
            err = p.stderr.read().decode("utf-8")
            self.assertEqual(p.wait(), 0, err)
            reader.join()
            p.stdout.close()
            p.stderr.close()
            frames = total_bytes // (2 * channels)
            self.assertEqual(counted[0], 80 + 4 * (frames + 1024))
            m = re.search(r"peak memory ([0-9.]+) MB", err)
            self.assertIsNotNone(m, err)
            return float(m.group(1))

        small = peak(44100 * 2 * channels)
        large = peak(400 << 20)
        print("peak memory: %.1f MB for one second, %.1f MB for 400 MB" % (small, large), file=sys.stderr)
        self.assertLess(large - small, 4.0, "peak %.1f MB for 400 MB of input, %.1f MB for one second" % (large, small))

    def test_progress_on_a_terminal_only(self):
        """A line that updates in place when standard error is a terminal, for a long input;
        nothing of it on a pipe or with -q."""
        if OPTIONS.runner:
            self.skipTest("a terminal is not handed through Wine the same way")
        import pty
        d = self.dir
        frames = 44100 * 600
        with open(d("long.wav"), "wb") as f:
            f.write(pcm16_header(2 * frames) + bytes(2 * frames))
        for args, shown in ((["-o", "/dev/null"], True), (["-q", "-o", "/dev/null"], False)):
            with self.subTest(args=args):
                main, side = pty.openpty()
                p = subprocess.Popen(command(d("long.wav"), *args), stderr=side, stdout=subprocess.DEVNULL)
                os.close(side)
                seen = b""
                while True:
                    try:
                        piece = os.read(main, 4096)
                    except OSError:
                        break
                    if not piece:
                        break
                    seen += piece
                os.close(main)
                self.assertEqual(p.wait(), 0, seen)
                self.assertEqual(b"%, " in seen and b"\r" in seen and b"left" in seen, shown, seen)
        _, _, err = run(d("long.wav"), "-o", "/dev/null")
        self.assertNotIn("%", err)
        self.assertNotIn("\r", err)

    def test_large_address_aware(self):
        if not OPTIONS.objdump:
            self.skipTest("a Windows build only")
        headers = subprocess.run([OPTIONS.objdump, "-p", OPTIONS.program], check=True, capture_output=True,
                                 text=True).stdout
        self.assertIn("large address aware", headers)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--objdump")
    parser.add_argument("--no-memory", action="store_true")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

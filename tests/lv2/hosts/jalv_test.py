"""The DAW form in jalv on a JACK dummy server, as a user runs it: `jalv -n NAME -c SYM=VAL
URI` with its console on standard input. A client of ours (jack_feeder) plays a sweep and
then DC into the plugin and captures both outputs, sample-aligned by JACK's frame clock.
While the DC plays, `set amount VALUE` is typed on jalv's console, and later `presets` and
`preset URI` for one of the factory presets. The capture must equal the module library bit
for bit at the settings jalv was started with, up to the typed change; from the end of the
ramp on, the library at the typed Amount; in between move no further in one sample than
the ramp allows (no click); and at the end be the library at the preset's settings.

JACK keeps its servers in one registry in /dev/shm with room for 8, and a server that dies
without closing keeps its place there for good; so the test runs with a /dev/shm of its own
(a mount namespace) when run as root where the machine allows one, and says so where not.

    python3 jalv_test.py --bundle DIR --render EXE --wine-run tools/wine-run --feeder EXE --work DIR
"""
import math
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "ui"))
from session import stop, wait_for  # noqa: E402
from hostlib import (DAW_URI, Reference, Setting, check_ramped_move, f32, preset_values,  # noqa: E402
                     read_floats, required_options, same_bits, setting_of, write_floats, write_wav)

ARGS = None
RATE = 48000
PERIOD = 256
SWEEP = RATE // 2      # half a second of sweep
DC, DC_LENGTH = 0.5, RATE
START = Setting("0dB", 0.2, -3.0)
TYPED_AMOUNT = 0.7
TYPED_AT = SWEEP + RATE // 10          # the Amount typed 0.1 s into the DC
PRESET_AT = SWEEP + RATE // 2          # the preset 0.5 s into it
PRESET_LABEL, PRESET_URI = "Thin and bright", DAW_URI + "#thin-and-bright"


def stream():
    sweep = [f32(0.95 * math.sin(2 * math.pi * 40 * (i / RATE) * (1 + i / 3000))) for i in range(SWEEP)]
    return sweep + [DC] * DC_LENGTH


class InJalv(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(ARGS.work)
        cls.reference = Reference(ARGS.render, ARGS.wine_run, ARGS.work)
        server = "ombrelune-hosts-%d" % os.getpid()
        # A server of our own name, never one started behind our back by a client.
        cls.env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1", JACK_NO_AUDIO_RESERVATION="1",
                       LV2_PATH=os.path.dirname(os.path.abspath(ARGS.bundle)), HOME=ARGS.work)
        cls.env.pop("DISPLAY", None)
        cls.processes = []
        cls.samples = stream()
        source = os.path.join(ARGS.work, "stream.f32")
        write_floats(source, cls.samples)
        captured = os.path.join(ARGS.work, "captured.f32")
        logs = [open(os.path.join(ARGS.work, name + ".log"), "w") for name in ("jackd", "jalv")]
        try:
            # No realtime scheduling (-r before the driver) and synchronous (-S): each cycle waits
            # for the whole graph, up to 10 s (-t), so a busy machine slows the stream down
            # instead of dropping cycles. The dummy driver at 48 kHz.
            jackd = cls.start(["jackd", "-n", server, "-r", "-S", "-t", "10000", "-d", "dummy", "-r", str(RATE),
                               "-p", str(PERIOD)],
                              stdout=logs[0], stderr=subprocess.STDOUT)
            wait_for("the JACK server", 20, lambda: jackd.poll() is not None or cls.ports() is not None)
            if jackd.poll() is not None:
                with open(logs[0].name) as f:
                    raise AssertionError("jackd ended at once, status %d:\n%s" % (jackd.returncode, f.read()))
            controls = [a for s, v in START.controls().items() for a in ("-c", "%s=%r" % (s, v))]
            cls.jalv = cls.start(["jalv", "-n", "shaper", "-x"] + controls + [DAW_URI], stdin=subprocess.PIPE,
                                 stdout=logs[1], stderr=subprocess.STDOUT)
            wait_for("jalv's ports", 20, lambda: "shaper:out_right" in (cls.ports() or []))
            feeder = cls.start([ARGS.feeder, source, captured, str(TYPED_AT), str(PRESET_AT)], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            assert feeder.stdout.readline().strip() == "ready", "jack_feeder did not start"
            for a, b in (("feeder:out", "shaper:input"), ("shaper:out_left", "capture:left"),
                         ("shaper:out_right", "capture:right")):
                done = subprocess.run(["jack_connect", a, b], env=cls.env, capture_output=True, text=True, timeout=20)
                assert done.returncode == 0, "jack_connect %s %s: %s" % (a, b, done.stderr)
            feeder.stdin.write("start\n")
            feeder.stdin.flush()
            # Typed once the DC has played a while, as a user would type it.
            for mark, typed in ((TYPED_AT, b"set amount %r\n" % TYPED_AMOUNT),
                                (PRESET_AT, b"presets\npreset " + PRESET_URI.encode() + b"\n")):
                assert feeder.stdout.readline().strip() == "reached %d" % mark, "jack_feeder stopped early"
                cls.jalv.stdin.write(typed)
                cls.jalv.stdin.flush()
            output, _ = feeder.communicate(timeout=60)
            assert feeder.returncode == 0, "jack_feeder failed: " + output
            cls.jalv.stdin.close()
            cls.jalv.wait(timeout=20)
        finally:
            for process in reversed(cls.processes):
                stop(process)
                for stream_ in (process.stdin, process.stdout):
                    if stream_ is not None and not stream_.closed:
                        stream_.close()
            for log in logs:
                log.close()
        interleaved = read_floats(captured)
        cls.captured = [interleaved[0::2], interleaved[1::2]]
        with open(os.path.join(ARGS.work, "jalv.log")) as f:
            cls.console = f.read()
        wav = os.path.join(ARGS.work, "stream.wav")
        write_wav(wav, [cls.samples])
        cls.before = cls.reference.run("before", wav, START)
        cls.after = cls.reference.run("after", wav, Setting(START.mode, TYPED_AMOUNT, START.gain, START.invert))
        cls.preset = setting_of(preset_values(ARGS.bundle, PRESET_LABEL))
        cls.preset_library = cls.reference.run("preset", wav, cls.preset)

    @classmethod
    def start(cls, command, **options):
        # Each process ends by itself within two minutes, even if this test is killed first.
        process = subprocess.Popen(["timeout", "-k", "5", "120"] + command, env=cls.env, start_new_session=True,
                                   **options)
        cls.processes.append(process)
        return process

    @classmethod
    def ports(cls):
        done = subprocess.run(["jack_lsp"], env=cls.env, capture_output=True, text=True, timeout=20)
        return done.stdout.split() if done.returncode == 0 else None

    def test_the_settings_jalv_started_with_give_the_library_output(self):
        self.assertIsNone(same_bits([c[:SWEEP] for c in self.captured], [c[:SWEEP] for c in self.before]))
        self.assertIn("gain = %f" % START.gain, self.console)

    def test_a_typed_amount_takes_effect_within_the_ramp(self):
        self.assertIn("amount = %f" % TYPED_AMOUNT, self.console)
        for number in (0, 1):
            with self.subTest(output=("out_left", "out_right")[number]):
                first, _ = check_ramped_move(self, self.captured[number][:PRESET_AT], self.before[number][:PRESET_AT],
                                             self.after[number][:PRESET_AT], DC, START.amount, TYPED_AMOUNT,
                                             START.gain, number)
                self.assertGreaterEqual(first, TYPED_AT, "the change came before it was typed")

    def test_jalv_lists_the_presets_and_one_chosen_on_its_console_takes_effect(self):
        for label in ("Gentle warmth", "Hard drive", "Thin and bright", "Warmth for quiet tracks"):
            self.assertIn(label, self.console)
        # The last tenth of a second: long after the preset's ramps.
        tail = len(self.samples) - RATE // 10
        self.assertGreater(tail, PRESET_AT + RATE // 10)
        self.assertIsNone(same_bits([c[tail:] for c in self.captured], [c[tail:] for c in self.preset_library]))


OWN_SHM = "OMBRELUNE_OWN_DEV_SHM"


def own_shm_command():
    """The command that runs a program with an empty /dev/shm of its own, gone when it ends;
    None for another user than root (a user namespace would give Wine another prefix owner)
    or where no mount namespace can be made (a container without the right to mount)."""
    if os.geteuid() != 0:
        return None
    # Only the mount holding /dev/shm is made private: in a chroot "/" is no mount point, and
    # unshare's own "--propagation private" fails there.
    command = ["unshare", "--mount", "--propagation", "unchanged", "sh", "-c",
               'at=$(findmnt -n -o TARGET --target /dev/shm | head -n 1) && mount --make-rprivate "$at"'
               ' && mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"', "sh"]
    try:
        made = subprocess.run(command + ["true"], capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return command if made.returncode == 0 else None


if __name__ == "__main__":
    if os.environ.get(OWN_SHM) != "1":
        command = own_shm_command()
        if command is not None:
            os.execvpe(command[0], command + [sys.executable] + sys.argv, dict(os.environ, **{OWN_SHM: "1"}))
        print("no mount namespace for this user here: JACK's server registry is the machine's", file=sys.stderr)
    ARGS = required_options("--bundle", "--render", "--wine-run", "--feeder", "--work")
    unittest.main(argv=[sys.argv[0]], verbosity=2)

"""The DAW form in Debian's file-to-file LV2 hosts, against the module library bit for bit:
lv2apply, lv2file, lv2proc and ecasound each render a table of settings, and every sample of
both outputs must have the bits ombrelune-render gives through the real library under Wine.
Inputs inside the curve's domain pass unchanged; a loud input (beyond full scale, infinities
and NaN) must equal the library fed the Input as the DAW form limits it. An ecasound
envelope on Amount, which ecasound applies once a buffer, must reach the output as ramps.

Where a host itself changes samples on their way in or out, the library's side gets the same
change, so what is compared is exactly what the plugin computed:
- lv2file reads a -0.0 input sample as +0.0; without --ignore-clipping it would also clip
  the first 512 frames it writes to full scale (and warn), so it runs with that option.
- lv2proc writes its output clipped to full scale (±1).
- ecasound writes a subnormal output sample as a zero of its sign, and clips its output to
  full scale (±1). (Subnormal inputs reach the plugin unchanged.)

    python3 file_hosts_test.py --bundle DIR --render EXE --wine-run tools/wine-run --work DIR
"""
import concurrent.futures
import math
import os
import subprocess
import sys
import unittest

from hostlib import DAW_URI, NAN, Reference, Setting, check_ramped_move, f32, limited, read_wav, same_bits, \
    required_options, write_wav

ARGS = None
N = 12000
INF = float("inf")


def sweep(peak):
    """Zeros of both signs, the peak itself, a subnormal, then a decaying sweep up to the peak."""
    head = [0.0, -0.0, peak, -peak, 1.4e-45, -1e-40]
    body = [f32(peak * math.exp(-i / N) * math.sin(2 * math.pi * 30 * (i / 48000.0) * (1 + i / 500)))
            for i in range(N - len(head))]
    return [f32(v) for v in head] + body


def loud():
    """Far past full scale (+18 dBFS), with infinities and NaN among the samples."""
    samples = [f32(8.0 * math.sin(i / 40.0)) for i in range(N)]
    for at, value in ((10, INF), (11, -INF), (12, NAN), (500, NAN), (501, 1.0), (502, -1.0)):
        samples[at] = value
    return samples


# Input, setting: inside the domain for its mode, and the loud input in both modes.
CASES = [
    ("full", Setting("0dB", 0.3, 0.0)),
    ("full", Setting("0dB", -0.6, -6.5, invert=True)),
    ("full", Setting("0dB", 0.99, 12.0)),
    ("half", Setting("-6dB", 0.9, 3.25)),
    ("half", Setting("-6dB", -0.99, -20.0, invert=True)),
    ("loud", Setting("0dB", 0.6, -3.0)),
    ("loud", Setting("-6dB", -0.45, 6.0, invert=True)),
]


SMALLEST_NORMAL = 2.0 ** -126


def flushed(v):
    return math.copysign(0.0, v) if v == v and 0 < abs(v) < SMALLEST_NORMAL else v


def clipped(v):
    return max(-1.0, min(1.0, v)) if v == v else v


def same(v):
    return v


# Host: what it does to the Input before the plugin, and to each output sample after it.
HOSTS = {
    "lv2apply": (same, same),
    "lv2file": (lambda v: 0.0 if v == 0 else v, same),
    "lv2proc": (same, clipped),
    "ecasound": (same, lambda v: clipped(flushed(v))),
}


def control_order(uri, env):
    """The control ports' symbols and defaults in index order, as lv2info lists them: ecasound
    counts its parameters over every control port, an output's (Latency) among them."""
    done = subprocess.run(["lv2info", uri], capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    ports, current = [], None
    for line in done.stdout.splitlines():
        line = line.strip()
        if line.startswith("Port "):
            current = {"types": []}
            ports.append(current)
        elif current is not None:
            if line.startswith("Type:") or line.startswith("http://lv2plug.in/ns/lv2core#"):
                current["types"].append(line.split()[-1])
            elif line.startswith("Symbol:"):
                current["symbol"] = line.split()[-1]
            elif line.startswith("Default:"):
                current["default"] = float(line.split()[-1])
    return [(p["symbol"], p.get("default", 0.0)) for p in ports if any(t.endswith("#ControlPort") for t in p["types"])]


def host_commands(setting, order, input_wav, out):
    """Each host's command line for one setting, as its manual has it."""
    controls = setting.controls()
    values = [controls.get(symbol, default) for symbol, default in order]
    return {
        "lv2apply": ["lv2apply", "-i", input_wav, "-o", out]
                    + [a for s, v in controls.items() for a in ("-c", s, repr(v))] + [DAW_URI],
        "lv2file": ["lv2file", "--ignore-clipping", "-i", input_wav, "-o", out]
                   + ["-p%s:%r" % (s, v) for s, v in controls.items()] + [DAW_URI],
        "lv2proc": ["lv2proc", "-i", input_wav, "-o", out]
                   + [a for s, v in controls.items() for a in ("-c", "%s:%r" % (s, v))] + [DAW_URI],
        # ecasound takes the controls in port order; a stereo chain of 32-bit floats, the
        # mono file on its first channel, the plugin's two outputs on both.
        "ecasound": ["ecasound", "-q", "-f:f32_le,2,%d" % 48000, "-i", input_wav, "-o", out,
                     "-elv2:" + ",".join([DAW_URI] + ["%r" % v for v in values])],
    }


class FileHosts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARGS.work, exist_ok=True)
        cls.env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(ARGS.bundle)))
        cls.reference = Reference(ARGS.render, ARGS.wine_run, ARGS.work)
        cls.inputs = {"full": sweep(1.0), "half": sweep(0.5), "loud": loud()}
        cls.paths = {}
        for name, samples in cls.inputs.items():
            cls.paths[name] = os.path.join(ARGS.work, name + ".wav")
            write_wav(cls.paths[name], [samples])

    def test_every_host_equals_the_library(self):
        order = control_order(DAW_URI, self.env)
        self.assertEqual([s for s, _ in order][:5], ["amount", "gain", "invert", "mode", "enabled"])
        # One library render per case and distinct host view of the Input, all at once.
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(2, min(4, os.cpu_count() or 2)))
        views = {"as-is": same, "positive-zero": HOSTS["lv2file"][0]}
        view_of = {"lv2apply": "as-is", "lv2proc": "as-is", "lv2file": "positive-zero", "ecasound": "as-is"}
        jobs = {}
        for number, (input_name, setting) in enumerate(CASES):
            for view, change in views.items():
                samples = [f32(limited(change(x), setting.mode)) for x in self.inputs[input_name]]
                source = os.path.join(ARGS.work, "case-%d-%s.wav" % (number, view))
                write_wav(source, [samples])
                jobs[number, view] = pool.submit(self.reference.run, "case-%d-%s" % (number, view), source, setting)
        for number, (input_name, setting) in enumerate(CASES):
            for host, (_, written) in HOSTS.items():
                out = os.path.join(ARGS.work, "case-%d-%s.wav" % (number, host))
                command = host_commands(setting, order, self.paths[input_name], out)[host]
                with self.subTest(host=host, input=input_name, setting=setting):
                    if os.path.exists(out):
                        os.remove(out)
                    done = subprocess.run(command, capture_output=True, text=True, env=self.env, timeout=120)
                    self.assertEqual(done.returncode, 0, " ".join(command) + "\n" + done.stdout + done.stderr)
                    plugin = read_wav(out)
                    self.assertEqual(len(plugin[0]), N, host + " wrote another length")
                    library = [[f32(written(v)) for v in channel] for channel in jobs[number, view_of[host]].result()]
                    self.assertIsNone(same_bits(plugin, library), " ".join(command))
        pool.shutdown()


    def test_an_ecasound_envelope_moves_in_ramps_not_stairs(self):
        # ecasound sets a control once a buffer: Amount's envelope from 0.1 to 0.8 over half a
        # second reaches the plugin as steps of 0.7 * 1024 / 24000. Each must arrive as a ramp.
        order = control_order(DAW_URI, self.env)
        start, end, buffer, dc = Setting("0dB", 0.1, -1.5), 0.8, 1024, 0.5
        source = os.path.join(ARGS.work, "dc.wav")
        write_wav(source, [[dc] * 48000])
        before = self.reference.run("envelope-before", source, start)
        after = self.reference.run("envelope-after", source, Setting(start.mode, end, start.gain))
        controls = start.controls()
        out = os.path.join(ARGS.work, "envelope-ecasound.wav")
        command = ["ecasound", "-q", "-b:%d" % buffer, "-f:f32_le,2,48000", "-i", source, "-o", out,
                   "-elv2:" + ",".join([DAW_URI] + ["%r" % controls.get(s, d) for s, d in order]),
                   "-kl2:1,%r,%r,0.25,0.5" % (start.amount, end)]
        if os.path.exists(out):
            os.remove(out)
        done = subprocess.run(command, capture_output=True, text=True, env=self.env, timeout=120)
        self.assertEqual(done.returncode, 0, " ".join(command) + "\n" + done.stdout + done.stderr)
        plugin = read_wav(out)
        jump = (end - start.amount) * buffer / 24000 * 1.01
        for number in (0, 1):
            with self.subTest(output=("out_left", "out_right")[number]):
                check_ramped_move(self, plugin[number], before[number], after[number], dc, start.amount, end,
                                  start.gain, number, jump)


if __name__ == "__main__":
    ARGS = required_options("--bundle", "--render", "--wine-run", "--work")
    unittest.main(argv=[sys.argv[0]], verbosity=2)

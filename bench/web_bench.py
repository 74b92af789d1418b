#!/usr/bin/python3
"""The web page's engine in headless Chromium beside the native plugin, in one run: the DAW
form at each oversampling factor, 48 kHz, Amount 0.5 held, gain -3 dB, Mode 0dB, on noise
within ±1, as bench/oversampling_bench.cpp runs it natively. In the page, an
OfflineAudioContext renders the noise through the worklet (timed with performance.now,
median of several renders), and the same graph without the worklet gives Web Audio's own
share. Natively, the plugin's run in 128-sample blocks, a Web Audio render quantum.

    bench/web_bench.py PAGE_DIR NATIVE_BENCH_PROGRAM
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "web"))
import chromium  # noqa: E402

FACTORS = [1, 2, 4, 8]
RATE = 48000
SECONDS = 10
RENDERS = 7
QUANTUM = 128

TIMED = """(async (factor, withNode) => {
  const length = %d * %d;
  const noise = new Float32Array(length);
  let seed = 1;
  for (let i = 0; i < length; ++i) { seed = (seed * 1103515245 + 12345) >>> 0; noise[i] = seed / 2147483648 - 1; }
  const times = [];
  for (let r = 0; r < %d; ++r) {
    const context = new OfflineAudioContext(2, length, %d);
    const buffer = new AudioBuffer({length, sampleRate: %d, numberOfChannels: 1});
    buffer.copyToChannel(noise, 0);
    const source = new AudioBufferSourceNode(context, {buffer});
    if (withNode) {
      const node = await window.ombrelune.createNode(context,
        {amount: 0.5, gainDb: -3, mode: '0dB', invert: false, oversample: factor});
      source.connect(node);
      node.connect(context.destination);
    } else {
      source.connect(context.destination);
    }
    source.start();
    const start = performance.now();
    await context.startRendering();
    times.push((performance.now() - start) * 1e6 / length);
  }
  times.sort((a, b) => a - b);
  return times[times.length >> 1];
})(%%d, %%s)""" % (RATE, SECONDS, RENDERS, RATE, RATE)


def native_costs(program):
    """ns per sample at each factor, from the native benchmark's 128-sample row."""
    table = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    row = re.search(r"^\| 128 \|(.*)$", table, re.MULTILINE).group(1)
    cells = [float(c) for c in row.split("|") if c.strip()]
    return cells[:len(FACTORS)]


def main():
    page, program = sys.argv[1], sys.argv[2]
    native = native_costs(program)
    with chromium.serve(page) as (origin, _requests):
        with chromium.Chromium() as c:
            c.open(origin + "/index.html")
            version = c.send("Browser.getVersion")["product"]
            alone = c.evaluate(TIMED % (1, "false"))
            web = [c.evaluate(TIMED % (f, "true")) for f in FACTORS]
            problems = c.problems(origin)
    if problems:
        sys.exit("the page went wrong: %s" % problems)
    budget = 1e9 * QUANTUM / RATE / 1000  # µs a quantum may take in real time
    print("The web page's engine in %s (headless, OfflineAudioContext, median of %d renders of %d s) beside the"
          " native plugin (128-sample runs): ns per sample at %d kHz, Amount 0.5, gain -3 dB, Mode 0dB."
          " Web Audio alone (the same graph without the worklet): %.2f ns per sample.\n"
          % (version, RENDERS, SECONDS, RATE // 1000, alone))
    print("| Factor | Chromium | Native | Chromium / native | One 128-frame quantum in Chromium | Share of real time |")
    print("|---:|---:|---:|---:|---:|---:|")
    for f, w, n in zip(FACTORS, web, native):
        quantum = w * QUANTUM / 1000
        print("| %dx | %.1f | %.1f | %.1f | %.1f µs | %.1f %% |" % (f, w, n, w / n, quantum, 100 * quantum / budget))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The web page's engine in headless Chromium beside the native plugin, in one run: the DAW
form at each oversampling factor, 48 kHz, Amount 0.5 held, gain -3 dB, Mode 0dB, on noise
within ±1, as bench/oversampling_bench.cpp runs it natively. In the page, an
OfflineAudioContext renders the noise through the worklet (timed with performance.now,
median of several renders), and the same graph without the worklet gives Web Audio's own
share. Natively, the plugin's run in 128-sample blocks, a Web Audio render quantum. Then the
worklet's own overhead at 1x against a copy-only worklet and the engine alone (OVERHEAD).

Each figure in the page is taken with the engine as the page ships it (WebAssembly SIMD) and
with the same engine built without SIMD (SCALAR_PAGE_DIR, build/web/scalar), in the same
browser, over several rounds that alternate between the two engines, and the least of each
is kept; so is render(), the offline render, on 60 s of the noise.

    bench/web_bench.py PAGE_DIR SCALAR_PAGE_DIR NATIVE_BENCH_PROGRAM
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
RENDER_SECONDS = 60
RENDER_ROUNDS = 5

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


# The worklet's own overhead at 1x, every figure the minimum of several runs, in one page:
# Web Audio's graph alone; the floor, a worklet that only copies its input to both outputs;
# the engine alone (the DAW form's run on 128 frames, called in a loop from the page, with
# nothing copied); the page's glue around it (engine.js's run, copies included) in the same
# loop; and the page's worklet. The worklet should cost no more than 1.2 times the floor
# plus the engine.
OVERHEAD = """(async () => {
  const rate = %d, length = rate * %d;
  const noise = new Float32Array(length);
  let seed = 1;
  for (let i = 0; i < length; ++i) { seed = (seed * 1103515245 + 12345) >>> 0; noise[i] = seed / 2147483648 - 1; }
  const settings = {amount: 0.5, gainDb: -3, mode: '0dB', invert: false, oversample: 1};
  const copy = URL.createObjectURL(new Blob([`registerProcessor('copy-only', class extends AudioWorkletProcessor {
    process(inputs, outputs) { const x = inputs[0][0]; const [l, r] = outputs[0];
      if (x) { l.set(x); r.set(x); } return true; } });`], {type: 'text/javascript'}));
  const graph = async (kind) => {
    const context = new OfflineAudioContext(2, length, rate);
    const buffer = new AudioBuffer({length, sampleRate: rate, numberOfChannels: 1});
    buffer.copyToChannel(noise, 0);
    const source = new AudioBufferSourceNode(context, {buffer});
    let node = null;
    if (kind === 'ours') node = await window.ombrelune.createNode(context, settings);
    if (kind === 'copy') {
      await context.audioWorklet.addModule(copy);
      node = new AudioWorkletNode(context, 'copy-only', {numberOfInputs: 1, numberOfOutputs: 1,
        outputChannelCount: [2], channelCount: 1, channelCountMode: 'explicit'});
    }
    if (node) { source.connect(node); node.connect(context.destination); } else source.connect(context.destination);
    source.start();
    const start = performance.now();
    await context.startRendering();
    return (performance.now() - start) * 1e6 / length;
  };
  const { Engine } = await import('./engine.js');
  const { engineModule } = await import('./ombrelune.js');
  const engine = new Engine(await engineModule());
  const alone = (glue) => {
    const live = engine.live(rate, settings);
    const run = engine.exports.live_run;
    const left = new Float32Array(128), right = new Float32Array(128);
    const start = performance.now();
    if (glue) for (let i = 0; i + 128 <= length; i += 128) live.run(noise.subarray(i, i + 128), left, right);
    else for (let i = 0; i + 128 <= length; i += 128) run(live.handle, 128);
    const ns = (performance.now() - start) * 1e6 / length;
    live.destroy();
    return ns;
  };
  const kinds = {graph: () => graph('none'), floor: () => graph('copy'), engine: () => alone(false),
                 glue: () => alone(true), worklet: () => graph('ours')};
  const best = {};
  for (const [name, f] of Object.entries(kinds)) await f(); // warmed up: compiled, tiered up
  for (let r = 0; r < %d; ++r)
    for (const [name, f] of Object.entries(kinds)) best[name] = Math.min(best[name] ?? Infinity, await f());
  return best;
})()""" % (RATE, SECONDS, RENDERS)


# Noise as above through render(), ms; a short render first, once per page, so the engine's
# compilation is not timed.
RENDERED = """(async (factor) => {
  const length = %d * %d;
  const noise = new Float32Array(length);
  let seed = 1;
  for (let i = 0; i < length; ++i) { seed = (seed * 1103515245 + 12345) >>> 0; noise[i] = seed / 2147483648 - 1; }
  const opts = {sampleRate: %d, amount: 0.5, gainDb: -3, mode: '0dB', invert: false, oversample: factor};
  await window.ombrelune.render(noise.subarray(0, 4096), opts);
  const start = performance.now();
  const out = await window.ombrelune.render(noise, opts);
  const ms = performance.now() - start;
  if (out.left.length !== length || out.right.length !== length) throw new Error('render() gave a short result');
  return ms;
})(%%d)""" % (RATE, RENDER_SECONDS, RATE)


def native_costs(program):
    """ns per sample at each factor, from the native benchmark's 128-sample row."""
    table = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    row = re.search(r"^\| 128 \|(.*)$", table, re.MULTILINE).group(1)
    cells = [float(c) for c in row.split("|") if c.strip()]
    return cells[:len(FACTORS)]


def main():
    page, scalar_page, program = sys.argv[1], sys.argv[2], sys.argv[3]
    native = native_costs(program)
    engines = ("simd", "scalar")
    worklet = {(e, f): [] for e in engines for f in FACTORS}
    rendered = {(e, f): [] for e in engines for f in FACTORS}
    # One server for both pages, so that both are the page's own origin.
    top = os.path.commonpath([os.path.abspath(page), os.path.abspath(scalar_page)])
    paths = {"simd": os.path.relpath(page, top), "scalar": os.path.relpath(scalar_page, top)}
    problems = []
    with chromium.serve(top) as (origin, _requests):
        # A fresh browser each round: the worklets' memories, one per node, are freed only
        # when the browser collects them, and a round makes over fifty.
        for round in range(RENDER_ROUNDS):
            with chromium.Chromium() as c:
                version = c.send("Browser.getVersion")["product"]
                for engine in engines:
                    c.open("%s/%s/index.html" % (origin, paths[engine]))
                    if round == 0 and engine == "simd":
                        alone = c.evaluate(TIMED % (1, "false"))
                        overhead = c.evaluate(OVERHEAD)
                    for f in FACTORS:
                        worklet[(engine, f)].append(c.evaluate(TIMED % (f, "true")))
                        rendered[(engine, f)].append(c.evaluate(RENDERED % f))
                problems += c.problems(origin)
    if problems:
        sys.exit("the page went wrong: %s" % problems)
    budget = 1e9 * QUANTUM / RATE / 1000  # µs a quantum may take in real time
    print("The web page's engine in %s (headless, OfflineAudioContext, median of %d renders of %d s, the least"
          " such median of %d rounds, the two engines in turn) beside the native plugin (128-sample runs): ns per"
          " sample at %d kHz, Amount 0.5, gain -3 dB, Mode 0dB, the engine with WebAssembly SIMD (as shipped) and"
          " without. Web Audio alone (the same graph without the worklet): %.2f ns per sample.\n"
          % (version, RENDERS, SECONDS, RENDER_ROUNDS, RATE // 1000, alone))
    print("| Factor | Chromium | Chromium without SIMD | Without / with | Native | Chromium / native |"
          " One 128-frame quantum in Chromium | Share of real time |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for f, n in zip(FACTORS, native):
        w, o = min(worklet[("simd", f)]), min(worklet[("scalar", f)])
        quantum = w * QUANTUM / 1000
        print("| %dx | %.1f | %.1f | %.2f | %.1f | %.1f | %.1f µs | %.1f %% |"
              % (f, w, o, o / w, n, w / n, quantum, 100 * quantum / budget))
    print()
    print("render() in the same browser: %d s of the noise at %d kHz, the same settings; ms, the least of %d rounds,"
          " the two engines in turn.\n" % (RENDER_SECONDS, RATE // 1000, RENDER_ROUNDS))
    print("| Factor | With SIMD | Without SIMD | Without / with |")
    print("|---:|---:|---:|---:|")
    for f in FACTORS:
        simd, scalar = min(rendered[("simd", f)]), min(rendered[("scalar", f)])
        print("| %dx | %.0f | %.0f | %.2f |" % (f, simd, scalar, scalar / simd))
    o = overhead
    bound = 1.2 * o["floor"] + o["engine"]
    print("\nThe worklet's own overhead at 1x with the shipped engine, ns per sample, each the minimum of %d runs in one page:\n" % RENDERS)
    print("| Web Audio's graph alone | Copy-only worklet (the floor) | Engine alone | Engine with the page's glue"
          " | The page's worklet | 1.2 x floor + engine | Worklet / (floor + engine) |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    print("| %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |" % (o["graph"], o["floor"], o["engine"], o["glue"], o["worklet"],
                                                           bound, o["worklet"] / (o["floor"] + o["engine"])))
    print("\nThe worklet %s 1.2 x the floor plus the engine." % ("is within" if o["worklet"] <= bound else "is NOT within"))


if __name__ == "__main__":
    main()

// The engine's entry layer (web/engine.cpp) as JavaScript objects, for the page and for the
// worklet alike. Nothing here computes a sample: every value comes from the WebAssembly
// module, which is the project's C++.

export const workletName = "ombrelune-arc2";

const MODES = { "0dB": 0, "-6dB": 1 };
const FACTORS = [1, 2, 4, 8];

// The options every entry takes, checked and with the DAW form's defaults filled in:
// {amount, gainDb, mode: "0dB" | "-6dB", invert, oversample: 1|2|4|8, bypass, mix: 0-100,
// autoGain}.
export function settingsOf(opts = {}) {
  const s = {
    amount: opts.amount ?? 0,
    gainDb: opts.gainDb ?? 0,
    mode: opts.mode ?? "0dB",
    invert: Boolean(opts.invert),
    oversample: opts.oversample ?? 1,
    bypass: Boolean(opts.bypass),
    mix: opts.mix ?? 100,
    autoGain: Boolean(opts.autoGain),
  };
  for (const name of ["amount", "gainDb", "mix"])
    if (typeof s[name] !== "number" || !Number.isFinite(s[name])) throw new TypeError(`${name} must be a finite number`);
  if (!(s.mode in MODES)) throw new RangeError('mode must be "0dB" or "-6dB"');
  if (!FACTORS.includes(s.oversample)) throw new RangeError("oversample must be 1, 2, 4 or 8");
  if (s.mix < 0 || s.mix > 100) throw new RangeError("mix must be a percentage from 0 to 100");
  return s;
}

export class Engine {
  // module: a compiled WebAssembly.Module of engine.wasm; instantiated synchronously, as an
  // AudioWorkletGlobalScope allows nothing else.
  constructor(module) {
    this.exports = new WebAssembly.Instance(module, {}).exports;
    this.exports._initialize();
  }

  floats(pointer, count) {
    return new Float32Array(this.exports.memory.buffer, pointer, count);
  }

  // The DAW form at rate, started at the settings as after activation.
  live(rate, settings) {
    return new Live(this, rate, settingsOf(settings));
  }

  // The render tool's chain for one whole signal: see render() in ombrelune.js.
  offline(settings) {
    return new Offline(this, settingsOf(settings));
  }

  // Both outputs of the curve at Level 1 for the Input values xs (up to curve_points()).
  curve(mode, amount, xs) {
    const e = this.exports;
    const count = Math.min(xs.length, e.curve_points());
    this.floats(e.curve_input(), count).set(xs.subarray(0, count));
    e.curve_shape(MODES[mode], amount, count);
    return { left: this.floats(e.curve_left(), count).slice(), right: this.floats(e.curve_right(), count).slice() };
  }
}

class Live {
  constructor(engine, rate, settings) {
    const e = engine.exports;
    this.engine = engine;
    this.handle = e.live_create(rate);
    if (this.handle === 0) throw new Error("the DAW form could not be made");
    this.frames = e.live_frames();
    this.latency = 0;
    this.set(settings);
    e.live_activate(this.handle);
  }

  // The controls the next run reads, as the DAW form's ports.
  set(settings) {
    const s = settingsOf(settings);
    const c = this.engine.floats(this.engine.exports.live_controls(this.handle), 8);
    c[0] = s.amount;
    c[1] = s.gainDb;
    c[2] = s.invert ? 1 : 0;
    c[3] = MODES[s.mode];
    c[4] = s.bypass ? 0 : 1;
    c[5] = s.oversample;
    c[6] = s.mix;
    c[7] = s.autoGain ? 1 : 0;
  }

  // The instance's buffers as views of count frames, made again only when the count changes
  // (Web Audio's is always 128) or the memory moved (a moved buffer leaves them empty): three
  // new views a quantum were most of the glue's cost.
  viewsFor(count) {
    const v = this.views;
    if (v !== undefined && v.count === count && v.input.length === count) return v;
    const e = this.engine.exports;
    const floats = (pointer) => this.engine.floats(pointer, count);
    this.views = { count, input: floats(e.live_input(this.handle)), left: floats(e.live_left(this.handle)),
      right: floats(e.live_right(this.handle)), run: e.live_run };
    return this.views;
  }

  // One stretch: input (a Float32Array, or undefined for silence) into left and right.
  run(input, left, right) {
    const count = left.length < this.frames ? left.length : this.frames;
    const v = this.viewsFor(count);
    if (input === undefined) v.input.fill(0);
    else v.input.set(input.length === count ? input : input.subarray(0, count));
    this.latency = v.run(this.handle, count);
    left.set(v.left);
    right.set(v.right);
  }

  destroy() {
    this.engine.exports.live_destroy(this.handle);
    this.handle = 0;
  }
}

class Offline {
  constructor(engine, s) {
    const e = engine.exports;
    this.engine = engine;
    this.handle = e.offline_create(s.oversample, MODES[s.mode], s.amount, s.gainDb, s.invert ? 1 : 0);
    if (this.handle === 0) throw new Error("the render could not be prepared");
    e.offline_blend(this.handle, s.mix, s.autoGain ? 1 : 0);
    this.frames = e.offline_frames();
  }

  // Renders input from offset `from` for up to frames() samples into left and right at
  // `at`; returns [samples taken, samples written].
  step(input, from, left, right, at) {
    const e = this.engine.exports;
    const count = Math.min(this.frames, input.length - from);
    this.engine.floats(e.offline_input(this.handle), count).set(input.subarray(from, from + count));
    const ready = e.offline_run(this.handle, count);
    this.copy(ready, left, right, at);
    return [count, ready];
  }

  // After the last step: the filters' delay run out; returns the samples written.
  finish(left, right, at) {
    const ready = this.engine.exports.offline_finish(this.handle);
    this.copy(ready, left, right, at);
    return ready;
  }

  copy(ready, left, right, at) {
    const e = this.engine.exports;
    left.set(this.engine.floats(e.offline_left(this.handle), ready), at);
    right.set(this.engine.floats(e.offline_right(this.handle), ready), at);
  }

  destroy() {
    this.engine.exports.offline_destroy(this.handle);
    this.handle = 0;
  }
}

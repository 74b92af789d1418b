// window.ombrelune: the engine's programming interface in the page, which the page itself
// and the tests use.
//   workletName                    the AudioWorkletProcessor's registered name
//   render(input, opts)            Promise<{left, right, peak, over, nan}>: the render tool
//                                  with --no-tail, in a worker
//   renderTo(write, input, opts)   the same render as a stereo 32-bit float WAV's bytes,
//                                  handed to `await write(bytes)` a piece at a time
//   createNode(context, opts)      Promise<AudioWorkletNode>: the DAW form, live
//   setControls(node, opts)        the node's controls from now on
//   curve(mode, amount, xs)        both outputs of the curve at Level 1, for the picture
// opts = {sampleRate, amount, gainDb, mode: "0dB" | "-6dB", invert, oversample: 1|2|4|8,
// mix: 0-100 (percent of the shaped signal, default 100), autoGain}, and for a node also
// bypass. A node holds Amount and Gain inside the DAW form's ranges (±0.99, -40 to +20 dB),
// as its ports do. A render, like the render tool, takes them as they are (Amount ±1 gives
// NaN, a Gain beyond a float's range infinity), unless opts.ranges is "daw-form": then it
// holds them as the DAW form does, rounded to float first.
// peak and over: for Out Left and Out Right, the largest magnitude and how many samples
// are above full scale; nan: how many are not a number.
import { Engine, settingsOf, workletName } from "./engine.js";
import { floatWavHeader } from "./wav.js";

const here = new URL(".", import.meta.url);
let compiled = null;
let mainEngine = null;
const registered = new WeakMap(); // context -> the promise of its addModule

// The module, fetched and compiled once; handed to every worklet, which cannot fetch.
export function engineModule() {
  compiled ??= fetch(new URL("engine.wasm", here))
    .then((response) => {
      if (!response.ok) throw new Error(`engine.wasm: ${response.status} ${response.statusText}`);
      return response.arrayBuffer();
    })
    .then((bytes) => WebAssembly.compile(bytes));
  return compiled;
}

export async function engine() {
  mainEngine ??= new Engine(await engineModule());
  return mainEngine;
}

// The render tool's ranges, or the DAW form's: its ports hold Amount and Gain as floats,
// inside what they declare.
function rangedOf(opts) {
  const settings = settingsOf(opts);
  if (opts.ranges === undefined || opts.ranges === "render-tool") return settings;
  if (opts.ranges !== "daw-form") throw new RangeError('ranges must be "render-tool" or "daw-form"');
  const held = (v, low, high) => Math.min(high, Math.max(low, Math.fround(v)));
  const limit = Math.fround(0.99);
  return { ...settings, amount: held(settings.amount, -limit, limit), gainDb: held(settings.gainDb, -40, 20) };
}

// The worker that renders, made once; each call's replies come back in the order asked.
let renderWorker = null;
let nextJob = 1;
function worker() {
  if (renderWorker === null) {
    const w = new Worker(new URL("render-worker.js", here), { type: "module" });
    const waiting = new Map(); // job id -> the resolve and reject of its replies, in order
    w.onmessage = (event) => {
      const queue = waiting.get(event.data.id);
      if (queue === undefined || queue.length === 0) return; // a render already given up
      const { resolve, reject } = queue.shift();
      if (event.data.error !== undefined) reject(new Error(event.data.error));
      else resolve(event.data);
    };
    // A worker that failed as a whole (its script not loaded, say) fails every render it
    // holds; the next render makes a new one.
    w.onerror = (event) => {
      event.preventDefault();
      renderWorker = null;
      const failed = new Error(`the render's worker failed: ${event.message ?? "it could not start"}`);
      for (const queue of waiting.values()) for (const { reject } of queue.splice(0)) reject(failed);
    };
    renderWorker = {
      ask(message, moved = []) {
        return new Promise((resolve, reject) => {
          if (!waiting.has(message.id)) waiting.set(message.id, []);
          waiting.get(message.id).push({ resolve, reject });
          w.postMessage(message, moved);
        });
      },
      done(id) {
        waiting.delete(id);
      },
    };
  }
  return renderWorker;
}

// Input samples a piece: a few MB each way, so that an hour's file is never held twice.
export const PIECE = 1 << 18;

// The render of input, a piece at a time: each piece's reply (its outputs, interleaved or
// not) to `take`, which may be async; the next piece is already on its way meanwhile.
// Returns the last reply, whose peak, over and nan cover the whole render.
async function rendered(input, opts, interleave, take) {
  if (!(input instanceof Float32Array)) throw new TypeError("render takes a Float32Array");
  const settings = rangedOf(opts);
  const module = await engineModule();
  const w = worker();
  const id = nextJob++;
  let coming = null; // the piece on its way, while the render is not over
  try {
    await w.ask({ type: "start", id, module, settings, interleave });
    const piece = (from) => {
      const samples = input.slice(from, from + PIECE);
      return w.ask({ type: "input", id, samples, last: from + PIECE >= input.length }, [samples.buffer]);
    };
    let frames = 0;
    let reply = null;
    coming = piece(0);
    for (let from = 0; coming !== null; ) {
      reply = await coming;
      from += PIECE;
      coming = from < input.length ? piece(from) : null;
      frames += reply.frames;
      await take(reply);
    }
    if (frames !== input.length) throw new Error(`the render gave ${frames} samples for ${input.length}`);
    return reply;
  } catch (error) {
    // Given up before its last piece: the piece on its way taken back, the render let go of.
    if (coming !== null) {
      await coming.catch(() => {});
      await w.ask({ type: "cancel", id }).catch(() => {});
    }
    throw error;
  } finally {
    w.done(id);
  }
}

function summary(reply) {
  return { peak: reply.peak, over: reply.over, nan: reply.nan };
}

// The offline render of a mono Float32Array as the render tool gives it with --no-tail: as
// long as the input, the oversampling filters' delay removed.
export async function render(input, opts = {}) {
  const left = new Float32Array(input?.length ?? 0);
  const right = new Float32Array(input?.length ?? 0);
  let at = 0;
  const last = await rendered(input, opts, false, (reply) => {
    left.set(reply.left, at);
    right.set(reply.right, at);
    at += reply.frames;
  });
  return { left, right, ...summary(last) };
}

// The same render as a WAV file's bytes (floatWavHeader, then the samples interleaved), each
// piece handed to write and awaited before the next; returns {frames, bytes, peak, over, nan}.
export async function renderTo(write, input, opts = {}) {
  const rate = opts.sampleRate ?? 48000;
  await write(new Uint8Array(floatWavHeader(input?.length ?? 0, rate)));
  let bytes = 58;
  const last = await rendered(input, opts, true, async (reply) => {
    await write(new Uint8Array(reply.samples.buffer));
    bytes += reply.samples.byteLength;
  });
  return { frames: input.length, bytes, ...summary(last) };
}

// A node in any BaseAudioContext: one mono input, Out Left and Out Right on one output,
// starting at opts as the DAW form starts at its controls after activation.
export async function createNode(context, opts = {}) {
  const settings = settingsOf(opts);
  if (opts.sampleRate !== undefined && opts.sampleRate !== context.sampleRate)
    throw new RangeError(`the context runs at ${context.sampleRate} Hz, not ${opts.sampleRate}`);
  const module = await engineModule();
  if (!registered.has(context)) registered.set(context, context.audioWorklet.addModule(new URL("worklet.js", here)));
  await registered.get(context);
  const node = new AudioWorkletNode(context, workletName, {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    channelCount: 1,
    channelCountMode: "explicit",
    channelInterpretation: "speakers",
    processorOptions: { module, settings },
  });
  node.ombreluneSettings = settings;
  return node;
}

export function setControls(node, opts) {
  node.ombreluneSettings = settingsOf({ ...node.ombreluneSettings, ...opts });
  node.port.postMessage(node.ombreluneSettings);
}

export async function curve(mode, amount, xs) {
  return (await engine()).curve(mode, amount, xs);
}

export { workletName };

// window.ombrelune: the engine's programming interface in the page, which the page itself
// and the tests use.
//   workletName                    the AudioWorkletProcessor's registered name
//   render(input, opts)            Promise<{left, right}>: the render tool with --no-tail
//   createNode(context, opts)      Promise<AudioWorkletNode>: the DAW form, live
//   setControls(node, opts)        the node's controls from now on
//   curve(mode, amount, xs)        both outputs of the curve at Level 1, for the picture
// opts = {sampleRate, amount, gainDb, mode: "0dB" | "-6dB", invert, oversample: 1|2|4|8,
// mix: 0-100 (percent of the shaped signal, default 100), autoGain}, and for a node also bypass.
import { Engine, settingsOf, workletName } from "./engine.js";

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

// The offline render of a mono Float32Array as the render tool gives it with --no-tail: as
// long as the input, the oversampling filters' delay removed. Runs in this thread, yielding
// now and then so the page stays responsive over a long file.
export async function render(input, opts = {}) {
  if (!(input instanceof Float32Array)) throw new TypeError("render takes a Float32Array");
  const settings = settingsOf(opts);
  const offline = (await engine()).offline(settings);
  const left = new Float32Array(input.length);
  const right = new Float32Array(input.length);
  try {
    let from = 0;
    let at = 0;
    for (let step = 1; from < input.length; ++step) {
      const [taken, written] = offline.step(input, from, left, right, at);
      from += taken;
      at += written;
      if (step % 256 === 0) await new Promise((resolve) => setTimeout(resolve, 0));
    }
    offline.finish(left, right, at);
  } finally {
    offline.destroy();
  }
  return { left, right };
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

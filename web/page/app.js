// The page: the controls, the sound sources, the pictures and the render's download, around
// the engine's interface (ombrelune.js), which it also puts on window for the tests.
import * as ombrelune from "./ombrelune.js";
import { floatWav, readWav } from "./wav.js";

const $ = (id) => document.getElementById(id);
const controls = {
  amount: $("amount"),
  gain: $("gain"),
  mode: $("mode"),
  oversample: $("oversample"),
  invert: $("invert"),
  bypass: $("bypass"),
};
const status = (text) => ($("status").textContent = text);

// ---- What the browser must have -----------------------------------------------------------

function missing() {
  const lacks = [];
  if (typeof WebAssembly !== "object") lacks.push("WebAssembly");
  if (!window.isSecureContext)
    lacks.push("a secure context: open the page from http://127.0.0.1 or http://localhost, or over https");
  if (typeof AudioWorkletNode !== "function") lacks.push("AudioWorklet, to play");
  if (typeof OfflineAudioContext !== "function") lacks.push("OfflineAudioContext");
  return lacks;
}

const lacks = missing();
if (lacks.length > 0) {
  const note = $("lacks");
  note.textContent = `This browser lacks what the page needs: ${lacks.join("; ")}.`;
  note.hidden = false;
}
const canPlay = typeof AudioWorkletNode === "function" && window.isSecureContext;
$("play").disabled = !canPlay;

// ---- The controls -------------------------------------------------------------------------

function settings() {
  return {
    amount: Number(controls.amount.value),
    gainDb: Number(controls.gain.value),
    mode: controls.mode.value,
    oversample: Number(controls.oversample.value),
    invert: controls.invert.checked,
    bypass: controls.bypass.checked,
  };
}

function showValues() {
  const s = settings();
  $("amount-value").textContent = s.amount.toFixed(2);
  $("gain-value").textContent = `${s.gainDb.toFixed(1)} dB`;
}

function latencyText(samples) {
  return `Latency: ${samples} sample${samples === 1 ? "" : "s"}, as the DAW form reports it.`;
}

function controlsChanged() {
  showValues();
  if (live.node) ombrelune.setControls(live.node, settings());
  curveDirty = true;
}
for (const element of Object.values(controls)) element.addEventListener("input", controlsChanged);

// ---- Sources ------------------------------------------------------------------------------

// The demonstration's test signal, as the render tool's --make-sweep makes it: a sine sweep
// from 50 Hz to 5 kHz over 3 s at 44.1 kHz, decaying from 0.5 to a twentieth of it.
function decayingSweep(rate, seconds) {
  const n = Math.floor(seconds * rate);
  const f0 = 50;
  const f1 = 5000;
  const octaves = Math.log(f1 / f0);
  const fade = 0.01 * rate;
  const sweep = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    const t = i / rate;
    const phase = ((2 * Math.PI * f0 * seconds) / octaves) * (Math.exp((t / seconds) * octaves) - 1);
    const envelope = 0.5 * Math.exp((-3 * t) / seconds) * Math.min(1, (n - i) / fade);
    sweep[i] = envelope * Math.sin(phase);
  }
  return sweep;
}

const sweep = { name: "sweep", rate: 44100, input: decayingSweep(44100, 3), description: "the test sweep" };
let file = null; // {name, rate, input, description} of the WAV taken

function chosenSource() {
  return document.querySelector('input[name="source"]:checked').value;
}

function choose(value) {
  document.querySelector(`input[name="source"][value="${value}"]`).checked = true;
  sourceChanged();
}

async function takeFile(f) {
  try {
    const wav = readWav(await f.arrayBuffer());
    file = { name: f.name.replace(/\.[^.]*$/, ""), ...wav };
    const seconds = (wav.input.length / wav.rate).toFixed(2);
    $("file-info").textContent = `${f.name}: ${wav.description}, ${seconds} s` +
      (wav.channels > 1 ? "; the first channel is the Input" : "");
    choose("file");
  } catch (error) {
    file = null;
    $("file-info").textContent = `${f.name}: ${error.message}`;
  }
}

$("file").addEventListener("change", (event) => {
  if (event.target.files.length > 0) takeFile(event.target.files[0]);
});
const drop = $("drop");
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  if (event.dataTransfer.files.length > 0) takeFile(event.dataTransfer.files[0]);
});
for (const radio of document.querySelectorAll('input[name="source"]')) radio.addEventListener("change", () => sourceChanged());

// ---- Playing ------------------------------------------------------------------------------

// The audio graph while playing: source -> bus -> the DAW form -> analyser -> speakers, and
// the bus into an analyser of its own for the operating point.
const live = { context: null, node: null, bus: null, inAnalyser: null, outAnalyser: null, source: null, stream: null };

async function startLive() {
  if (live.context === null) {
    live.context = new AudioContext();
    live.node = await ombrelune.createNode(live.context, settings());
    live.node.port.onmessage = (event) => {
      if ("latency" in event.data) $("latency").textContent = latencyText(event.data.latency);
    };
    live.bus = new GainNode(live.context);
    live.inAnalyser = new AnalyserNode(live.context, { fftSize: 2048 });
    live.outAnalyser = new AnalyserNode(live.context, { fftSize: 8192, smoothingTimeConstant: 0.6 });
    live.bus.connect(live.node);
    live.bus.connect(live.inAnalyser);
    live.node.connect(live.outAnalyser);
    live.outAnalyser.connect(live.context.destination);
  }
  await live.context.resume();
  const which = chosenSource();
  if (which === "microphone") {
    live.stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    live.source = new MediaStreamAudioSourceNode(live.context, { mediaStream: live.stream });
  } else {
    const sound = which === "file" && file ? file : sweep;
    const buffer = new AudioBuffer({ length: Math.max(1, sound.input.length), sampleRate: sound.rate, numberOfChannels: 1 });
    buffer.copyToChannel(sound.input, 0);
    live.source = new AudioBufferSourceNode(live.context, { buffer, loop: true });
    live.source.start();
  }
  live.source.connect(live.bus);
  status(`Playing ${which === "microphone" ? "the microphone" : which === "file" && file ? file.name : "the test sweep"} ` +
    `at ${live.context.sampleRate} Hz.`);
}

function stopLive() {
  if (live.source) {
    if (live.source.stop) live.source.stop();
    live.source.disconnect();
    live.source = null;
  }
  if (live.stream) {
    for (const track of live.stream.getTracks()) track.stop();
    live.stream = null;
  }
}

let playing = false;
async function setPlaying(on) {
  const button = $("play");
  if (on === playing) return;
  playing = on;
  button.setAttribute("aria-pressed", String(on));
  button.textContent = on ? "Stop" : "Play";
  if (!on) {
    stopLive();
    status("Stopped.");
    return;
  }
  try {
    await startLive();
  } catch (error) {
    const refused = error.name === "NotAllowedError";
    status(refused ? "The microphone was not allowed." : `Cannot play: ${error.message}`);
    playing = false;
    button.setAttribute("aria-pressed", "false");
    button.textContent = "Play";
    stopLive();
  }
}

$("play").addEventListener("click", () => setPlaying(!playing));

async function sourceChanged() {
  if (chosenSource() === "file" && !file) $("file-info").textContent = "Choose or drop a WAV file.";
  if (playing) {
    stopLive();
    try {
      await startLive();
    } catch (error) {
      setPlaying(false);
      status(`Cannot play: ${error.message}`);
    }
  }
}

// ---- Rendering ----------------------------------------------------------------------------

let downloadUrl = null;
async function renderNow() {
  const which = chosenSource();
  if (which === "microphone") {
    status("The render takes the test sweep or a WAV file: choose one of them.");
    return;
  }
  if (which === "file" && !file) {
    status("Choose or drop a WAV file first.");
    return;
  }
  const sound = which === "file" ? file : sweep;
  const s = settings();
  const button = $("render");
  button.disabled = true;
  status(`Rendering ${sound.name}…`);
  try {
    const { left, right } = await ombrelune.render(sound.input, { ...s, sampleRate: sound.rate });
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = URL.createObjectURL(floatWav(left, right, sound.rate));
    const link = $("download");
    link.href = downloadUrl;
    link.download = `${sound.name}-ombrelune-arc2.wav`;
    link.textContent = `Download ${link.download} (32-bit float, ${sound.rate} Hz, stereo)`;
    link.hidden = false;
    status(`Rendered ${sound.name}: Amount ${s.amount.toFixed(2)}, Gain ${s.gainDb.toFixed(1)} dB${s.invert ? " inverted" : ""}, ` +
      `Mode ${s.mode}, ${s.oversample}x${s.bypass ? " (Bypass does not apply to a render)" : ""}.`);
  } catch (error) {
    status(`The render failed: ${error.message}`);
  } finally {
    button.disabled = false;
  }
}
$("render").addEventListener("click", renderNow);

// ---- Pictures -----------------------------------------------------------------------------

const curveCanvas = $("curve");
const spectrumCanvas = $("spectrum");
const style = getComputedStyle(document.documentElement);
const colour = (name) => style.getPropertyValue(name).trim();
const POINTS = 241;
const ramp = Float32Array.from({ length: POINTS }, (_, i) => -1 + (2 * i) / (POINTS - 1));
let engine = null;
let curveDirty = true;
const probe = new Float32Array(2048);

// The Input as the DAW form takes it: held inside the Mode's range.
function limited(xs, mode) {
  const limit = mode === "-6dB" ? 0.5 : 1;
  return xs.map((x) => Math.min(limit, Math.max(-limit, x)));
}

// A canvas's 2D context in CSS pixels, its backing store sized to how wide it is shown, so
// lines and text stay sharp and legible at a phone's width too; returns [g, width, height].
function fitted(canvas, aspect) {
  const ratio = window.devicePixelRatio || 1;
  const w = Math.max(200, canvas.clientWidth || canvas.width);
  const h = Math.round(w * aspect);
  if (canvas.width !== Math.round(w * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
  }
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  return [g, w, h];
}

function drawCurve() {
  const s = settings();
  const [g, w, h] = fitted(curveCanvas, 0.75);
  const pad = 28;
  const xOf = (x) => pad + ((x + 1) / 2) * (w - 2 * pad);
  const yOf = (y) => h - pad - ((y + 1) / 2) * (h - 2 * pad);
  g.clearRect(0, 0, w, h);
  g.strokeStyle = colour("--line");
  g.lineWidth = 1;
  g.font = "12px system-ui, sans-serif";
  g.fillStyle = colour("--ink");
  for (const v of [-1, -0.5, 0, 0.5, 1]) {
    g.beginPath();
    g.moveTo(xOf(v), yOf(-1));
    g.lineTo(xOf(v), yOf(1));
    g.moveTo(xOf(-1), yOf(v));
    g.lineTo(xOf(1), yOf(v));
    g.stroke();
    g.fillText(String(v), xOf(v) - 8, h - 8);
    g.fillText(String(v), 2, yOf(v) + 4);
  }
  const curve = engine.curve(s.mode, s.amount, limited(ramp, s.mode));
  for (const [ys, name] of [[curve.left, "--left"], [curve.right, "--right"]]) {
    g.strokeStyle = colour(name);
    g.lineWidth = 2.5;
    g.beginPath();
    ys.forEach((y, i) => (i === 0 ? g.moveTo(xOf(ramp[i]), yOf(y)) : g.lineTo(xOf(ramp[i]), yOf(y))));
    g.stroke();
  }
  // The operating point: the Input's latest sample, on both curves.
  if (playing && live.inAnalyser) {
    live.inAnalyser.getFloatTimeDomainData(probe);
    const x = Math.min(1, Math.max(-1, probe[probe.length - 1]));
    const point = engine.curve(s.mode, s.amount, limited(Float32Array.of(x), s.mode));
    for (const [y, name] of [[point.left[0], "--left"], [point.right[0], "--right"]]) {
      g.fillStyle = colour(name);
      g.beginPath();
      g.arc(xOf(x), yOf(y), 6, 0, 2 * Math.PI);
      g.fill();
    }
  }
  g.fillStyle = colour("--ink");
  g.fillText(`Amount ${s.amount.toFixed(2)}, Mode ${s.mode}`, pad + 4, pad - 10);
}

const spectrumData = new Float32Array(4096);
function drawSpectrum() {
  const [g, w, h] = fitted(spectrumCanvas, 0.5);
  const pad = 24;
  const low = 20;
  const high = live.context ? Math.min(20000, live.context.sampleRate / 2) : 20000;
  const xOf = (f) => pad + (Math.log(f / low) / Math.log(high / low)) * (w - 2 * pad);
  const yOf = (db) => pad + (-db / 120) * (h - 2 * pad);
  g.clearRect(0, 0, w, h);
  g.strokeStyle = colour("--line");
  g.fillStyle = colour("--ink");
  g.font = "12px system-ui, sans-serif";
  g.lineWidth = 1;
  for (const f of [100, 1000, 10000]) {
    g.beginPath();
    g.moveTo(xOf(f), pad);
    g.lineTo(xOf(f), h - pad);
    g.stroke();
    g.fillText(f >= 1000 ? `${f / 1000} kHz` : `${f} Hz`, xOf(f) - 14, h - 6);
  }
  for (const db of [0, -40, -80, -120]) {
    g.beginPath();
    g.moveTo(pad, yOf(db));
    g.lineTo(w - pad, yOf(db));
    g.stroke();
    g.fillText(String(db), 0, yOf(db) + 4);
  }
  if (!(playing && live.outAnalyser)) {
    g.fillText("Press Play to see the output's spectrum (dB).", pad + 8, pad + 18);
    return;
  }
  live.outAnalyser.getFloatFrequencyData(spectrumData);
  const binWidth = live.context.sampleRate / live.outAnalyser.fftSize;
  g.strokeStyle = colour("--ink");
  g.lineWidth = 1.5;
  g.beginPath();
  let started = false;
  for (let i = 1; i < live.outAnalyser.frequencyBinCount; ++i) {
    const f = i * binWidth;
    if (f < low || f > high) continue;
    const db = Math.max(-120, Math.min(0, spectrumData[i]));
    if (started) g.lineTo(xOf(f), yOf(db));
    else g.moveTo(xOf(f), yOf(db));
    started = true;
  }
  g.stroke();
}

window.addEventListener("resize", () => (curveDirty = true));

let spectrumShown = null;
function frame() {
  const changed = curveDirty;
  if (changed || playing) {
    drawCurve();
    curveDirty = false;
    curveCanvas.dataset.drawn = String(Number(curveCanvas.dataset.drawn ?? 0) + 1);
  }
  if (playing || spectrumShown !== false || changed) {
    drawSpectrum();
    spectrumShown = playing;
  }
  requestAnimationFrame(frame);
}

// ---- Start --------------------------------------------------------------------------------

const ready = (async () => {
  engine = await ombrelune.engine();
  showValues();
  drawCurve();
  curveDirty = false;
  drawSpectrum();
  requestAnimationFrame(frame);
  status(canPlay ? "Ready: press Play, or Render to make a WAV of the sweep or your file." : "Ready to render; playing needs AudioWorklet.");
})();
ready.catch((error) => status(`The engine could not be loaded: ${error.message}`));

window.ombrelune = {
  workletName: ombrelune.workletName,
  render: ombrelune.render,
  createNode: ombrelune.createNode,
  setControls: ombrelune.setControls,
  curve: ombrelune.curve,
  ready,
};

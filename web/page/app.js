// The page: the controls, the sound sources, the meters, the pictures and the render's
// download, around the engine's interface (ombrelune.js), which it also puts on window for
// the tests.
import * as ombrelune from "./ombrelune.js";
import { readWav } from "./wav.js";
import { canPick, checked, clearOldRenders, pageSink, pickedSink } from "./save.js";
import { route } from "./listen.js";
import * as kept from "./settings.js";

const $ = (id) => document.getElementById(id);
const controls = {
  amount: $("amount"),
  gain: $("gain"),
  mode: $("mode"),
  oversample: $("oversample"),
  invert: $("invert"),
  bypass: $("bypass"),
  mix: $("mix"),
  autoGain: $("auto-gain"),
};
const status = (text) => ($("status").textContent = text);
// An error's message as the end of a sentence.
const told = (error) => error.message.replace(/[.\s]+$/, "");

// ---- What the browser must have -----------------------------------------------------------

// Whether Worker takes {type: "module"}: a browser that does reads the option's type, one
// that does not never looks at it.
function moduleWorkers() {
  if (typeof Worker !== "function") return false;
  let read = false;
  try {
    new Worker("data:text/javascript,", { get type() { read = true; return "module"; } }).terminate();
  } catch {
    // a refused URL still had its options read
  }
  return read;
}

function missing() {
  const lacks = [];
  if (typeof WebAssembly !== "object") lacks.push("WebAssembly");
  if (!window.isSecureContext)
    lacks.push("a secure context: open the page from http://127.0.0.1 or http://localhost, or over https");
  if (typeof AudioWorkletNode !== "function") lacks.push("AudioWorklet, to play");
  if (!moduleWorkers()) lacks.push("module workers, to render");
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
    mix: Number(controls.mix.value),
    autoGain: controls.autoGain.checked,
  };
}

// The values as shown and as a screen reader says them.
function showValues() {
  const s = settings();
  $("amount-value").value = s.amount.toFixed(2);
  controls.amount.setAttribute("aria-valuetext", s.amount.toFixed(2));
  $("gain-value").value = s.gainDb.toFixed(1);
  controls.gain.setAttribute("aria-valuetext", `${s.gainDb.toFixed(1)} dB`);
  $("mix-value").value = String(s.mix);
  controls.mix.setAttribute("aria-valuetext", `${s.mix} %`);
  $("share").href = `?${kept.query()}`;
}

// A value typed beside a slider: every step within reach where a finger on a phone's slider
// cannot hit one of 601. Taken when it is committed (Enter, or leaving the field), held
// inside the slider's range and on its steps.
for (const id of ["amount", "gain", "mix"]) {
  $(`${id}-value`).addEventListener("change", (event) => {
    const v = Number(event.target.value);
    if (event.target.value.trim() !== "" && Number.isFinite(v)) {
      const slider = controls[id];
      slider.value = String(Math.min(Number(slider.max), Math.max(Number(slider.min), v)));
    }
    controlsChanged();
  });
}

function latencyText(samples) {
  return `Latency: ${samples} sample${samples === 1 ? "" : "s"}, as the DAW form reports it.`;
}

function controlsChanged() {
  showValues();
  kept.keep();
  if (live.node) ombrelune.setControls(live.node, settings());
  curveDirty = true;
}
for (const element of Object.values(controls)) element.addEventListener("input", controlsChanged);

const refused = kept.restore();
// What was restored, kept and in the address: a link's settings stay for a reload without
// the link, and the address always shows the settings in use.
kept.keep();
$("reset").addEventListener("click", () => {
  kept.reset();
  controlsChanged();
  status("The controls are back at their defaults.");
});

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
// The file being read, if any: a render or Play waits for it, so they take the file chosen.
let reading = null;
let picked = null; // the File the file input held when it was last taken

function chosenSource() {
  return document.querySelector('input[name="source"]:checked').value;
}

function choose(value) {
  document.querySelector(`input[name="source"][value="${value}"]`).checked = true;
  sourceChanged();
}

const seconds = (frames, rate) => `${(frames / rate).toFixed(2)} s`;

// Reads f; a file that cannot be taken leaves the one before it in place, and says so. A
// read that another file's read overtook takes nothing: the file chosen last is the file.
let reads = 0;
async function readFile(f) {
  const info = $("file-info");
  const mine = ++reads;
  try {
    const bytes = await f.arrayBuffer();
    if (mine !== reads) return;
    const wav = readWav(bytes);
    if (wav.input.length === 0) throw new Error(`${wav.description}, but it holds no samples`);
    file = { name: f.name.replace(/\.[^.]*$/, ""), ...wav };
    const cut = wav.promisedFrames === null ? "" :
      `; cut short: its header says ${seconds(wav.promisedFrames, wav.rate)}, it holds ${seconds(wav.input.length, wav.rate)}, which is what is taken`;
    info.textContent = `${f.name}: ${wav.description}, ${seconds(wav.input.length, wav.rate)}` +
      (wav.channels > 1 ? "; the first channel is the Input" : "") + cut;
    choose("file");
  } catch (error) {
    if (mine !== reads) return;
    const kept = file ? ` Still using ${file.name} (${seconds(file.input.length, file.rate)}).` : "";
    info.textContent = `${f.name}: ${told(error)}.${kept}`;
    if (!file && chosenSource() === "file") choose("sweep");
  }
}

function takeFile(f) {
  $("file-info").textContent = `Reading ${f.name}…`;
  const now = readFile(f).finally(() => {
    if (reading === now) reading = null;
  });
  reading = now;
  return now;
}

// The file input's file, taken if it has not been yet (a click on Render may come before the
// input's change event reaches the page).
function takePicked() {
  const f = $("file").files[0];
  if (f !== undefined && f !== picked) {
    picked = f;
    takeFile(f);
  }
}

$("file").addEventListener("change", takePicked);
// The whole page takes a drop: the browser would otherwise open the file in its place.
let dragDepth = 0;
const dropZone = $("drop");
const dragging = (on) => {
  dropZone.classList.toggle("over", on);
  document.body.classList.toggle("dragging", on);
};
document.addEventListener("dragenter", (event) => {
  event.preventDefault();
  ++dragDepth;
  dragging(true);
});
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  event.dataTransfer.dropEffect = "copy";
});
document.addEventListener("dragleave", () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    dragging(false);
  }
});
document.addEventListener("drop", (event) => {
  event.preventDefault();
  dragDepth = 0;
  dragging(false);
  if (event.dataTransfer.files.length > 0) takeFile(event.dataTransfer.files[0]);
});
for (const radio of document.querySelectorAll('input[name="source"]')) radio.addEventListener("change", () => sourceChanged());

// ---- Playing ------------------------------------------------------------------------------

// The audio graph while playing: source -> bus -> the DAW form -> a splitter into one analyser
// per output (the meters and the spectrum) and, through what Listen picks, the speakers; the
// bus into an analyser of its own for the operating point.
const live = {
  context: null, node: null, bus: null, inAnalyser: null, analysers: null, splitter: null, merger: null,
  source: null, stream: null,
};

async function startLive() {
  if (live.context === null) {
    live.context = new AudioContext();
    live.node = await ombrelune.createNode(live.context, settings());
    live.node.port.onmessage = (event) => {
      if ("latency" in event.data) $("latency").textContent = latencyText(event.data.latency);
    };
    live.bus = new GainNode(live.context);
    live.inAnalyser = new AnalyserNode(live.context, { fftSize: 2048 });
    // Long enough to hold every sample between two frames of the picture, so no peak is missed.
    live.analysers = [0, 1].map(() => new AnalyserNode(live.context, { fftSize: 8192, smoothingTimeConstant: 0.6 }));
    live.splitter = new ChannelSplitterNode(live.context, { numberOfOutputs: 2 });
    live.merger = new ChannelMergerNode(live.context, { numberOfInputs: 2 });
    live.bus.connect(live.node);
    live.bus.connect(live.inAnalyser);
    live.node.connect(live.splitter);
    live.splitter.connect(live.analysers[0], 0);
    live.splitter.connect(live.analysers[1], 1);
    route(live.splitter, live.merger, $("listen").value);
    live.merger.connect(live.context.destination);
  }
  await live.context.resume();
  const which = chosenSource();
  if (which === "microphone") {
    live.stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    live.source = new MediaStreamAudioSourceNode(live.context, { mediaStream: live.stream });
  } else {
    const sound = which === "file" ? file : sweep;
    const buffer = new AudioBuffer({ length: sound.input.length, sampleRate: sound.rate, numberOfChannels: 1 });
    buffer.copyToChannel(sound.input, 0);
    live.source = new AudioBufferSourceNode(live.context, { buffer, loop: true });
    live.source.start();
  }
  live.source.connect(live.bus);
  meters.clear();
  status(`Playing ${which === "microphone" ? "the microphone" : which === "file" ? file.name : "the test sweep"} ` +
    `at ${live.context.sampleRate} Hz.`);
}

// Stops the sound and the DAW form with it: a suspended context runs no worklet.
async function stopLive() {
  if (live.source) {
    if (live.source.stop) live.source.stop();
    live.source.disconnect();
    live.source = null;
  }
  if (live.stream) {
    for (const track of live.stream.getTracks()) track.stop();
    live.stream = null;
  }
  if (live.context && live.context.state === "running") await live.context.suspend();
}

$("listen").addEventListener("input", () => {
  if (live.splitter) route(live.splitter, live.merger, $("listen").value);
});

let playing = false;
async function setPlaying(on) {
  const button = $("play");
  if (on === playing) return;
  playing = on;
  button.setAttribute("aria-pressed", String(on));
  button.textContent = on ? "Stop" : "Play";
  if (!on) {
    await stopLive();
    status("Stopped.");
    return;
  }
  try {
    if (reading) await reading;
    if (chosenSource() === "file" && !file) throw new Error("choose or drop a WAV file first");
    await startLive();
  } catch (error) {
    const refused = error.name === "NotAllowedError";
    status(refused ? "The microphone was not allowed." : `Cannot play: ${told(error)}.`);
    playing = false;
    button.setAttribute("aria-pressed", "false");
    button.textContent = "Play";
    await stopLive();
  }
}

$("play").addEventListener("click", () => {
  takePicked();
  setPlaying(!playing);
});

async function sourceChanged() {
  if (chosenSource() === "file" && !file && !reading) $("file-info").textContent = "Choose or drop a WAV file.";
  if (playing) {
    await stopLive();
    try {
      if (chosenSource() === "file" && !file) throw new Error("choose or drop a WAV file first");
      await startLive();
    } catch (error) {
      await setPlaying(false);
      status(`Cannot play: ${told(error)}.`);
    }
  }
}

// ---- Meters -------------------------------------------------------------------------------

const dbOf = (v) => 20 * Math.log10(v);
const dbText = (v) => (v > 0 ? `${dbOf(v) >= 0 ? "+" : ""}${dbOf(v).toFixed(1)} dB` : "-∞ dB");

// Each output's peak over the latest frame, falling at 20 dB a second; its held peak, for
// 1.5 s; and an over mark once a sample went above full scale, until Play starts again.
const METER_FLOOR = -60;
const meters = {
  held: [0, 0],
  heldAt: [0, 0],
  shown: [0, 0],
  over: [false, false],
  samples: new Float32Array(8192),
  from: 0,
  clear() {
    this.held = [0, 0];
    this.shown = [0, 0];
    this.over = [false, false];
    // The analysers still hold what played before the context was suspended.
    if (live.context) this.from = live.context.currentTime + live.analysers[0].fftSize / live.context.sampleRate;
    this.draw();
  },
  update(now) {
    if (live.context.currentTime < this.from) return;
    for (let k = 0; k < 2; ++k) {
      live.analysers[k].getFloatTimeDomainData(this.samples);
      let peak = 0;
      for (const x of this.samples) peak = Math.max(peak, Math.abs(x));
      if (peak > 1) this.over[k] = true;
      const fallen = this.shown[k] * 10 ** ((-20 * (now - (this.at ?? now))) / 20000);
      this.shown[k] = Math.max(peak, fallen);
      if (peak >= this.held[k] || now - this.heldAt[k] > 1500) {
        this.held[k] = peak;
        this.heldAt[k] = now;
      }
    }
    this.at = now;
    this.draw();
  },
  draw() {
    const share = (v) => (v > 0 ? Math.min(1, Math.max(0, (dbOf(v) - METER_FLOOR) / -METER_FLOOR)) : 0);
    ["left", "right"].forEach((side, k) => {
      const meter = $(`meter-${side}`);
      meter.querySelector(".level").style.width = `${100 * share(this.shown[k])}%`;
      meter.querySelector(".held").style.left = `${100 * share(this.held[k])}%`;
      meter.querySelector(".over").hidden = !this.over[k];
      meter.setAttribute("aria-valuenow", this.held[k] > 0 ? Math.max(METER_FLOOR, dbOf(this.held[k])).toFixed(1) : METER_FLOOR);
      const text = `held peak ${dbText(this.held[k])}${this.over[k] ? ", over full scale" : ""}`;
      meter.setAttribute("aria-valuetext", text);
      meter.dataset.over = String(this.over[k]);
      $(`meter-${side}-text`).textContent = `${dbText(this.held[k])}${this.over[k] ? " OVER" : ""}`;
    });
  },
};
for (const side of ["left", "right"]) $(`meter-${side}`).addEventListener("click", () => meters.clear());

// ---- Rendering ----------------------------------------------------------------------------

let downloadUrl = null;
const megabytes = (bytes) => `${(bytes / 1e6).toFixed(bytes < 1e7 ? 2 : 0)} MB`;

function levelsText(result, frames) {
  const count = (n) => n.toLocaleString("en-US");
  return ["Out Left", "Out Right"].map((name, k) => {
    const over = result.over[k] === 0 ? "none over full scale" :
      `${count(result.over[k])} of ${count(frames)} samples over full scale`;
    const nan = result.nan[k] === 0 ? "" : `, ${count(result.nan[k])} not a number`;
    return `${name}: peak ${result.peak[k].toPrecision(4)} (${dbText(result.peak[k])}), ${over}${nan}.`;
  }).join(" ");
}

// Renders the chosen sound at the current settings into the page's storage (a download
// link) or, toFile, into a file the person picks.
async function renderNow(toFile) {
  const button = toFile ? $("render-file") : $("render");
  const link = $("download");
  takePicked();
  let sink = null;
  try {
    // The dialog first, while the click still allows one.
    if (toFile) {
      const which = chosenSource();
      const name = which === "file" && (picked || file) ? (picked?.name ?? file.name).replace(/\.[^.]*$/, "") : "sweep";
      sink = await pickedSink(`${name}-ombrelune-arc2.wav`);
      if (sink === null) {
        status("Not rendered: no file was chosen to save it in.");
        return;
      }
    }
    if (reading) {
      status("Reading the file first…");
      await reading;
    }
    const which = chosenSource();
    if (which === "microphone") throw new Error("the render takes the test sweep or a WAV file: choose one of them");
    if (which === "file" && !file) throw new Error("choose or drop a WAV file first");
    const sound = which === "file" ? file : sweep;
    const s = settings();
    $("render").disabled = $("render-file").disabled = true;
    link.hidden = true;
    $("render-levels").textContent = "";
    status(`Rendering ${sound.name}…`);
    sink ??= await pageSink();
    let first = null;
    let last = null;
    const result = await ombrelune.renderTo(async (bytes) => {
      first ??= bytes.slice(0, 58);
      last = bytes.subarray(Math.max(0, bytes.length - 64));
      await sink.write(bytes);
    }, sound.input, { ...s, sampleRate: sound.rate });
    last = last.slice();
    let saved;
    try {
      saved = await checked(await sink.close(), result.bytes, first, last);
    } catch (error) {
      const where = sink.where === "memory" ?
        "; this browser gives the page no storage of its own here, and a render this long does not fit in its memory" : "";
      throw new Error(`the WAV could not be written whole: ${told(error)}${where}`);
    }
    const what = `${sound.name}: Amount ${s.amount.toFixed(2)}, Gain ${s.gainDb.toFixed(1)} dB${s.invert ? " inverted" : ""}, ` +
      `Mode ${s.mode}, ${s.oversample}x, Mix ${s.mix} %${s.autoGain ? ", Auto gain" : ""}` +
      `${s.bypass ? " (Bypass does not apply to a render)" : ""}`;
    if (sink.where === "picked") {
      status(`Rendered ${what}; saved in ${sink.name} (${megabytes(result.bytes)}).`);
    } else {
      if (downloadUrl) URL.revokeObjectURL(downloadUrl);
      downloadUrl = URL.createObjectURL(saved);
      link.href = downloadUrl;
      link.download = `${sound.name}-ombrelune-arc2.wav`;
      link.textContent = `Download ${link.download} (32-bit float, ${sound.rate} Hz, stereo, ${megabytes(result.bytes)})`;
      link.hidden = false;
      status(`Rendered ${what}.`);
    }
    $("render-levels").textContent = levelsText(result, sound.input.length);
  } catch (error) {
    if (sink) await sink.abort();
    status(`The render failed: ${told(error)}.`);
  } finally {
    $("render").disabled = $("render-file").disabled = false;
    button.focus?.();
  }
}
$("render").addEventListener("click", () => renderNow(false));
$("render-file").hidden = !canPick;
$("render-file").addEventListener("click", () => renderNow(true));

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

// A canvas's 2D context in CSS pixels, its backing store sized to how it is shown (the page's
// style gives it its width and height), so lines and text stay sharp at a phone's width
// too; returns [g, width, height].
function fitted(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const w = Math.max(200, canvas.clientWidth || canvas.width);
  const h = Math.max(120, canvas.clientHeight || canvas.height);
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
  }
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  return [g, w, h];
}

function drawCurve() {
  const s = settings();
  const [g, w, h] = fitted(curveCanvas);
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
  // Out Right dashed over Out Left, so that where they meet (all of it at Amount 0) both show.
  for (const [ys, name, dash] of [[curve.left, "--left", []], [curve.right, "--right", [7, 7]]]) {
    g.strokeStyle = colour(name);
    g.lineWidth = 2.5;
    g.setLineDash(dash);
    g.beginPath();
    ys.forEach((y, i) => (i === 0 ? g.moveTo(xOf(ramp[i]), yOf(y)) : g.lineTo(xOf(ramp[i]), yOf(y))));
    g.stroke();
  }
  g.setLineDash([]);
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
  const [g, w, h] = fitted(spectrumCanvas);
  const left = 34;
  const pad = 12;
  const bottom = 20;
  const low = 20;
  const high = live.context ? Math.min(20000, live.context.sampleRate / 2) : 20000;
  const xOf = (f) => left + (Math.log(f / low) / Math.log(high / low)) * (w - left - pad);
  const yOf = (db) => pad + (-db / 120) * (h - pad - bottom);
  g.clearRect(0, 0, w, h);
  g.strokeStyle = colour("--line");
  g.fillStyle = colour("--ink");
  g.font = "12px system-ui, sans-serif";
  g.lineWidth = 1;
  for (const f of [100, 1000, 10000]) {
    g.beginPath();
    g.moveTo(xOf(f), pad);
    g.lineTo(xOf(f), h - bottom);
    g.stroke();
    g.fillText(f >= 1000 ? `${f / 1000} kHz` : `${f} Hz`, xOf(f) - 14, h - 5);
  }
  for (const db of [0, -40, -80, -120]) {
    g.beginPath();
    g.moveTo(left, yOf(db));
    g.lineTo(w - pad, yOf(db));
    g.stroke();
    g.fillText(`${db} dB`, 0, yOf(db) + (db === 0 ? 10 : db === -120 ? 0 : 4));
  }
  if (!(playing && live.analysers)) {
    g.fillText("Press Play to see each output's spectrum, in dB.", left + 8, pad + 30);
    return;
  }
  const binWidth = live.context.sampleRate / live.analysers[0].fftSize;
  live.analysers.forEach((analyser, k) => {
    analyser.getFloatFrequencyData(spectrumData);
    g.strokeStyle = colour(k === 0 ? "--left" : "--right");
    g.lineWidth = 1.5;
    g.setLineDash(k === 0 ? [] : [5, 4]);
    g.beginPath();
    let started = false;
    for (let i = 1; i < analyser.frequencyBinCount; ++i) {
      const f = i * binWidth;
      if (f < low || f > high) continue;
      const db = Math.max(-120, Math.min(0, spectrumData[i]));
      if (started) g.lineTo(xOf(f), yOf(db));
      else g.moveTo(xOf(f), yOf(db));
      started = true;
    }
    g.stroke();
  });
  g.setLineDash([]);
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
  if (playing && live.analysers) meters.update(performance.now());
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
  const note = refused.length > 0 ? ` The address's ${refused.join(", ")} did not fit the controls and was left out.` : "";
  status((canPlay ? "Ready: press Play, or Render to make a WAV of the sweep or your file." : "Ready to render; playing needs AudioWorklet.") + note);
  clearOldRenders().catch(() => {});
})();
ready.catch((error) => status(`The engine could not be loaded: ${error.message}`));

window.ombrelune = {
  workletName: ombrelune.workletName,
  render: ombrelune.render,
  createNode: ombrelune.createNode,
  setControls: ombrelune.setControls,
  curve: ombrelune.curve,
  renderTo: ombrelune.renderTo,
  PIECE: ombrelune.PIECE,
  ready,
  // The page's own audio graph, for the tests to look at.
  page: { live },
};

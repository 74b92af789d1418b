// The web page's engine.wasm in Node, as the page and the worklet instantiate it (no
// imports): every function the page's JavaScript calls is exported, and the engine's own
// curve (live_curve) is what a steady engine plays: a block of Inputs run through live_run
// comes out as live_curve gives for the same Inputs, every bit, past both domains too.
//
//     node engine_exports_test.mjs build/web/dist/engine.wasm
import { readFileSync } from "node:fs";
import assert from "node:assert/strict";

const wasm = readFileSync(process.argv[2]);
const { instance } = await WebAssembly.instantiate(wasm, {});
const e = instance.exports;

const used = ["live_create", "live_controls", "live_input", "live_left", "live_right", "live_frames",
  "live_activate", "live_run", "live_destroy", "offline_create", "offline_frames", "offline_input",
  "offline_left", "offline_right", "offline_run", "offline_finish", "offline_destroy", "curve_points",
  "curve_input", "curve_left", "curve_right", "curve_shape", "live_curve"];
for (const name of used) assert.equal(typeof e[name], "function", `${name} is exported`);

const floats = (pointer, count) => new Float32Array(e.memory.buffer, pointer, count);
const bits = (array) => Array.from(new Uint32Array(array.buffer.slice(array.byteOffset, array.byteOffset + array.byteLength)));

const count = 257;
const inputs = new Float32Array(count);
for (let i = 0; i < count; ++i) inputs[i] = -1.6 + (3.2 * i) / (count - 1);
// amount, gain dB, invert, mode, enabled, oversampling
const cases = [[0.5, 0, 0, 0, 1, 1], [-0.7, -6.0206, 1, 1, 1, 1], [0.95, 12, 0, 1, 0, 1]];
let failures = 0;
for (const controls of cases) {
  const live = e.live_create(48000);
  assert.notEqual(live, 0, "an engine is made");
  floats(e.live_controls(live), 6).set(controls);
  e.live_activate(live);
  // Enabled on for the run, so that it plays the curve; the case's own Enabled for the
  // picture, which Enabled does not change.
  floats(e.live_controls(live), 6)[4] = 1;
  floats(e.live_input(live), count).set(inputs);
  e.live_run(live, count);
  const played = [floats(e.live_left(live), count).slice(), floats(e.live_right(live), count).slice()];
  floats(e.live_controls(live), 6)[4] = controls[4];
  floats(e.curve_input(), count).set(inputs);
  e.live_curve(live, count);
  const drawn = [floats(e.curve_left(), count).slice(), floats(e.curve_right(), count).slice()];
  for (let side = 0; side < 2; ++side) {
    const a = bits(played[side]), b = bits(drawn[side]);
    const at = a.findIndex((v, i) => v !== b[i]);
    if (at >= 0) {
      failures += 1;
      console.error(`controls ${controls}: ${side ? "right" : "left"} differs at Input ${inputs[at]}: played ${played[side][at]}, drawn ${drawn[side][at]}`);
    }
  }
  e.live_destroy(live);
}
assert.equal(failures, 0, "the curve drawn is the curve played");
console.log(`ok: ${used.length} exports, ${cases.length} curves`);

// The offline render, in a worker of its own: a hidden tab throttles the page's timers to
// about one a second, never a worker's messages. The page sends the Input a piece at a time
// and takes each piece's outputs back, so that neither side holds a long render twice.
import { Engine } from "./engine.js";
import { interleaved } from "./wav.js";

let engine = null;
const jobs = new Map(); // id -> {offline, peak, over, nan, interleave}

// Of each output over every piece so far: the peak magnitude, the samples above full
// scale, and the samples that are not numbers at all.
function measure(job, left, right) {
  for (const [k, xs] of [[0, left], [1, right]]) {
    let peak = job.peak[k];
    let over = 0;
    let nan = 0;
    for (let i = 0; i < xs.length; ++i) {
      const m = Math.abs(xs[i]);
      if (m > peak) peak = m;
      if (m > 1) ++over;
      else if (m !== m) ++nan;
    }
    job.peak[k] = peak;
    job.over[k] += over;
    job.nan[k] += nan;
  }
}

function handle(m) {
  if (m.type === "start") {
    engine ??= new Engine(m.module);
    jobs.set(m.id, { offline: engine.offline(m.settings), peak: [0, 0], over: [0, 0], nan: [0, 0], interleave: m.interleave });
    return { id: m.id };
  }
  const job = jobs.get(m.id);
  if (job === undefined) throw new Error("no such render");
  if (m.type === "cancel") {
    job.offline.destroy();
    jobs.delete(m.id);
    return { id: m.id };
  }
  // A piece of the Input: its outputs as far as they are ready (the filters' delay comes out
  // of the first pieces and back in after the last).
  const input = m.samples;
  const room = input.length + 16;
  let left = new Float32Array(room);
  let right = new Float32Array(room);
  let at = 0;
  for (let from = 0; from < input.length; ) {
    const [taken, written] = job.offline.step(input, from, left, right, at);
    from += taken;
    at += written;
  }
  if (m.last) {
    at += job.offline.finish(left, right, at);
    job.offline.destroy();
    jobs.delete(m.id);
  }
  left = left.subarray(0, at);
  right = right.subarray(0, at);
  measure(job, left, right);
  // The outputs' own buffers go back, not copies: the page reads the first `frames`.
  const reply = { id: m.id, frames: at, peak: job.peak, over: job.over, nan: job.nan };
  if (job.interleave) reply.samples = interleaved(left, right);
  else Object.assign(reply, { left, right });
  return reply;
}

self.onmessage = (event) => {
  let reply;
  try {
    reply = handle(event.data);
  } catch (error) {
    reply = { id: event.data.id, error: error.message };
  }
  const moved = reply.samples ? [reply.samples.buffer] : reply.left ? [reply.left.buffer, reply.right.buffer] : [];
  self.postMessage(reply, moved);
};

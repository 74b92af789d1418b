// What the speakers get: both outputs, or one of them in both ears. splitter has the DAW
// form's two outputs; merger goes to the speakers.
export const LISTEN = ["both", "left", "right"];

export function route(splitter, merger, which) {
  if (!LISTEN.includes(which)) throw new RangeError('listen to "both", "left" or "right"');
  try {
    splitter.disconnect(merger);
  } catch {
    // not connected yet
  }
  const from = { both: [0, 1], left: [0, 0], right: [1, 1] }[which];
  splitter.connect(merger, from[0], 0);
  splitter.connect(merger, from[1], 1);
}

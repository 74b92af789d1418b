// The DAW form's controls, as a host or a page writes them.
#pragma once

namespace engine {

// The controls raw: the engine holds each inside its range, keeps the last good value for
// a NaN (the default until one came since activate), reads a toggle as on above 0, Mode and
// Oversampling as their nearest entries. Fields added later go at the end, with defaults
// that leave the output as it was.
struct Controls {
  float amount = 0.0f;       // -0.99 .. 0.99
  float gainDb = 0.0f;       // -40 .. +20 dB
  float invert = 0.0f;       // off / on
  float mode = 0.0f;         // 0: "0dB", 1: "-6dB"
  float enabled = 1.0f;      // on: processing; off: bypassed
  float oversampling = 1.0f; // 1, 2, 4, 8
  float mix = 100.0f;        // 0 .. 100 %: the shaped signal's share, the rest the dry one
  float autoGain = 0.0f;     // off / on: the louder output brought back to the Input's level
};

} // namespace engine

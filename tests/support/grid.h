// A block over every pairing of a table of Inputs with a table of Amounts, the Levels
// cycling beside them, for the tests that run each routine under a caller's hostile
// floating-point state.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/pins.h"
#include "tools/standin_host/standin_host.h"
#include "waveshaper/module_pins.h"

namespace support {

// Samples in the grid of I Inputs and A Amounts.
template <size_t I, size_t A>
constexpr int32_t gridCount(const float (&)[I], const float (&)[A]) {
  return static_cast<int32_t>(I * A);
}

// Connects the pins for one block of the grid, opens the module on mode and fills the
// Input, Amount and Level buffers: sample i pairs Input i mod I with Amount i / I.
template <size_t I, size_t A, size_t L>
void openOnGrid(standin::Instance& host, ModeEntry mode, const float (&inputs)[I], const float (&amounts)[A],
                const float (&levels)[L]) {
  const int32_t count = gridCount(inputs, amounts);
  host.connectPins(count, mode);
  host.setBlockSize(count);
  host.open();
  for (int32_t i = 0; i < count; ++i) {
    host.buffer(PIN_INPUT)[i] = inputs[static_cast<size_t>(i) % I];
    host.buffer(PIN_AMOUNT)[i] = amounts[static_cast<size_t>(i) / I];
    host.buffer(PIN_LEVEL)[i] = levels[static_cast<size_t>(i) % L];
  }
}

} // namespace support

// The waveshaper's pin list by index, and the entries of its Mode list: what hosts, tools
// and tests address the module's pins and Mode by. Depends on nothing else of the module.
#pragma once
#include <cstdint>

enum ModulePin : int32_t {
  PIN_MODE = 0,
  PIN_INPUT = 1,
  PIN_AMOUNT = 2,
  PIN_LEVEL = 3,
  PIN_OUT_LEFT = 4,
  PIN_OUT_RIGHT = 5,
  PIN_LIST_SIZE = 6,
};

// Entries of the Mode list, by list index, as the host writes them into the Mode variable.
enum ModeEntry : int16_t {
  MODE_0DB = 0,       // "0dB": the curve on the Input as it comes
  MODE_MINUS_6DB = 1, // "-6dB": the curve on the doubled Input, halved
};

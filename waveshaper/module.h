// Module: the stereo waveshaper. Six pins; Input is bent by a curve whose steepness follows
// Amount, OutLeft for Amount and OutRight for the negated Amount, both scaled by Level.
// The Input's status decides the block routine and the status both outputs report.
#pragma once
#include <cstdint>

#include "host/se_module_base.h"
#include "module_pins.h"

class Module : public SEModule_base {
public:
  Module(HostCallback callback, void* hostHandle);
  ~Module() override;

  void onPinStatusChange(SEPin* pin) override;
  void open() override;
  bool getPinProperties(int32_t index, PinProperties* properties) override;

  // Block routines; the host calls the installed one as a plain function, object first.
  void SE_CALL process0dB(int32_t start, int32_t count);
  void SE_CALL processMinus6dB(int32_t start, int32_t count);
  // 0dB, then counts staticSamplesLeft down and asks to sleep once it is at zero or below.
  void SE_CALL processStatic(int32_t start, int32_t count);

  // Pin variables: the host writes them through the addresses the pin list gives.
  float* inputBuffer = nullptr;
  float* amountBuffer = nullptr;
  float* levelBuffer = nullptr;
  float* outLeftBuffer = nullptr;
  float* outRightBuffer = nullptr;
  int16_t mode = MODE_0DB; // selected Mode entry (ModeEntry)
  // Samples processStatic still produces before it asks to sleep; set on every status
  // change that finds the Input not running.
  int32_t staticSamplesLeft = 0;
};

// Counts remaining down by count, staying within the 32-bit range instead of overflowing.
int32_t countDown(int32_t remaining, int32_t count);

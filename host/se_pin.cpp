#include <cstring>

#include "allocation.h"
#include "se_module_base.h"

void SEPin::bind(SEModule_base* newOwner, int32_t newIndex, uint32_t newDatatype,
                 void* moduleVariable) {
  owner = newOwner;
  index = newIndex;
  datatype = newDatatype;
  status = STATUS_STOPPED;
  storage = 0;
  if (moduleVariable != nullptr) {
    variable = moduleVariable;
    return;
  }
  switch (newDatatype) {
  case DATATYPE_LIST: // 16-bit value 0
  case 4:             // 8-bit value 0
  case 6:             // 32-bit value 0
  case 8:             // 32-bit value 0
    variable = &storage;
    break;
  case DATATYPE_AUDIO: {
    storage = static_cast<uintptr_t>(owner->callHost(HOST_GET_PIN_BUFFER, index, 0, nullptr, 0.0f));
    variable = &storage;
    break;
  }
  default: // 1, 2, 3, 7 and 9 on: no storage of its own
    variable = nullptr;
    break;
  }
}

void SEPin::sendStatus(int32_t time, PinStatus newStatus) {
  void* clockWord = reinterpret_cast<void*>(static_cast<intptr_t>(time));
  owner->callHost(HOST_SET_PIN_STATUS, index, newStatus, clockWord, 0.0f);
}

void SEPin::deliverStatus(PinStatus newStatus) {
  status = newStatus;
  owner->onPinStatusChange(this);
  if (newStatus == STATUS_ONE_SHOT) status = STATUS_STOPPED;
}

float SEPin::currentSample() {
  const uint32_t bits = currentSampleBits();
  float sample;
  std::memcpy(&sample, &bits, sizeof sample);
  return sample;
}

uint32_t SEPin::currentSampleBits() {
  const auto start = static_cast<int32_t>(owner->callHost(HOST_GET_PIN_BUFFER_START, index, 0, nullptr, 0.0f));
  const int32_t clock = owner->getSampleClock();
  const uint32_t* buffer;
  std::memcpy(&buffer, variable, sizeof buffer);
  // Wraps like the host's 32-bit clock does.
  const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(clock) - static_cast<uint32_t>(start));
  return buffer[offset];
}

void* SEPin::operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return se::allocate(bytes);
}
void SEPin::operator delete[](void* memory) noexcept { se::release(memory); }
void SEPin::operator delete[](void* memory, const std::nothrow_t&) noexcept {
  se::release(memory);
}

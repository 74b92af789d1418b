// The time-stamped event the host passes to a module's event entry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi.h"

enum EventType : int32_t {
  EVENT_PIN_STATUS = 0,   // value: the pin's new status; indexOrWord: its table index
  EVENT_TYPE_2 = 2,       // timeStamp, value and value16 go to onEventType2
  EVENT_CALL_MEMBER = 21, // indexOrWord: member-function word called on the object
};

// Owned by the host and read only during the event call.
struct HostEvent {
  int32_t timeStamp;    // sample clock at which the event falls; unused for status events
  int32_t type;         // an EventType; other types are ignored
  int32_t value;        // the new status (type 0) or the 32-bit value (type 2)
  int16_t value16;      // the 16-bit value of type 2, signed
  uint16_t unused;      // never read
  uint32_t indexOrWord; // pin table index (type 0) or member-function word (type 21)
};

SE_ASSERT_SIZE(HostEvent, 20)
SE_ASSERT_OFFSET(HostEvent, timeStamp, 0)
SE_ASSERT_OFFSET(HostEvent, type, 4)
SE_ASSERT_OFFSET(HostEvent, value, 8)
SE_ASSERT_OFFSET(HostEvent, value16, 12)
SE_ASSERT_OFFSET(HostEvent, indexOrWord, 16)

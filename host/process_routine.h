// The switchable block routine and the record that tells the host where an object keeps it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi.h"

class SEModule_base;

// A block routine: a non-virtual member taking start offset and sample count. SE_CALL makes
// its address a plain function the host can call with the object first.
typedef void (SE_CALL SEModule_base::*ProcessRoutine)(int32_t start, int32_t count);

// The member pointer as its two words (Itanium ABI; 32-bit words on 32-bit x86).
struct MemberPointerWords {
  uintptr_t function; // the address, for a non-virtual member; 0 for null
  intptr_t adjustment;
};

SE_ASSERT_SIZE(ProcessRoutine, 8)
SE_ASSERT_SIZE(MemberPointerWords, 8)

// Answer to OPCODE_GET_PROCESS_ROUTINE_INFO: one record for the whole library, rewritten whole by
// every such request. The host must not overlap those requests.
struct ProcessRoutineInfo {
  int32_t format;      // 1
  int32_t routineSize; // 8: bytes of the member pointer at routine
  void* routine;       // the asking object's processRoutine member itself
  int32_t tag;         // 1002
};

SE_ASSERT_SIZE(ProcessRoutineInfo, 16)
SE_ASSERT_OFFSET(ProcessRoutineInfo, format, 0)
SE_ASSERT_OFFSET(ProcessRoutineInfo, routineSize, 4)
SE_ASSERT_OFFSET(ProcessRoutineInfo, routine, 8)
SE_ASSERT_OFFSET(ProcessRoutineInfo, tag, 12)

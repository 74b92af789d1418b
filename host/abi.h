// Calling convention and build-target checks shared by every header of the host interface.
#pragma once

#if !defined(__i386__)
#error "The module speaks a 32-bit x86 binary interface: build it with g++ -m32 or the i686 MinGW compiler."
#endif

// Every function that crosses between host and module: arguments as 32-bit words on the
// stack, the caller pops them. Also put on the block routines, which are member functions:
// MinGW makes members thiscall by default, and the host calls a routine with the object
// as its first stack argument.
#define SE_CALL __attribute__((cdecl))

// Checks an offset in a record shared with the host. offsetof on a class with virtual
// members is conditionally supported; GCC gives the ABI's answer, which is what we check.
#define SE_ASSERT_OFFSET(type, member, offset)                                   \
  _Pragma("GCC diagnostic push")                                                 \
  _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")                        \
  static_assert(offsetof(type, member) == (offset), #type "::" #member " moved"); \
  _Pragma("GCC diagnostic pop")

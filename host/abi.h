// Calling convention and build-target checks shared by every header of the host interface.
#pragma once

#if defined(__i386__)
// Every function that crosses between host and module: arguments as 32-bit words on the
// stack, the caller pops them. Also put on the block routines, which are member functions:
// MinGW makes members thiscall by default, and the host calls a routine with the object
// as its first stack argument.
#define SE_CALL __attribute__((cdecl))
// The records' layout is the 32-bit interface hosts were built against: checked.
#define SE_INTERFACE_LAYOUT 1
#elif defined(__x86_64__) || defined(__aarch64__)
// Linked into a 64-bit program (the native render tool): host and module are one build, so
// the records need only agree with themselves. Words that carry an address are pointer-wide
// and the 32-bit layout checks are off; the platform's one calling convention serves.
#define SE_CALL
#define SE_INTERFACE_LAYOUT 0
#else
#error "The module speaks a 32-bit x86 binary interface (g++ -m32 or the i686 MinGW compiler); linked into a program it also builds for x86-64 and AArch64."
#endif

// Checks an offset in a record shared with the host. offsetof on a class with virtual
// members is conditionally supported; GCC gives the ABI's answer, which is what we check.
#if SE_INTERFACE_LAYOUT
#define SE_ASSERT_OFFSET(type, member, offset)                                   \
  _Pragma("GCC diagnostic push")                                                 \
  _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")                        \
  static_assert(offsetof(type, member) == (offset), #type "::" #member " moved"); \
  _Pragma("GCC diagnostic pop")
#define SE_ASSERT_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size");
#else
#define SE_ASSERT_OFFSET(type, member, offset)
#define SE_ASSERT_SIZE(type, size)
#endif

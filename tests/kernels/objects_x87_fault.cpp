// The other fault check_objects.sh looks for in optimised builds, made on purpose: a block
// routine that reads and writes the x87 control word, as a guard that still tends it would.
// The check must reject this object.
#include <cstdint>

void processWithX87Guard(uint16_t* word) {
  __asm__ volatile("fnstcw %0" : "=m"(*word));
  __asm__ volatile("fldcw %0" : : "m"(*word));
}

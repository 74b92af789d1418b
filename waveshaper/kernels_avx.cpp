// The AVX path: the kernel loop over one register of four doubles for each four samples.
// Only the functions here carry the AVX target, each by its own attribute (no file-wide
// pragma, which would compile the inline functions of included headers for AVX too), and
// they are called only once the CPU is known to have AVX.
//
// 32-bit Windows hosts may enter with a stack aligned to 4 bytes only; the Windows build
// tells the compiler so, and it realigns the frame of any function that spills a 32-byte
// register. The compiler clears the registers' upper halves before returning to SSE code.
#include "kernels.h"

#define KERNEL_TARGET __attribute__((target("avx")))
#include "kernel_loop.h"
#include "lanes_avx.h"

namespace kernels::detail {

constinit const PathKernels avxKernels = kernelsOf<AvxLanes>();

} // namespace kernels::detail

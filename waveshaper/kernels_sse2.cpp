// The SSE2 path: the kernel loop over two registers of two doubles for each four samples.
// The build's baseline instruction set; nothing here may be compiled for more.
#include "kernels.h"

#define KERNEL_TARGET
#include "kernel_loop.h"
#include "lanes_sse2.h"

namespace kernels::detail {

constinit const PathKernels sse2Kernels = kernelsOf<Sse2Lanes>();

} // namespace kernels::detail

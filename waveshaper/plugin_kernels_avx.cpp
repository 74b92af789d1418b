// The plugins' kernels on the AVX path, each function with the AVX target of its own, as in
// kernels_avx.cpp.
#include "plugin_kernels.h"

#define KERNEL_TARGET __attribute__((target("avx")))
#include "kernel_loop.h"
#include "lanes_avx.h"
#include "plugin_feeds.h"

namespace kernels::detail {

constinit const PluginKernels avxPluginKernels = pluginKernelsFor<AvxLanes>();

} // namespace kernels::detail

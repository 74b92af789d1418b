// The plugins' kernels on the SSE2 path: the build's baseline, nothing compiled for more.
#include "plugin_kernels.h"

#define KERNEL_TARGET
#include "kernel_loop.h"
#include "lanes_sse2.h"
#include "plugin_feeds.h"

namespace kernels::detail {

constinit const PluginKernels sse2PluginKernels = pluginKernelsFor<Sse2Lanes>();

} // namespace kernels::detail

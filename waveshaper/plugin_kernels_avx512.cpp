// The plugins' kernels on the AVX-512 path, each function with the AVX-512F target of its own,
// as in kernels_avx512.cpp.
// GCC 12's own conversions start from a self-initialised "undefined" register, which its
// inliner then reports as maybe used uninitialised; nothing of ours is.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "plugin_kernels.h"

#define KERNEL_TARGET __attribute__((target("avx512f")))
#include "kernel_loop.h"
#include "lanes_avx512.h"
#include "plugin_feeds.h"

namespace kernels::detail {

constinit const PluginKernels avx512PluginKernels = pluginKernelsFor<Avx512Lanes>();

} // namespace kernels::detail

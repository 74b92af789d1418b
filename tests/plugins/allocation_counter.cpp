// Heap calls counted on the thread that asks: malloc and its kin replaced in the test program,
// so that the plugin's own calls come here too (glibc lets a program define them).
#include <cstddef>
#include <cstdlib>

#include "clap_host.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
thread_local bool counting = false;
thread_local size_t calls = 0;
void count() {
  if (counting) ++calls;
}
} // namespace

extern "C" {
void* malloc(size_t n) {
  count();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  count();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p != nullptr) count();
  __libc_free(p);
}
void* aligned_alloc(size_t alignment, size_t n) {
  count();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, size_t alignment, size_t n) {
  count();
  *p = __libc_memalign(alignment, n);
  return *p != nullptr ? 0 : 12; // ENOMEM
}
}

namespace plugintest {
void AllocationCount::start() {
  calls = 0;
  counting = true;
}
size_t AllocationCount::stop() {
  counting = false;
  return calls;
}
bool AllocationCount::available() { return true; }
} // namespace plugintest

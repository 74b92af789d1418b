// The fault check_objects.sh exists to find, made on purpose: a template compiled for AVX
// in a named namespace, whose instantiation is a weak symbol the linker may take for any
// other object's copy of it. The check must reject this object.
#include <immintrin.h>

namespace shared {

template <int N>
__attribute__((target("avx"), noinline)) void addTo(double* p) {
  _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), _mm256_set1_pd(N)));
}

} // namespace shared

void addOne(double* p) { shared::addTo<1>(p); }

// The fault the EVEX check exists to find, made on purpose: AVX-512 code in an object given as
// the AVX path's, which runs on CPUs without AVX-512. The check must reject this object.
#include <immintrin.h>

namespace {

__attribute__((target("avx512f"), noinline)) void addOne(double* p) {
  _mm512_storeu_pd(p, _mm512_add_pd(_mm512_loadu_pd(p), _mm512_set1_pd(1.0)));
}

} // namespace

void addOneToEight(double* p) { addOne(p); }

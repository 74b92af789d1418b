// What the divider alone allows: four independent packed double divisions per group of
// samples at the widest width the CPU has (eight samples with AVX-512, four with AVX, two
// with SSE2), with the loads and stores of one block.
#pragma once
#include <cstdint>

namespace bench {

// Samples per packed division: 8 with AVX-512F, 4 with AVX, 2 with SSE2.
int32_t dividerWidth();

// Divides each of count input samples four times and stores a sum of the quotients; the
// divisions cannot be removed or turned into products.
void dividerBound(const float* input, float* output, int32_t count);

// The same at SSE2's width, two samples per division, whatever the CPU has.
void dividerBoundSse2(const float* input, float* output, int32_t count);

// The same at AVX's width, four samples per division; needs AVX.
void dividerBoundAvx(const float* input, float* output, int32_t count);

} // namespace bench

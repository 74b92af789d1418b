// The one road by which the module takes memory from the heap. It never throws: a failed
// allocation answers null. Tests may install a filter that refuses chosen requests.
#pragma once
#include <cstddef>

namespace se {

void* allocate(std::size_t bytes) noexcept;
void release(void* memory) noexcept;

// Answers false to refuse an allocation of that many bytes. Null (the default) refuses none.
typedef bool (*AllocationFilter)(std::size_t bytes);
void setAllocationFilter(AllocationFilter filter) noexcept;

} // namespace se

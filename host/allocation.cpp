#include "allocation.h"

#include <cstdlib>

namespace se {

namespace {
AllocationFilter activeFilter = nullptr;
}

void* allocate(std::size_t bytes) noexcept {
  if (activeFilter != nullptr && !activeFilter(bytes)) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void release(void* memory) noexcept { std::free(memory); }

void setAllocationFilter(AllocationFilter filter) noexcept { activeFilter = filter; }

} // namespace se

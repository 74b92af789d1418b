// Where malloc cannot be replaced (Windows): nothing is counted, and the tests say so.
#include "clap_host.h"

namespace plugintest {
void AllocationCount::start() {}
size_t AllocationCount::stop() { return 0; }
bool AllocationCount::available() { return false; }
} // namespace plugintest

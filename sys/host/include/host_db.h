#pragma once
// Host machine: lets a test make debugger memory access fail, as a fault
// would on the real machine.
#include "sys/types.h"

namespace kernel {
extern bool (*host_db_fault)(vm_offset_t addr, size_t size);
}

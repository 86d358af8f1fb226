#pragma once
// The boot arena that serves kernel malloc until the zone allocator runs.
#include "sys/types.h"
namespace kernel {
void *early_alloc(unsigned long size);
void early_free(void *p);
unsigned long early_alloc_size(void *p);
}

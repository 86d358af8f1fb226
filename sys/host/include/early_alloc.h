#pragma once
// Host machine: the C library serves kernel malloc; tests may make it fail.
#include "sys/types.h"
namespace kernel {
void *early_alloc(unsigned long size);
void early_free(void *p);
unsigned long early_alloc_size(void *p);
}
namespace kernel {
// The next n allocations succeed, then every one fails until reset with -1.
void host_malloc_fail_after(long n);
}

#pragma once
// The support library's conversions and small helpers.

#include "sys/types.h"

namespace kernel {

int64_t strtoq(const char *nptr, const char **endptr, int base);
uint64_t strtouq(const char *nptr, const char **endptr, int base);
long strtol(const char *nptr, const char **endptr, int base);
unsigned long strtoul(const char *nptr, const char **endptr, int base);

static inline int imax(int a, int b) { return a > b ? a : b; }
static inline int imin(int a, int b) { return a < b ? a : b; }
static inline u_int max(u_int a, u_int b) { return a > b ? a : b; }
static inline u_int min(u_int a, u_int b) { return a < b ? a : b; }

} // namespace kernel

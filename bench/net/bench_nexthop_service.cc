// The service kind of bench_nexthops.cc, in a process of its own.
#define NEXTHOP_BENCH_SERVICE 1
#include "bench_nexthops.cc"

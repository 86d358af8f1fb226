// The test run starts each host benchmark once, only to see that it still
// runs (bench/CMakeLists.txt sets KERN_BENCH_SMOKE there); its figures are
// not read. A benchmark whose set-up builds a measuring-size set (10^6
// routes or keys) takes its count through bench_size, which gives a
// hundredth of it in that run: the same code paths, not a minute of
// tree building.
#pragma once
#include <cstdlib>
#include <cstring>

inline int
bench_size(int full)
{
	const char *smoke = std::getenv("KERN_BENCH_SMOKE");
	if (smoke == nullptr || std::strcmp(smoke, "1") != 0)
		return full;
	return full >= 100 ? full / 100 : 1;
}

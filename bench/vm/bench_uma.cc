// Zone allocate/free and kernel malloc/free per size class, beside the
// host C library's malloc in the same run: nanoseconds per pair.

#include <benchmark/benchmark.h>
#include <cstdlib>
#include "sys/malloc.h"
#include "machine/host_sched.h"
#include "vm/uma.h"

namespace {

// Times allocate/free pairs through UMA zones, the kernel's malloc and the C library's malloc.
// Both kernel benchmarks call boot() first, which brings up the host kernel, then kmem, then the
// M_TEMP type, once per process. Each block is freed before the next is asked for, so no pass
// holds more than one.
void
boot()
{
	static bool up;
	if (!up) {
		kernel::host_kernel_init();
		kernel::kmeminit(nullptr);
		kernel::malloc_init(kernel::M_TEMP);
		up = true;
	}
}

void
BM_zone_pair(benchmark::State &state)
{
	boot();
	// Indexed by item size; static, so a zone is made once and reused when the framework calls the
	// function again.
	static kernel::uma_zone_t zones[8200];
	int size = int(state.range(0));
	if (zones[size] == nullptr)
		zones[size] = kernel::uma_zcreate("bench", size, nullptr, nullptr, nullptr,
		    nullptr, kernel::UMA_ALIGN_PTR, 0);
	for (auto _ : state) {
		void *p = kernel::uma_zalloc(zones[size], kernel::M_WAITOK);
		benchmark::DoNotOptimize(p);
		kernel::uma_zfree(zones[size], p);
	}
}

void
BM_kmalloc_pair(benchmark::State &state)
{
	boot();
	unsigned long size = static_cast<unsigned long>(state.range(0));
	for (auto _ : state) {
		void *p = kernel::malloc(size, kernel::M_TEMP, kernel::M_WAITOK);
		benchmark::DoNotOptimize(p);
		kernel::free(p, kernel::M_TEMP);
	}
}

void
BM_libc_malloc_pair(benchmark::State &state)
{
	size_t size = static_cast<size_t>(state.range(0));
	for (auto _ : state) {
		void *p = std::malloc(size);
		benchmark::DoNotOptimize(p);
		std::free(p);
	}
}

#define SIZES ->Arg(16)->Arg(64)->Arg(112)->Arg(272)->Arg(1024)->Arg(4096)
// 65536 is left out here because it would index past zones.
BENCHMARK(BM_zone_pair) SIZES->Arg(8192);
BENCHMARK(BM_kmalloc_pair) SIZES->Arg(8192)->Arg(65536);
BENCHMARK(BM_libc_malloc_pair) SIZES->Arg(8192)->Arg(65536);

} // namespace

BENCHMARK_MAIN();

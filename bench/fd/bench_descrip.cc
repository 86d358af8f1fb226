// Descriptor allocate, look up and close through the kernel's tables,
// beside a plain array-of-pointers table doing the same lowest-free
// allocation in the same run: nanoseconds per allocate/lookup/close triple.

#include <benchmark/benchmark.h>
#include <vector>

#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "machine/host_sched.h"

namespace {

using namespace kernel;

int nop_close(file *, thread *) { return 0; }
fileops bench_ops = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nop_close, 0};

void
boot()
{
	static bool up;
	if (!up) {
		host_kernel_init();
		filelistinit(nullptr);
		proc0.p_fd = fdinit(nullptr);
		up = true;
	}
}

// With `open` descriptors already in the table, one more is made, looked
// up and closed.
void
BM_kernel_table(benchmark::State &state)
{
	boot();
	int open = int(state.range(0));
	std::vector<int> held;
	for (int i = 0; i < open; i++) {
		file *fp;
		int fd;
		(void)falloc(&thread0, &fp, &fd);
		fp->f_ops = &bench_ops;
		fp->f_flag = FREAD | FWRITE;
		fdrop(fp, &thread0);
		held.push_back(fd);
	}
	for (auto _ : state) {
		file *fp;
		int fd;
		(void)falloc(&thread0, &fp, &fd);
		fp->f_ops = &bench_ops;
		fp->f_flag = FREAD;
		fdrop(fp, &thread0);
		file *got;
		(void)fget(&thread0, fd, &got);
		benchmark::DoNotOptimize(got);
		fdrop(got, &thread0);
		close_args ca = {fd};
		(void)close(&thread0, &ca);
	}
	for (int fd : held) {
		close_args ca = {fd};
		(void)close(&thread0, &ca);
	}
}
BENCHMARK(BM_kernel_table)->Arg(3)->Arg(100)->Arg(1000);

// The reference: a vector of pointers searched linearly for the lowest
// free slot, heap records, no locks and no references.
struct plain_file {
	int flags;
};

void
BM_plain_array(benchmark::State &state)
{
	int open = int(state.range(0));
	std::vector<plain_file *> table(open + 1, nullptr);
	for (int i = 0; i < open; i++)
		table[i] = new plain_file{3};
	for (auto _ : state) {
		size_t fd = 0;
		while (fd < table.size() && table[fd] != nullptr)
			fd++;
		if (fd == table.size())
			table.push_back(nullptr);
		table[fd] = new plain_file{1};
		plain_file *got = table[fd];
		benchmark::DoNotOptimize(got);
		delete table[fd];
		table[fd] = nullptr;
	}
	for (auto *f : table)
		delete f;
}
BENCHMARK(BM_plain_array)->Arg(3)->Arg(100)->Arg(1000);

} // namespace

BENCHMARK_MAIN();

// Host machine: the linker sets of the kernel library and of the program
// that loads it, walked as one (machine/linker_set.h).

#include <dlfcn.h>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "machine/linker_set.h"

namespace kernel {

namespace {
// Every set the kernel walks, once for each module that walks it.
constexpr int HOST_SETS = 64;
struct merged_set {
	const char *name;
	void **own;
	host_set_bounds bounds;
};
merged_set merged[HOST_SETS];
int nmerged;
pthread_mutex_t merged_lock = PTHREAD_MUTEX_INITIALIZER;

// The program's bounds of set NAME, where it exports them (it is linked
// with its symbols exported), or the first module's that does.
void **
exported_bound(const char *edge, const char *name)
{
	char sym[128];
	snprintf(sym, sizeof(sym), "__%s_%s", edge, name);
	return static_cast<void **>(dlsym(RTLD_DEFAULT, sym));
}
} // namespace

const host_set_bounds &
host_set_merged(const char *name, void **begin, void **limit)
{
	pthread_mutex_lock(&merged_lock);
	for (int i = 0; i < nmerged; i++) {
		if (merged[i].own == begin && strcmp(merged[i].name, name) == 0) {
			pthread_mutex_unlock(&merged_lock);
			return merged[i].bounds;
		}
	}
	if (nmerged == HOST_SETS) {
		fprintf(stderr, "host_set_merged: more than %d sets\n", HOST_SETS);
		abort();
	}
	host_set_bounds b = {begin, limit};
	void **other = exported_bound("start", name);
	void **other_limit = exported_bound("stop", name);
	if (other != nullptr && other != begin && other_limit > other) {
		size_t nother = other_limit - other;
		size_t nown = begin != nullptr ? limit - begin : 0;
		auto *all = static_cast<void **>(calloc(nother + nown + 1, sizeof(void *)));
		if (all == nullptr)
			abort();
		memcpy(all, other, nother * sizeof(void *));
		if (nown > 0)
			memcpy(all + nother, begin, nown * sizeof(void *));
		b = {all, all + nother + nown};
	}
	merged[nmerged] = {name, begin, b};
	const host_set_bounds &r = merged[nmerged++].bounds;
	pthread_mutex_unlock(&merged_lock);
	return r;
}

} // namespace kernel

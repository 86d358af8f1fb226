#pragma once
// The host kernel is a shared library that test programs load, and a
// program's own sources may add to a set (a test's console or video
// driver, a fake's sysctl nodes). Each of the two keeps its own section,
// bracketed by its own bounds; the sets the kernel walks are both, the
// program's entries first, as one link of the two put them.

namespace kernel {

struct host_set_bounds {
	void **begin;
	void **limit;
};

// The bounds of set NAME ("set_" and the set's name) seen from the caller's
// module (BEGIN, LIMIT): where the program exports a section of that name
// too, a lasting copy of both; otherwise the caller's own.
const host_set_bounds &host_set_merged(const char *name, void **begin, void **limit);

} // namespace kernel

#define MD_SET_BOUNDS_(set)                                                   \
	::kernel::host_set_merged("set_" #set,                                \
	    (void **)(__start_set_##set), (void **)(__stop_set_##set))
#define MD_SET_BEGIN(set)                                                     \
	((decltype(&__start_set_##set[0]))(MD_SET_BOUNDS_(set).begin))
#define MD_SET_LIMIT(set)                                                     \
	((decltype(&__start_set_##set[0]))(MD_SET_BOUNDS_(set).limit))

// Registration of basic-block counting records: the compiler's profiling
// start-up calls this once per object file.

#include "sys/types.h"

namespace kernel {

extern "C" {

// The record's first word says it is registered; its fifth links it.
struct bb {
	long zero_word;
	const char *filename;
	long *counts;
	long ncounts;
	bb *next;
};
static_assert(offsetof(bb, next) == 16);

bb *bbhead;

void
__bb_init_func(bb *blocks)
{
	if (blocks->zero_word)
		return;
	blocks->zero_word = 1;
	blocks->next = bbhead;
	bbhead = blocks;
}

} // extern "C"

} // namespace kernel

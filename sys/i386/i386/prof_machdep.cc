// The kernel text the profiler covers: from the entry point to the end of
// the text section the linker script marks.

#include "sys/gmon.h"

extern "C" char btext[], etext[];

namespace kernel {

void
gmon_text_bounds(uintptr_t *lowpc, uintptr_t *highpc)
{
	*lowpc = uintptr_t(btext);
	*highpc = uintptr_t(etext);
}

} // namespace kernel

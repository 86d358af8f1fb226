// The kernel's code: from the entry point to the end of the text section
// the linker script marks.

#include "sys/linker.h"

extern "C" char btext_start[], etext[];

namespace kernel {

void
md_kernel_text(uintptr_t *lo, uintptr_t *hi)
{
	*lo = uintptr_t(btext_start);
	*hi = uintptr_t(etext);
}

} // namespace kernel

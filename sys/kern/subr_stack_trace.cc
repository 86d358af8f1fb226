// Return addresses of the current call chain, read through the frame
// pointers (the kernel is built with them kept).

#include "sys/systm.h"
#include "machine/cpufunc.h"

namespace kernel {

// Frames below this address are not kernel stack frames.
static constexpr vm_offset_t STACK_WALK_FLOOR = 0xbfbef000;

struct frame {
	frame *f_frame;		// caller's frame pointer
	vm_offset_t f_retaddr;
};

int
get_stack_trace(int count, vm_offset_t *array)
{
	auto *start = reinterpret_cast<frame *>(get_current_fp());
	frame *fp = start;
	int n = 0;
	while (n < count) {
		array[n++] = fp->f_retaddr;
		frame *next = fp->f_frame;
		if (next <= start || reinterpret_cast<vm_offset_t>(next) < STACK_WALK_FLOOR)
			break;
		fp = next;
	}
	return n;
}

vm_offset_t
get_caller()
{
	// Our frame's saved frame pointer is our caller's frame; its return
	// address leads into the caller's caller.
	auto *fp = reinterpret_cast<frame *>(get_current_fp());
	return fp->f_frame->f_retaddr;
}

} // namespace kernel

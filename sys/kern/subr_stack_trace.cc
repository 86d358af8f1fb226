// Return addresses of the current call chain, read through the frame
// pointers (the kernel is built with them kept).

#include "sys/stack.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"

namespace kernel {

// Frames below this address are not kernel stack frames.
static constexpr vm_offset_t STACK_WALK_FLOOR = 0xbfbef000;
// A walk stays within this many bytes above its first frame.
static constexpr vm_offset_t STACK_WALK_SPAN = 0x3000;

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

namespace kernel {

void
stack_save_frames(stack *st, vm_offset_t fp, vm_offset_t lo, vm_offset_t hi)
{
	auto in_range = [lo, hi](vm_offset_t a) { return a >= lo && a < hi; };
	stack_zero(st);
	vm_offset_t start = fp;
	while (in_range(fp)) {
		auto *f = reinterpret_cast<const frame *>(fp);
		if (!in_range(f->f_retaddr))
			break;
		if (stack_put(st, f->f_retaddr) == -1)
			break;
		auto next = reinterpret_cast<vm_offset_t>(f->f_frame);
		// A frame that does not lead up the stack, or leaves the
		// thread's stack, ends the walk.
		if (next <= fp || next >= start + STACK_WALK_SPAN)
			break;
		fp = next;
	}
}

void
stack_save(stack *st)
{
	stack_save_frames(st, get_current_fp(), KERNEL_WALK_MIN, ~vm_offset_t(0));
}

} // namespace kernel

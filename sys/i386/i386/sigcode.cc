// The signal trampolines exec copies just below the process-strings
// record. Three 32-byte blocks end together there, one per frame layout;
// sendsig points the thread at the block for the layout it built. Each
// block calls the handler through the frame's handler word, pushes the
// saved context's address, reloads gs from it (not for a vm86 context),
// pushes a dummy return word and enters the kernel's sigreturn variant,
// looping should that ever return.

#include "machine/sigframe.h"

namespace kernel {

alignas(4) const char sigcode[szsigcode] = {
	// Current layout (context at frame + 32, gs at +20, eflags at +84).
	'\xff', '\x54', '\x24', '\x10',			// call *16(%esp)
	'\x8d', '\x44', '\x24', '\x20',			// lea 32(%esp), %eax
	'\x50',						// push %eax
	'\xf7', '\x40', '\x54', '\x00', '\x00', '\x02', '\x00',	// testl $PSL_VM, 84(%eax)
	'\x75', '\x03',					// jne 1f
	'\x8e', '\x68', '\x14',				// mov 20(%eax), %gs
	'\xb8', '\xa1', '\x01', '\x00', '\x00',		// 1: mov $417, %eax
	'\x50',						// push %eax
	'\xcd', '\x80',					// int $0x80
	'\xeb', '\xfe',					// jmp .
	'\xf4',
	// 4.x layout (context at frame + 20, same offsets inside it).
	'\xff', '\x54', '\x24', '\x10',			// call *16(%esp)
	'\x8d', '\x44', '\x24', '\x14',			// lea 20(%esp), %eax
	'\x50',						// push %eax
	'\xf7', '\x40', '\x54', '\x00', '\x00', '\x02', '\x00',	// testl $PSL_VM, 84(%eax)
	'\x75', '\x03',					// jne 1f
	'\x8e', '\x68', '\x14',				// mov 20(%eax), %gs
	'\xb8', '\x58', '\x01', '\x00', '\x00',		// 1: mov $344, %eax
	'\x50',						// push %eax
	'\xcd', '\x80',					// int $0x80
	'\xeb', '\xfe',					// jmp .
	'\xf4',
	// 4.3 layout (context at frame + 20, eflags at +24, gs at +68).
	'\xff', '\x54', '\x24', '\x10',			// call *16(%esp)
	'\x8d', '\x44', '\x24', '\x14',			// lea 20(%esp), %eax
	'\x50',						// push %eax
	'\xf7', '\x40', '\x18', '\x00', '\x00', '\x02', '\x00',	// testl $PSL_VM, 24(%eax)
	'\x75', '\x03',					// jne 1f
	'\x8e', '\x68', '\x44',				// mov 68(%eax), %gs
	'\xb8', '\x67', '\x00', '\x00', '\x00',		// 1: mov $103, %eax
	'\x50',						// push %eax
	'\xcd', '\x80',					// int $0x80
	'\xeb', '\xfe',					// jmp .
	'\xf4',
};
static_assert(szsigcode == szquilmar4_sigcode + 32 && szquilmar4_sigcode == szosigcode + 32);

int sigcode_size = szsigcode;

} // namespace kernel

#pragma once
// The kernel's setjmp/longjmp, used by the debuggers to survive faults.

namespace kernel {

struct _jmp_buf {
	int _jb[6];	// ebx, esp, ebp, esi, edi, eip
};
static_assert(sizeof(_jmp_buf) == 24);

extern "C" {
__attribute__((returns_twice)) int setjmp(_jmp_buf *buf);
[[noreturn]] void longjmp(_jmp_buf *buf);
}

} // namespace kernel

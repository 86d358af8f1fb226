#pragma once
// The kernel's setjmp/longjmp on the host machine: the same register save
// as the real kernel's, under C++ names so the host C library's own
// setjmp never meets them.

namespace kernel {

struct _jmp_buf {
	int _jb[6];	// ebx, esp, ebp, esi, edi, eip
};
static_assert(sizeof(_jmp_buf) == 24);

__attribute__((returns_twice)) int setjmp(_jmp_buf *buf);
[[noreturn]] void longjmp(_jmp_buf *buf);

} // namespace kernel

#pragma once
// The kernel touches user memory only through these. A fault or a range
// above the top of user space (0xbfc00000) gives EFAULT, or -1 for the
// word routines, never a panic.

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

// The user side is always a user_ptr: a kernel address cannot be handed to
// these by mistake. The record is passed as the bare address it holds.
extern "C" {
[[nodiscard]] int copyin(user_ptr<const void> udaddr, void *kaddr, size_t len);
[[nodiscard]] int copyout(const void *kaddr, user_ptr<void> udaddr, size_t len);
// 0, EFAULT or ENAMETOOLONG; done (when given) gets the bytes copied,
// the NUL included.
[[nodiscard]] int copyinstr(user_ptr<const void> udaddr, void *kaddr, size_t len,
    size_t *done);
int fubyte(user_ptr<const void> base);
long fuword(user_ptr<const void> base);
long fuword32(user_ptr<const void> base);
int fuword16(user_ptr<const void> base);
int fuswintr(user_ptr<const void> base);	// always -1: not from interrupt context
int suswintr(user_ptr<void> base, int word);	// always -1: not from interrupt context
int subyte(user_ptr<void> base, int byte);
int suword(user_ptr<void> base, long word);
int suword32(user_ptr<void> base, int32_t word);
int suword16(user_ptr<void> base, int word);
// The word found at p (old when the swap happened), or -1 on a fault.
intptr_t casuptr(user_ptr<intptr_t> p, intptr_t old, intptr_t nw);
// Fault-reporting forms, for words where -1 is a legal value: 0 with the
// word in *val (casueword32: the word seen, old when swapped), or -1.
[[nodiscard]] int fueword32(user_ptr<const void> base, int32_t *val);
[[nodiscard]] int casueword32(user_ptr<volatile uint32_t> base, uint32_t old, uint32_t *oldp,
    uint32_t nw);
// Kernel-to-kernel string copy: 0 or ENAMETOOLONG.
int copystr(const void *kfaddr, void *kdaddr, size_t len, size_t *done);
}

} // namespace kernel

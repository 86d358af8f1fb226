// User-memory access on the host machine: the same results as the i386
// routines (EFAULT, or -1 for the word routines), without fault recovery.

#include <cstring>

#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "machine/host_uaccess.h"

namespace kernel {

namespace {

// While set, user address 0 is the first byte of this memory. When null, user addresses are taken
// as host addresses.
char *window;
size_t window_size;

constexpr uintptr_t NULL_PAGE = 4096;

// The host address of user range [uaddr, uaddr + len), or null when any of
// it would fault.
char *
user_range(user_ptr<const void> uaddr, size_t len)
{
	uintptr_t a = uaddr.addr();
	// Gives empty ranges a non-null result, since null means a fault; even a null user address is
	// accepted with length 0.
	static char nothing;
	if (len == 0)
		return &nothing;	// an empty range touches no memory
	// The end wrapped round: the highest address with length 2 ends at 1.
	if (a + len < a)
		return nullptr;
	if (window != nullptr) {
		// Subtracting avoids overflow, and the first test keeps the subtraction from wrapping. In
		// a window of 0x1000 bytes, address 0xff0 with length 0x10 passes and with 0x11 fails.
		if (a > window_size || len > window_size - a)
			return nullptr;
		return window + a;
	}
	if (a < NULL_PAGE)
		return nullptr;
	return reinterpret_cast<char *>(a);
}

template <typename T>
long
fetch(user_ptr<const void> base)
{
	char *p = user_range(base, sizeof(T));
	if (p == nullptr)
		return -1;
	T v;
	// memcpy lets the user address be unaligned.
	std::memcpy(&v, p, sizeof(T));
	return static_cast<long>(v);
}

template <typename T>
int
store(user_ptr<void> base, long v)
{
	char *p = user_range(base, sizeof(T));
	if (p == nullptr)
		return -1;
	// Keeps the low bits only: subyte of 0x1ff stores 0xff.
	T t = static_cast<T>(v);
	std::memcpy(p, &t, sizeof(T));
	return 0;
}

} // namespace

// The memory stays the caller's and must outlive its use as the window. A null base leaves host
// addressing in force, whatever the size.
void
host_set_user_window(void *base, size_t size)
{
	window = static_cast<char *>(base);
	window_size = size;
}

void
host_clear_user_window()
{
	window = nullptr;
	window_size = 0;
}

extern "C" {

// The whole range is checked before a byte moves, so on EFAULT the destination is untouched.
int
copyin(user_ptr<const void> udaddr, void *kaddr, size_t len)
{
	char *p = user_range(udaddr, len);
	if (p == nullptr)
		return EFAULT;
	std::memmove(kaddr, p, len);
	return 0;
}

int
copyout(const void *kaddr, user_ptr<void> udaddr, size_t len)
{
	if (len == 0)
		return 0;
	char *p = user_range(udaddr, len);
	if (p == nullptr)
		return EFAULT;
	std::memmove(p, kaddr, len);
	return 0;
}

// Checks byte by byte, so a string that ends just before unreadable memory still succeeds. "ab"
// with len 8 reports 3 bytes, the NUL included; with len 2 it gives ENAMETOOLONG, reports 2 and
// leaves no NUL.
int
copyinstr(user_ptr<const void> udaddr, void *kaddr, size_t len, size_t *done)
{
	auto *to = static_cast<char *>(kaddr);
	auto from = user_ptr_cast<const char>(udaddr);
	size_t i = 0;
	int error = ENAMETOOLONG;
	for (; i < len; i++) {
		char *p = user_range(from + i, 1);
		if (p == nullptr) {
			error = EFAULT;
			break;
		}
		if ((to[i] = *p) == '\0') {
			i++;
			error = 0;
			break;
		}
	}
	if (done)
		*done = i;
	return error;
}

// Unsigned, so byte 0xff comes back as 255 and stays distinct from the -1 of a fault.
int fubyte(user_ptr<const void> base) { return static_cast<int>(fetch<uint8_t>(base)); }
// Signed, so a stored word of 0xffffffff also reads as -1; fueword32 tells it from a fault.
long fuword(user_ptr<const void> base) { return fetch<int32_t>(base); }
long fuword32(user_ptr<const void> base) { return fetch<int32_t>(base); }
int fuword16(user_ptr<const void> base) { return static_cast<int>(fetch<uint16_t>(base)); }
int fuswintr(user_ptr<const void>) { return -1; }
int suswintr(user_ptr<void>, int) { return -1; }
int subyte(user_ptr<void> base, int byte) { return store<uint8_t>(base, byte); }
int suword(user_ptr<void> base, long word) { return store<int32_t>(base, word); }
int suword32(user_ptr<void> base, int32_t word) { return store<int32_t>(base, word); }
int suword16(user_ptr<void> base, int word) { return store<uint16_t>(base, word); }

// Returns the value found; the store took place if that equals old. A stored -1 looks the same as
// a fault.
intptr_t
casuptr(user_ptr<intptr_t> p, intptr_t old, intptr_t nw)
{
	char *q = user_range(p, sizeof(intptr_t));
	if (q == nullptr)
		return -1;
	intptr_t cur;
	std::memcpy(&cur, q, sizeof(cur));
	if (cur == old)
		std::memcpy(q, &nw, sizeof(nw));
	return cur;
}

int
fueword32(user_ptr<const void> base, int32_t *val)
{
	char *q = user_range(base, sizeof(int32_t));
	if (q == nullptr)
		return -1;
	std::memcpy(val, q, sizeof(*val));
	return 0;
}

// Returns 0 even when the values differ and nothing is stored; the caller must compare *oldp with
// old.
int
casueword32(user_ptr<volatile uint32_t> base, uint32_t old, uint32_t *oldp, uint32_t nw)
{
	char *q = user_range(user_ptr_cast<const void>(base), sizeof(uint32_t));
	if (q == nullptr)
		return -1;
	uint32_t cur;
	std::memcpy(&cur, q, sizeof(cur));
	if (cur == old)
		std::memcpy(q, &nw, sizeof(nw));
	*oldp = cur;
	return 0;
}

// Both sides are kernel memory, so no range is checked. When len runs out, the copy has no NUL and
// done is len.
int
copystr(const void *kfaddr, void *kdaddr, size_t len, size_t *done)
{
	auto *from = static_cast<const char *>(kfaddr);
	auto *to = static_cast<char *>(kdaddr);
	for (size_t i = 0; i < len; i++) {
		if ((to[i] = from[i]) == '\0') {
			if (done)
				*done = i + 1;
			return 0;
		}
	}
	if (done)
		*done = len;
	return ENAMETOOLONG;
}

} // extern "C"

// Raw I/O maps user buffers into a window; here user memory is already
// addressable, so the buffer just points at its host bytes.
int
vmapbuf(buf *bp)
{
	// A negative size would become a huge length in the cast below.
	if (bp->b_bufsize < 0)
		return -1;
	// Before the mapping, b_data holds the user address of raw I/O.
	char *p = user_range(user_ptr<const void>::from_raw(bp->b_data), size_t(bp->b_bufsize));
	if (p == nullptr)
		return -1;
	// Reached only on success, so a failed call leaves the buffer unchanged. vunmapbuf needs this
	// saved address and must follow only a successful call.
	bp->b_saveaddr = bp->b_data;
	bp->b_data = p;
	return 0;
}

void
vunmapbuf(buf *bp)
{
	bp->b_data = bp->b_saveaddr;
}

} // namespace kernel

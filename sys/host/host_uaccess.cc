// Host machine: user-memory access with faults for the first page and a
// test-chosen hole.

#include <cstdint>
#include <cstring>

#include "sys/errno.h"
#include "sys/uaccess.h"
#include "machine/host_uaccess.h"

namespace kernel {

static uintptr_t hole_lo, hole_hi;
static constexpr uintptr_t FIRST_PAGE_END = 4096;

void
host_set_user_hole(const void *base, size_t len)
{
	hole_lo = reinterpret_cast<uintptr_t>(base);
	hole_hi = hole_lo + len;
}

static bool
user_range_ok(const void *uaddr, size_t len)
{
	auto lo = reinterpret_cast<uintptr_t>(uaddr);
	if (len == 0)
		return true;
	uintptr_t hi = lo + len;
	if (hi < lo || lo < FIRST_PAGE_END)
		return false;
	return hi <= hole_lo || lo >= hole_hi;
}

extern "C" {

int
copyin(const void *udaddr, void *kaddr, size_t len)
{
	if (!user_range_ok(udaddr, len))
		return EFAULT;
	std::memcpy(kaddr, udaddr, len);
	return 0;
}

int
copyout(const void *kaddr, void *udaddr, size_t len)
{
	if (!user_range_ok(udaddr, len))
		return EFAULT;
	std::memcpy(udaddr, kaddr, len);
	return 0;
}

int
fubyte(const void *base)
{
	if (!user_range_ok(base, 1))
		return -1;
	return *static_cast<const uint8_t *>(base);
}

long
fuword(const void *base)
{
	if (!user_range_ok(base, sizeof(long)))
		return -1;
	long w;
	std::memcpy(&w, base, sizeof(w));
	return w;
}

int
subyte(void *base, int byte)
{
	if (!user_range_ok(base, 1))
		return -1;
	*static_cast<uint8_t *>(base) = uint8_t(byte);
	return 0;
}

int
suword(void *base, long word)
{
	if (!user_range_ok(base, sizeof(long)))
		return -1;
	std::memcpy(base, &word, sizeof(word));
	return 0;
}

} // extern "C"

} // namespace kernel

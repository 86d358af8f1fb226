// Byte-block helpers of the support library.

#include "sys/systm.h"

namespace kernel {

void
bcopy(const void *from, void *to, size_t len)
{
	memmove(to, from, len);
}

void
bzero(void *buf, size_t len)
{
	memset(buf, 0, len);
}

int
bcmp(const void *b1, const void *b2, size_t len)
{
	return memcmp(b1, b2, len) != 0;
}

} // namespace kernel

// The four memory routines the compiler calls by their plain names. Kernel
// image only: on the host machine they come from the C library.

#include "sys/systm.h"

extern "C" {

// Whole words first, then the tail: the emulated machine runs a string
// instruction's repetitions one by one, so bytes cost four times words.
void *
memcpy(void *to, const void *from, size_t len)
{
	void *ret = to;
	size_t words = len >> 2, tail = len & 3;
	__asm__ __volatile__("cld; rep movsl; movl %3, %%ecx; rep movsb"
	    : "+D"(to), "+S"(from), "+c"(words) : "r"(tail) : "memory");
	return ret;
}

void *
memmove(void *to, const void *from, size_t len)
{
	auto *d = static_cast<unsigned char *>(to);
	auto *s = static_cast<const unsigned char *>(from);
	if (d <= s || d >= s + len)
		return memcpy(to, from, len);
	// Overlap with the destination above: copy backwards.
	d += len - 1;
	s += len - 1;
	__asm__ __volatile__("std; rep movsb; cld"
	    : "+D"(d), "+S"(s), "+c"(len) : : "memory");
	return to;
}

void *
memset(void *b, int c, size_t len)
{
	void *ret = b;
	uint32_t fill = uint32_t(uint8_t(c)) * 0x01010101u;
	size_t words = len >> 2, tail = len & 3;
	__asm__ __volatile__("cld; rep stosl; movl %3, %%ecx; rep stosb"
	    : "+D"(b), "+c"(words) : "a"(fill), "r"(tail) : "memory");
	return ret;
}

int
memcmp(const void *b1, const void *b2, size_t len)
{
	auto *p1 = static_cast<const unsigned char *>(b1);
	auto *p2 = static_cast<const unsigned char *>(b2);
	for (; len; len--, p1++, p2++)
		if (*p1 != *p2)
			return *p1 - *p2;
	return 0;
}

} // extern "C"

#pragma once
// Tests on 16-byte IPv6 addresses, in network order where they lie.

#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/types.h"

namespace kernel {

inline bool
in6_is_unspecified(const uint8_t *a)
{
	static const uint8_t zero[16] = {};
	return memcmp(a, zero, 16) == 0;
}

// ::1
inline bool
in6_is_loopback(const uint8_t *a)
{
	static const uint8_t zero[15] = {};
	return memcmp(a, zero, 15) == 0 && a[15] == 1;
}

// ::ffff:0:0/96
inline bool
in6_is_v4mapped(const uint8_t *a)
{
	static const uint8_t zero[10] = {};
	return memcmp(a, zero, 10) == 0 && a[10] == 0xff && a[11] == 0xff;
}

// fe80::/10
inline bool
in6_is_linklocal(const uint8_t *a)
{
	return a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
}

inline bool
in6_is_multicast(const uint8_t *a)
{
	return a[0] == 0xff;
}

// a and b agree on their first bits bits (at most 128).
inline bool
in6_same_prefix(const uint8_t *a, const uint8_t *b, unsigned bits)
{
	unsigned whole = bits / 8, rest = bits % 8;
	if (memcmp(a, b, whole) != 0)
		return false;
	return rest == 0 || ((a[whole] ^ b[whole]) & uint8_t(0xff << (8 - rest))) == 0;
}

} // namespace kernel

// Number conversion of the support library: 64-bit signed, any base.

#include "sys/libkern.h"

namespace kernel {

// Parses text into 64-bit integers: one routine skips blanks, takes a sign, settles the base and
// gathers digits, and the signed and narrower forms are built on its result. The signed form takes
// a leading minus itself, so that it gets a magnitude to fit into the signed range; strtol then
// clamps that to 32 bits.
static int
digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'Z')
		return c - 'A' + 10;
	return 99;
}

uint64_t
strtouq(const char *nptr, const char **endptr, int base)
{
	const char *s = nptr;
	bool neg = false;
	while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
		s++;
	if (*s == '-') {
		neg = true;
		s++;
	} else if (*s == '+') {
		s++;
	}
	// A prefix counts just when a hex digit follows: "0x1F" gives 31, while "0xg" in base 0 is
	// read as octal 0 and ends at the x.
	if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
	    digit_value(s[2]) < 16) {
		s += 2;
		base = 16;
	}
	if (base == 0)
		base = (*s == '0') ? 8 : 10;
	uint64_t acc = 0;
	bool any = false, overflow = false;
	for (; digit_value(*s) < base; s++) {
		uint64_t next = acc * base + digit_value(*s);
		if ((next - digit_value(*s)) / base != acc)
			overflow = true;
		acc = next;
		any = true;
	}
	if (endptr)
		*endptr = any ? s : nptr;
	if (overflow)
		return UINT64_MAX;
	return neg ? -acc : acc;
}

int64_t
strtoq(const char *nptr, const char **endptr, int base)
{
	const char *s = nptr;
	while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
		s++;
	bool neg = *s == '-';
	const char *end;
	uint64_t mag = strtouq(neg ? s + 1 : s, &end, base);
	if (endptr)
		*endptr = (end == (neg ? s + 1 : s)) ? nptr : end;
	if (!neg)
		return mag > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(mag);
	// Magnitude 2^63 has no positive int64_t, so the negation goes through -(2^63 - 1) - 1. For 0,
	// mag - 1 wraps to -1 and the result is 0 again.
	return mag > uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(mag - 1) - 1;
}

long
strtol(const char *nptr, const char **endptr, int base)
{
	int64_t v = strtoq(nptr, endptr, base);
	if (v > INT32_MAX)
		return INT32_MAX;
	if (v < INT32_MIN)
		return INT32_MIN;
	return v;
}

unsigned long
strtoul(const char *nptr, const char **endptr, int base)
{
	return static_cast<unsigned long>(strtouq(nptr, endptr, base));
}

} // namespace kernel

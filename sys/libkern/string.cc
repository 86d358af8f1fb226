// String helpers of the support library.

#include "sys/systm.h"

namespace kernel {

// Works on null-terminated strings, with bounded variants that stop at a count or a buffer size.
// The comparisons return the difference of the first unequal bytes taken as unsigned, so bytes
// above 0x7F sort after ASCII. The size-limited copy and append return the length they wanted, so
// a result at or above size tells the caller that the text was cut.
size_t
strlen(const char *s)
{
	const char *p = s;
	while (*p)
		p++;
	return p - s;
}

size_t
strnlen(const char *s, size_t max)
{
	size_t n = 0;
	while (n < max && s[n])
		n++;
	return n;
}

int
strcmp(const char *s1, const char *s2)
{
	while (*s1 == *s2++)
		if (*s1++ == '\0')
			return 0;
	// s2 was already stepped past the unequal byte and s1 was not, hence the - 1.
	return static_cast<unsigned char>(*s1) - static_cast<unsigned char>(*(s2 - 1));
}

int
strncmp(const char *s1, const char *s2, size_t n)
{
	for (; n; n--, s1++, s2++) {
		if (*s1 != *s2)
			return static_cast<unsigned char>(*s1) -
			    static_cast<unsigned char>(*s2);
		if (*s1 == '\0')
			break;
	}
	return 0;
}

// The first place within the first n characters of s where find starts,
// or null; an empty find matches at once.
char *
strnstr(const char *s, const char *find, size_t n)
{
	size_t len = strlen(find);
	if (len == 0)
		return const_cast<char *>(s);
	for (; n >= len && *s != '\0'; s++, n--)
		if (*s == *find && strncmp(s, find, len) == 0)
			return const_cast<char *>(s);
	return nullptr;
}

char *
strcpy(char *to, const char *from)
{
	char *save = to;
	while ((*to++ = *from++) != '\0')
		continue;
	return save;
}

char *
strncpy(char *dst, const char *src, size_t n)
{
	char *d = dst;
	for (; n && *src; n--)
		*d++ = *src++;
	// A source of n or more characters leaves nothing to pad, and then dst has no terminator.
	for (; n; n--)
		*d++ = '\0';
	return dst;
}

size_t
strlcpy(char *dst, const char *src, size_t size)
{
	size_t len = strlen(src);
	if (size != 0) {
		// With size 4 and src "abcdef", n is 3: dst gets "abc" and 6 is returned.
		size_t n = len >= size ? size - 1 : len;
		memcpy(dst, src, n);
		dst[n] = '\0';
	}
	return len;
}

size_t
strlcat(char *dst, const char *src, size_t size)
{
	size_t dlen = strnlen(dst, size);
	if (dlen == size)
		return size + strlen(src);
	return dlen + strlcpy(dst + dlen, src, size - dlen);
}

char *
strchr(const char *s, int c)
{
	for (;; s++) {
		// Tested before the terminator check, so c == 0 finds the terminator itself.
		if (*s == static_cast<char>(c))
			return const_cast<char *>(s);
		if (*s == '\0')
			return nullptr;
	}
}

char *
strrchr(const char *s, int c)
{
	const char *last = nullptr;
	for (;; s++) {
		if (*s == static_cast<char>(c))
			last = s;
		if (*s == '\0')
			return const_cast<char *>(last);
	}
}

} // namespace kernel

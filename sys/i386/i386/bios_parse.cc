// The pure half of the BIOS services: checksums, signature search and the
// SMBIOS structure walk, over a bounded buffer.

#include "i386/include/pc_bios.h"
#include "sys/systm.h"

namespace kernel {

uint8_t
bios_cksum(const uint8_t *p, size_t len)
{
	uint8_t sum = 0;
	for (size_t i = 0; i < len; i++)
		sum = uint8_t(sum + p[i]);
	return sum;
}

const uint8_t *
bios_sigsearch_in(const uint8_t *area, size_t size, size_t start, const void *sig,
    size_t len, size_t step, size_t offset)
{
	for (size_t at = start; at + offset + len <= size; at += step)
		if (memcmp(area + at + offset, sig, len) == 0)
			return area + at;
	return nullptr;
}

namespace {

// The byte after a structure's double NUL, or null when it runs past end.
const uint8_t *
next_struct(const uint8_t *st, const uint8_t *end)
{
	if (end - st < 4 || st[1] < 4 || st[1] > end - st)
		return nullptr;
	const uint8_t *p = st + st[1];
	while (p + 1 < end) {
		if (p[0] == 0 && p[1] == 0)
			return p + 2;
		p++;
	}
	return nullptr;
}

} // namespace

const uint8_t *
smbios_find_struct(const uint8_t *table, size_t len, int count, int type)
{
	const uint8_t *end = table + len;
	const uint8_t *st = table;
	for (int i = 0; i < count && st != nullptr && end - st >= 4; i++) {
		if (st[0] == type && st[1] >= 4 && st[1] <= end - st)
			return st;
		st = next_struct(st, end);
	}
	return nullptr;
}

const char *
smbios_struct_string(const uint8_t *st, const uint8_t *table_end, int num)
{
	// String number 0 means the field has no string.
	if (num <= 0)
		return nullptr;
	const uint8_t *p = st + st[1];
	for (int i = 1; p < table_end; i++) {
		const uint8_t *s = p;
		while (p < table_end && *p != 0)
			p++;
		if (p >= table_end || p == s)	// past the end, or the closing NUL
			return nullptr;
		if (i == num)
			return reinterpret_cast<const char *>(s);
		p++;
	}
	return nullptr;
}

} // namespace kernel

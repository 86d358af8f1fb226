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

int
bios_oem_strings_in(const uint8_t *area, const bios_oem *oem, char *buffer, size_t size)
{
	if (oem == nullptr || buffer == nullptr || size < 2)
		return -1;
	if (oem->signature == nullptr)
		return -2;
	u_int from = oem->range.from, to = oem->range.to;
	if (from >= to || from < BIOS_OEM_LOW || to > BIOS_OEM_HIGH)
		return -3;
	int tot = 0;
	for (const bios_oem_signature *sig = oem->signature; sig->anchor != nullptr; sig++) {
		long lo = long(from) + sig->offset, hi = long(to) + sig->offset;
		if (lo < long(BIOS_OEM_LOW) || hi > long(BIOS_OEM_HIGH) || sig->totlen < 0) {
			printf("sys/i386/i386/bios: sig '%s' from 0x%0x to 0x%0x offset %d out of "
			    "BIOS bounds 0x%0x - 0x%0x\n", sig->anchor, from, to, sig->offset,
			    BIOS_OEM_LOW, BIOS_OEM_HIGH);
			return -4;
		}
		if (size_t(tot) + size_t(sig->totlen) > size - 1) {
			printf("sys/i386/i386/bios: sig '%s' idx %d + tot %d = %d > maxlen-1 %d\n",
			    sig->anchor, sig->totlen, tot, sig->totlen + tot, int(size - 1));
			return -5;
		}
		size_t alen = strlen(sig->anchor);
		for (u_int pa = from; pa + alen < to; pa++) {
			if (memcmp(area + (pa - BIOS_OEM_LOW), sig->anchor, alen) != 0)
				continue;
			// Past the area's end nothing is taken (the range check above
			// covers the start; the count may still reach beyond).
			long text = long(pa) + sig->offset;
			for (int i = 0; i < sig->totlen && text + i < long(BIOS_OEM_HIGH); i++) {
				char c = char(area[text + i - long(BIOS_OEM_LOW)]);
				if (c < 0x20 || c > 0x7e)
					c = ' ';
				if (c == ' ' && (tot == 0 || buffer[tot - 1] == ' '))
					continue;
				buffer[tot++] = c;
			}
			break;
		}
	}
	if (tot > 1 && buffer[tot - 1] == ' ')
		tot--;
	buffer[tot] = '\0';
	return tot;
}

} // namespace kernel

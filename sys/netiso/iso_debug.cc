// Debug switches and formatters of the ISO family.

#include "netiso/iso_debug.h"

#include "netiso/iso.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Debug switches indexed by number, with text helpers and comparisons for ISO addresses.
// clnp_iso_addrp formats through clnp_hexp into one static buffer, so a later call overwrites the
// text an earlier one returned.
uint8_t argo_debug[128];

namespace {

char iso_addr_b[50];

} // namespace

char *
clnp_hexp(const uint8_t *src, int len, char *where)
{
	static const char digits[] = "0123456789abcdef";
	for (int i = 0; i < len; i++) {
		*where++ = digits[src[i] >> 4];
		*where++ = digits[src[i] & 0xf];
	}
	// No terminator is written; the caller puts one at the returned end.
	return where;
}

const char *
clnp_iso_addrp(const iso_address *a)
{
	int n = a->isoa_len > ISO_ADDR_MAX ? ISO_ADDR_MAX : a->isoa_len;
	int lead = snprintf(iso_addr_b, sizeof iso_addr_b, "[%d] ", a->isoa_len);
	*clnp_hexp(a->isoa_genaddr, n, iso_addr_b + lead) = '\0';
	return iso_addr_b;
}

void
Dump_buf(const void *buf, int len)
{
	const auto *p = static_cast<const uint8_t *>(buf);
	printf("Dump buf %p len 0x%x\n", buf, unsigned(len));
	for (int row = 0; row < len; row += 8) {
		printf("+%d:\t", row);
		// A short last row gets tabs for its absent bytes, which keeps the character column in
		// place.
		for (int i = row; i < row + 8; i++) {
			if (i < len)
				printf("%x/%d\t", p[i], p[i]);
			else
				printf("\t");
		}
		for (int i = row; i < row + 8 && i < len; i++)
			printf("%c", p[i] < 32 || p[i] > 127 ? '.' : p[i]);
		printf("\n");
	}
}

int
iso_addrmatch1(const iso_address *a, const iso_address *b)
{
	// The bound is tested before memcmp, so an overlong address matches nothing, not even itself.
	return a->isoa_len == b->isoa_len && a->isoa_len <= ISO_ADDR_MAX &&
	    memcmp(a->isoa_genaddr, b->isoa_genaddr, a->isoa_len) == 0;
}

int
iso_addrcmp(const iso_address *a, const iso_address *b)
{
	int n = a->isoa_len < b->isoa_len ? a->isoa_len : b->isoa_len;
	if (n > ISO_ADDR_MAX)
		n = ISO_ADDR_MAX;
	if (int c = memcmp(a->isoa_genaddr, b->isoa_genaddr, size_t(n)); c != 0)
		return c;
	// With the common bytes equal the shorter address sorts first: lengths 3 and 5 give -2.
	return int(a->isoa_len) - int(b->isoa_len);
}

const iso_sockaddr blank_siso = {sizeof(iso_sockaddr), 7, 0, 0, 0, {}, {}};

} // namespace kernel

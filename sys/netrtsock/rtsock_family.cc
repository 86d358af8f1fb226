// Helpers shared by the message families.

#include "netrtsock/rtsock_family.h"

#include "idl/common_idl.h"
#include "idl/envelope_idl.h"
#include "sys/systm.h"

namespace kernel {

void
rtsm_put_name(mbuf **chain, const char *name, uint32_t max, uint8_t **out, uint32_t *outlen)
{
	*out = nullptr;
	*outlen = 0;
	if (name == nullptr || name[0] == '\0')
		return;
	// With max 4, "abcd" stops n at 3, so "abc" and its NUL are stored and outlen is 4.
	uint32_t n = 0;
	while (name[n] != '\0' && n + 1 < max)
		n++;
	auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(chain, int(n + 1), 0));
	if (p == nullptr)
		return;
	memcpy(p, name, n);
	p[n] = '\0';
	*out = p;
	*outlen = n + 1;
}

bool
rts_msg_name_ok(const uint8_t *p, uint32_t len, uint32_t max)
{
	// The length decides before the pointer is looked at, so an absent name may have a null p.
	if (len == 0)
		return true;
	if (p == nullptr || len > max)
		return false;
	for (uint32_t i = 0; i < len; i++)
		if (p[i] == 0)
			return true;
	return false;
}

bool
rts_msg_prefix_ok(const prefix &p, uint16_t maxplen)
{
	// A plen of 25 needs (25 + 7) / 8 = 4 address bytes; plen 0 passes with no bytes and a null
	// pointer.
	return p.pfx_plen <= maxplen && p.pfx_addrlen >= (p.pfx_plen + 7u) / 8u &&
	    (p.pfx_addrlen == 0 || p.pfx_addr != nullptr);
}

int
rts_msglist_count(mbuf *list)
{
	int n = 0;
	for (; list != nullptr; list = list->nextpkt)
		n++;
	return n;
}

} // namespace kernel

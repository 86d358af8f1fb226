// The IPv6 families' labelled next hops (tag_inet6.h).

#include "nettag/tag_inet6.h"

#include "nettag/tag_desc.h"
#include "nettag/tag_member.h"

#include "net/rnh.h"
#include "sys/errno.h"
#include "sys/socket.h"

namespace kernel {

int
tag_if_nhalloc_v6(rnh *parent, const uint8_t *tag, const uint8_t *gw, rnh **out)
{
	return tag_member_nhalloc(parent, tag, AF_INET6, gw, 0, discard_output, out);
}

int
tag_if_nhrequest_v6(iff *, rnh *parent, rnh **out, const void *tag)
{
	return tag_pe_ce_nhalloc(parent, tag, AF_INET6, nullptr, out);
}

int
tag_if_nhresolve_v6(rtb *, rnh *parent, uint16_t plen, const uint8_t *gw, rnh **out,
    const void *tag)
{
	return tag_pe_ce_nhresolve(parent, tag, AF_INET6, plen, gw, out);
}

} // namespace kernel

// The IPv6 families' labelled next hops (tag_inet6.h).

#include "nettag/tag_inet6.h"

#include "nettag/tag_desc.h"
#include "nettag/tag_member.h"

#include "net/rnh/rnh.h"
#include "sys/errno.h"
#include "sys/socket.h"

namespace kernel {

int
tag_if_nhalloc_v6(rnh *parent, const uint8_t *tag, const uint8_t *gw, rnh **out)
{
	return tag_member_nhalloc(parent, tag, AF_INET6, gw, 0, discard_output, out);
}

} // namespace kernel

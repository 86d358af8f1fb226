// The ISO families' labelled next hops (tag_iso.h).

#include "nettag/tag_iso.h"

#include "nettag/tag_member.h"

#include "net/rnh/rnh.h"
#include "sys/socket.h"

namespace kernel {

// Both functions only fix the family to AF_ISO and pass their arguments on; the allocation names
// discard_output itself, the request leaves that to tag_pe_ce_nhalloc.
int
tag_if_nhalloc_iso(rnh *parent, const uint8_t *tag, const uint8_t *addr, rnh **out)
{
	return tag_member_nhalloc(parent, tag, AF_ISO, addr, 0, discard_output, out);
}

int
tag_if_nhrequest_iso(iff *, rnh *parent, const uint8_t *addr, rnh **out, const void *tag)
{
	return tag_pe_ce_nhalloc(parent, tag, AF_ISO, addr, out);
}

} // namespace kernel

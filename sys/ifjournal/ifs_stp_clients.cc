// Which ifstate clients take part in the STP indexes' blocks and epochs.

#include "ifjournal/ifs_stp_records.h"

namespace kernel {

namespace {

// Passes on only opens and closes of clients with the type-41 interest bit and an id below
// STP_CLIENTS. An open is judged by the interest mask handed in, if there is one, a close by the
// client's stored mask.
bool
takes_stp(const rts_ifstate_client *c, uint64_t interests)
{
	return ((interests >> IFS_TYPE_STP) & 1) != 0 && c->id < uint32_t(STP_CLIENTS);
}

} // namespace

void
stp_handle_client_open(rts_ifstate_client *c, uint64_t *interests)
{
	if (c == nullptr)
		return;
	if (c->rts_ifcl_type == IFSTATE_CLIENT_PFE &&
	    takes_stp(c, interests != nullptr ? *interests : c->interest))
		stp_client_open(int(c->id));
}

void
stp_handle_client_close(rts_ifstate_client *c)
{
	if (c == nullptr || !takes_stp(c, c->interest))
		return;
	if (c->rts_ifcl_type == IFSTATE_CLIENT_PFE || c->rts_ifcl_type == IFSTATE_CLIENT_USER_DAEMON)
		stp_client_gone(int(c->id), c->rts_ifcl_type == IFSTATE_CLIENT_PFE);
}

} // namespace kernel

// The backup routing engine's acknowledgement cursor on the ifstate queue.

#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "ifjournal/rtsock_ifstate.h"

namespace kernel {

rts_ifstate *rts_slave_ack_ptr;

// A record newly at the tail is the backup's next acknowledgement when the
// backup has caught up with everything before it.
void
rts_set_slave_ack_ptr(rts_ifstate *record)
{
	if (rts_slave_ack_ptr == nullptr)
		rts_slave_ack_ptr = record;
}

bool
is_slave_next_ack_ptr(rts_ifstate *record)
{
	return record != nullptr && rts_slave_ack_ptr == record;
}

void
rts_advance_slave_ack_ptr(rts_ifstate *record)
{
	if (is_slave_next_ack_ptr(record))
		rts_slave_ack_ptr = record->next;
}

void
rts_clear_all_commit_proposal_ops(rts_ifstate_client *client)
{
	for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
		if (r->ifs_ident.type == IFS_TYPE_COMMIT_PROPOSAL)
			rts_ifstate_clear_client_ops(r, client);
}

} // namespace kernel

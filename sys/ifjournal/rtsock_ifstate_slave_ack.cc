// The backup routing engine's acknowledgement cursor on the ifstate queue.

#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_commit_ifstate.h"

namespace kernel {

rts_ifstate *rts_slave_ack_ptr;

namespace {

bool
backup_plain()
{
	return rts_ifstate_peers != nullptr && rts_ifstate_peers->backup_plain_ack != nullptr &&
	    rts_ifstate_peers->backup_plain_ack();
}

bool
no_ack_needed(rts_ifstate *record)
{
	return rts_ifstate_peers == nullptr || rts_ifstate_peers->no_backup_ack == nullptr ||
	    rts_ifstate_peers->no_backup_ack(record);
}

} // namespace

// A record newly queued is the backup's next acknowledgement when it has
// acknowledged everything before it; one that needs none counts as seen.
void
rts_set_slave_ack_ptr(rts_ifstate *record)
{
	if (!backup_plain() || rts_slave_ack_ptr != nullptr)
		return;
	if (no_ack_needed(record))
		record->ifs_ident.flags |= RTS_IFS_FLAG_SLAVE_SEEN;
	else
		rts_slave_ack_ptr = record;
}

bool
is_slave_next_ack_ptr(rts_ifstate *record)
{
	return record != nullptr && rts_slave_ack_ptr == record;
}

// Past the record: those that need no acknowledgement are seen, and the
// first that needs one (or none at the tail) is awaited next. With
// compressed acknowledgements the pointer only names a marker, and moves
// on with it when it leaves the queue.
void
rts_advance_slave_ack_ptr(rts_ifstate *record)
{
	if (!is_slave_next_ack_ptr(record))
		return;
	rts_ifstate *r = record->next;
	if (backup_plain())
		for (; r != nullptr && no_ack_needed(r); r = r->next)
			r->ifs_ident.flags |= RTS_IFS_FLAG_SLAVE_SEEN;
	rts_slave_ack_ptr = r;
}

void
rts_clear_all_commit_proposal_ops(rts_ifstate_client *client)
{
	for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
		if (r->ifs_ident.type == IFS_TYPE_COMMIT_PROPOSAL)
			rts_ifstate_clear_client_ops(r, client);
}

} // namespace kernel

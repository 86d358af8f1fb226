#pragma once
// The change-queue steps of an object whose one record goes to every
// client, each stamped with who causes it: the new record queued at the
// tail, a plain change, and the deletion.

#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"

namespace kernel {

// A new record R of the type for the owner whose record slot is *slot.
template <class R>
void
rts_ifstate_attach_stamped(int type, rts_ifstate **slot)
{
	auto *rec = rts_ifstate_alloc<R>();
	rts_ifstate_new(&rec->ifs, type, slot, nullptr, 0, IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
}

// A plain change of the owner's record, when it has one.
inline void
rts_ifstate_change_stamped(rts_ifstate *record)
{
	if (rts_ifstate_changed(record))
		rts_ifstate_stamp_sender(record);
}

// The record's deletion for every client, once what its delete message
// needs is kept in it.
inline void
rts_ifstate_delete_stamped(rts_ifstate *record)
{
	rts_ifstate_stamp_sender(record);
	(void)rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
}

} // namespace kernel

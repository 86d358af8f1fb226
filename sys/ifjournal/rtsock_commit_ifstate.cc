// The queue side of commit markers and proposals: their records, their
// places in the ifstate queue and what a marker's move releases.

#include "ifjournal/rtsock_commit_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
rts_commit_ifstate_free(rts_ifstate *record)
{
	free(record, M_IFSTATE);
}

int
rts_commit_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	rts_commit_ifs *c = rts_commit_of(record);
	if (buf != nullptr)
		memcpy(buf, &c->peer_type, 16);
	return 16;
}

const rts_ifstate_methods rts_commit_methods = {nullptr, nullptr, nullptr,
    rts_commit_ifstate_free, rts_commit_ifstate_info, nullptr, nullptr, nullptr, nullptr};

} // namespace

void
rts_commit_record_attach(rts_ifstate **owner, int type, uint32_t peer_type, uint32_t peer_index,
    uint32_t seqno, uint8_t slave_ack)
{
	auto *c = static_cast<rts_commit_ifs *>(malloc(sizeof(rts_commit_ifs), M_IFSTATE,
	    M_WAITOK | M_ZERO));
	c->peer_type = peer_type;
	c->peer_index = peer_index;
	c->seqno = seqno;
	c->slave_ack = slave_ack;
	// A new marker stands at the head: its peer has acknowledged nothing.
	rts_ifstate_new(&c->ifs, type, owner, nullptr, 0,
	    type == IFS_TYPE_COMMIT ? IFS_MODE_HEAD : IFS_MODE_TAIL);
}

void
rts_commit_record_detach(rts_ifstate **owner)
{
	if (*owner == nullptr)
		return;
	(void)rts_ifstate_selective_del(*owner, ifstate_all_clients_mask, 1);
}

void
rts_commit_record_requeue(rts_ifstate *record)
{
	// At the tail again it is new to the backup too.
	record->ifs_ident.flags &= uint8_t(~RTS_IFS_FLAG_SLAVE_SEEN);
	rts_ifstate_dequeue(record);
	rts_ifstate_enqueue(record, IFS_ENQ_CHG, IFS_MODE_TAIL, nullptr);
}

void
rts_commit_record_unqueue(rts_ifstate *record)
{
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next)
		rts_ifstate_clear_client_ops(record, c);
	rts_ifstate_dequeue(record);
}

void
rts_commit_marker_advance(rts_ifstate *marker, rts_ifstate *proposal,
    rts_ifstate_client *client)
{
	if (client != nullptr && rts_ifs_client_ack_enabled) {
		rts_ifstate *r = rts_ifstate_is_queued(marker) ? marker->next : rts_ifstate_head;
		for (; r != nullptr && r != proposal;) {
			rts_ifstate *next = r->next;
			rts_ifstate_clear_client_ack_mask(r, client);
			r = next;
		}
	}
	rts_commit_of(marker)->seqno = rts_commit_of(proposal)->seqno;
	rts_ifstate_dequeue(marker);
	if (rts_ifstate_is_queued(proposal))
		rts_ifstate_enqueue(marker, IFS_ENQ_CHG, IFS_MODE_AFTER, proposal);
	else
		rts_ifstate_enqueue(marker, IFS_ENQ_CHG, IFS_MODE_TAIL, nullptr);
}

bool
rts_commit_client_has_pending(rts_ifstate *marker, rts_ifstate_client *client)
{
	if (client == nullptr)
		return false;
	uint64_t bit = rts_ifs_bit(client);
	for (rts_ifstate *r = rts_ifstate_is_queued(marker) ? marker->next : rts_ifstate_head;
	     r != nullptr; r = r->next) {
		uint8_t t = r->ifs_ident.type;
		if (t == IFS_TYPE_COMMIT || t == IFS_TYPE_COMMIT_PROPOSAL)
			continue;
		uint64_t *m = rts_ifstate_ack_mask(r);
		if ((m != nullptr && (*m & bit)) || rts_ifstate_ops(r, client) != 0)
			return true;
	}
	return false;
}

void
rts_commit_ifstate_init(void *)
{
	if (rts_ifstate_type_methods(IFS_TYPE_COMMIT) != nullptr)
		return;
	if (rts_ifstate_register(IFS_TYPE_COMMIT, &rts_commit_methods, 0) != 0 ||
	    rts_ifstate_register(IFS_TYPE_COMMIT_PROPOSAL, &rts_commit_methods, 0) != 0)
		panic("ret == 0");
}
SYSINIT(rts_commit_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_THIRD, rts_commit_ifstate_init,
    nullptr);

} // namespace kernel

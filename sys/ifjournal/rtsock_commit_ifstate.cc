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

// The marker's info: peer type, peer index, sequence number.
int
rts_commit_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	rts_commit_ifs *c = rts_commit_of(record);
	if (buf != nullptr) {
		uint32_t w[3] = {c->peer_type, c->peer_index, c->seqno};
		memcpy(buf, w, sizeof(w));
	}
	return 12;
}

// A client being opened never sees another peer's marker as added.
void
rts_commit_ifstate_retrospect(int, rts_ifstate *record, rts_ifstate_ident *,
    rts_ifstate_client *client)
{
	record->rts_ifs_ops.add &= ~rts_ifs_bit(client);
}

void
rts_commit_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	rts_commit_ifs *c = rts_commit_of(record);
	snprintf(buf, size_t(size), "%s  COMMIT: peer type %d idx %d seq no 0x%x\n", tag,
	    int(c->peer_type), int(c->peer_index), c->seqno);
}

void
rts_commit_proposal_ifstate_free(rts_ifstate *record)
{
	free(record, M_IFSTATE);
}

// The proposal's info: peer type, peer index, the flags byte padded to a
// word, sequence number.
int
rts_commit_proposal_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	rts_commit_ifs *c = rts_commit_of(record);
	if (buf != nullptr) {
		uint32_t w[4] = {c->peer_type, c->peer_index, 0, c->seqno};
		memcpy(&w[2], &c->flags, 1);
		memcpy(buf, w, sizeof(w));
	}
	return 16;
}

void
rts_commit_proposal_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	rts_commit_ifs *c = rts_commit_of(record);
	snprintf(buf, size_t(size), "%s  PCOMMIT: peer type %d idx %d seq no 0x%x\n", tag,
	    int(c->peer_type), int(c->peer_index), c->seqno);
}

} // namespace

const rts_ifstate_methods rts_commit_methods = {nullptr, nullptr, nullptr,
    rts_commit_ifstate_free, rts_commit_ifstate_info, rts_commit_ifstate_retrospect, nullptr,
    rts_commit_log, nullptr};
const rts_ifstate_methods rts_commit_proposal_methods = {nullptr, nullptr, nullptr,
    rts_commit_proposal_ifstate_free, rts_commit_proposal_ifstate_info, nullptr, nullptr,
    rts_commit_proposal_log, nullptr};

void
rts_commit_record_attach(rts_ifstate **owner, int type, uint32_t peer_type, uint32_t peer_index,
    uint32_t seqno, uint8_t slave_ack, rts_ifstate_client *peer_client)
{
	auto *c = rts_ifstate_alloc<rts_commit_ifs>();
	c->peer_type = peer_type;
	c->peer_index = peer_index;
	c->seqno = seqno;
	c->slave_ack = slave_ack;
	// A new marker stands at the head: its peer has acknowledged nothing.
	bool marker = type == IFS_TYPE_COMMIT;
	rts_ifstate_new(&c->ifs, type, owner, nullptr, 0, marker ? IFS_MODE_HEAD : IFS_MODE_TAIL);
	if (marker)
		c->ifs.rts_ifs_ops.add &= peer_client != nullptr ? rts_ifs_bit(peer_client) : 0;
}

void
rts_commit_record_detach(rts_ifstate **owner, rts_ifstate_client *peer_client)
{
	rts_ifstate *record = *owner;
	if (record == nullptr)
		return;
	bool marker = record->ifs_ident.type == IFS_TYPE_COMMIT;
	rts_ifstate *deleted = rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
	if (marker && deleted != nullptr) {
		// Only its own peer ever saw the marker added.
		uint64_t keep = peer_client != nullptr ? rts_ifs_bit(peer_client) : 0;
		for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next)
			if (!(keep & rts_ifs_bit(c)))
				rts_ifstate_clear_client_ops(deleted, c);
		(void)rts_ifstate_try_release(deleted);
	}
}

void
rts_ifstate_enqueue_at_tail(rts_ifstate *record)
{
	if (!rts_ifstate_is_queued(record))
		rts_ifstate_enqueue(record, IFS_ENQ_CHG, IFS_MODE_TAIL, nullptr);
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
		// Each record is held while its hold is released, and the next
		// one before that: a release may free the record behind it.
		rts_ifstate *r = rts_ifstate_is_queued(marker) ? marker->next : rts_ifstate_head;
		if (r != nullptr && r != proposal)
			rts_ifstate_ref(r);
		while (r != nullptr && r != proposal) {
			rts_ifstate_try_release_resources(r, client);
			rts_ifstate *next = r->next;
			if (next != nullptr && next != proposal)
				rts_ifstate_ref(next);
			rts_ifstate_unref(r);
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
	    rts_ifstate_register(IFS_TYPE_COMMIT_PROPOSAL, &rts_commit_proposal_methods, 0) != 0)
		panic("ret == 0");
}
SYSINIT(rts_commit_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_THIRD, rts_commit_ifstate_init,
    nullptr);

} // namespace kernel

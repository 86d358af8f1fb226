// How a client consumes the queue: its cursor, the dependency check that
// sends parents first, replay of the queue to a new client, and walks that
// survive changes of the queue under them.

#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "sys/systm.h"

namespace kernel {

static bool
may_skip(rts_ifstate_client *client, rts_ifstate *record)
{
	if (!rts_ifstate_interested(client, record))
		return true;
	int op = rts_ifsops_to_op(&record->rts_ifs_ops, client);
	return rts_ifstate_op_ok(client, record, op != 0 ? op : IFS_OP_ADD) == 0;
}

void
rts_ifstate_nudge_client(rts_ifstate_client *client, int notify)
{
	rts_ifstate *old = client->cursor;
	if (old == nullptr)
		return;
	rts_ifstate *n = old->next;
	if (n != nullptr)
		rts_ifstate_ref(n);
	while (n != nullptr && may_skip(client, n)) {
		rts_ifstate_clear_client_ops(n, client);
		rts_ifstate *nn = n->next;
		if (nn != nullptr)
			rts_ifstate_ref(nn);
		rts_ifstate_unref(n);
		n = nn;
	}
	client->cursor = n;	// the reference taken on n is the cursor's now
	if (notify && old->rts_ifs_refcnt == 1 &&
	    ((old->rts_ifs_ops.add & RTS_IFS_CLIENT_BITS) | old->rts_ifs_ops.chg) == 0)
		rts_ifstate_ack_notify(old);
	rts_ifstate_unref(old);
}

static void
advance(rts_ifstate_client *client)
{
	rts_ifstate_clear_client_ops(client->cursor, client);
	rts_ifstate_nudge_client(client, 1);
}

void
rts_ifstate_dispose(rts_ifstate *record, rts_ifstate_client *client)
{
	if (rts_ifstate_consumer_logged())
		rts_ifstate_log_consumer(client->id, &record->ifs_ident, "Dispose %p", record);
	if (record == client->cursor) {
		advance(client);
		return;
	}
	rts_ifstate_clear_client_ops(record, client);
	rts_ifstate_try_release(record);	// notifies the acknowledgement when unreferenced
}

rts_ifstate *
rts_ifstate_chk_if_interesting(rts_ifstate_client *client, rts_ifstate *record, int adds_only)
{
	if (record == nullptr || !rts_ifstate_interested(client, record))
		return nullptr;
	int ops = rts_ifstate_ops(record, client);
	if (ops == 0 || (adds_only && !(ops & IFSOPS_ADD)))
		return nullptr;
	const rts_ifstate_methods *m = rts_ifstate_type_methods(record->ifs_ident.type);
	if (m == nullptr)
		return record;
	if (ops & IFSOPS_DEL) {
		if (client->del && m->get_suppress != nullptr) {
			rts_ifstate *parent = m->get_suppress(&record->ifs_ident);
			if (parent != nullptr && (rts_ifstate_ops(parent, client) & IFSOPS_DEL))
				return nullptr;	// the parent's delete covers this one
		}
		return record;
	}
	if (record->rts_ifs_ops.add & RTS_IFS_DEPEND_MARK)
		panic("%s:ifstate=0x%p already in dependency chain!\n", __func__, record);
	record->rts_ifs_ops.add |= RTS_IFS_DEPEND_MARK;
	rts_ifstate *first = m->get_parent != nullptr ? m->get_parent(client, record) : nullptr;
	record->rts_ifs_ops.add &= ~RTS_IFS_DEPEND_MARK;
	return first != nullptr ? first : record;
}

rts_ifstate *
rts_ifstate_get_next(rts_ifstate_client *client)
{
	if (rts_ifs_dump_in_progress)
		rts_ifsds_stats.getnext++;
	for (;;) {
		rts_ifstate *r = client->cursor;
		if (r == nullptr)
			return nullptr;
		rts_ifstate *d = rts_ifstate_chk_if_interesting(client, r, 0);
		if (d == nullptr) {
			advance(client);
			continue;
		}
		if (rts_ifstate_op_ok(client, d, IFS_OP_ADD) != 0) {
			if (rts_ifstate_consumer_logged())
				rts_ifstate_log_consumer(client->id, &d->ifs_ident, "Get %p ops %d", d,
				    rts_ifstate_ops(d, client));
			return d;
		}
		rts_ifstate_dispose(d, client);
	}
}

int
rts_ifstate_asyncmsg(void *socket, rts_ifstate *record, rts_ifstate_client *client)
{
	const rts_ifstate_methods *m = rts_ifstate_type_methods(record->ifs_ident.type);
	int op = rts_ifsops_to_op(&record->rts_ifs_ops, client);
	if (m == nullptr || m->asyncmsg == nullptr || op == 0)
		return 0;
	return m->asyncmsg(op, &record->ifs_ident, socket, record);
}

static bool
live(const rts_ifstate *record)
{
	return record->rts_ifs_ptr != nullptr && !(record->ifs_ident.flags & RTS_IFS_FLAG_DELETED);
}

static void
mark_live(rts_ifstate *record, rts_ifstate_client *client)
{
	uint64_t bit = rts_ifs_bit(client);
	record->rts_ifs_ops.add |= bit;
	if (rts_ifstate_substruct_list *l = rts_ifstate_substructs(record))
		for (rts_ifstate_substruct *n = l->tqh_first; n != nullptr; n = l->next(n))
			if (n->present)
				n->add |= bit;
	if (rts_ifstate_chgflags *cf = rts_ifstate_chgflags_of(record)) {
		int nflags = rts_ifstate_registry[record->ifs_ident.type].nflags;
		for (int i = 0; i < nflags; i++)
			if (cf->changed & (1u << i))
				cf->masks[i] |= bit;
	}
	const rts_ifstate_methods *m = rts_ifstate_type_methods(record->ifs_ident.type);
	if (m != nullptr && m->retrospect != nullptr)
		m->retrospect(1, record, &record->ifs_ident, client);
}

void
rts_ifstate_retrospective(rts_ifstate *start, rts_ifstate *stop, rts_ifstate_client *client,
    int with_deletes)
{
	rts_ifstate *first = nullptr;
	for (rts_ifstate *r = start; r != nullptr && r != stop; r = r->next) {
		if (!rts_ifstate_interested(client, r)) {
			if (first != nullptr && r->ifs_ident.type == IFS_TYPE_KSYNC && live(r) &&
			    rts_ifstate_op_ok(client, r, IFS_OP_CHG) != 0)
				r->rts_ifs_ops.chg |= rts_ifs_bit(client);
			continue;
		}
		if (live(r)) {
			if (rts_ifstate_op_ok(client, r, IFS_OP_ADD) == 0)
				continue;
			mark_live(r, client);
		} else if (with_deletes && rts_ifstate_op_ok(client, r, IFS_OP_DEL) != 0) {
			r->rts_ifs_ops.del |= rts_ifs_bit(client);
		} else {
			continue;
		}
		// The type may have decided the client is not to read it.
		if (rts_ifstate_ops(r, client) == 0)
			continue;
		if (client->flags & IFCL_FLAG_ACK)
			rts_ifstate_set_ack_expected(r, client, 0);
		if (first == nullptr)
			first = r;
	}
	rts_ifstate *old = client->cursor;
	client->cursor = first;
	if (first != nullptr)
		rts_ifstate_ref(first);
	if (old != nullptr)
		rts_ifstate_unref(old);
}

void
rts_ifstate_set_ack_expected_for_clients(rts_ifstate *record)
{
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next)
		if ((c->flags & IFCL_FLAG_ACK) && rts_ifstate_ops(record, c) != 0)
			rts_ifstate_set_ack_expected(record, c, 0);
}

void
rts_ifstate_walk_init(rts_ifstate_client *client, rts_ifstate *start)
{
	kassert(!client->rts_ifcl_walk_curr && !client->rts_ifcl_walk_next);
	rts_ifstate_walk_inprogress++;
	client->rts_ifcl_walk_next = start != nullptr ? start : rts_ifstate_head;
}

rts_ifstate *
rts_ifstate_walk_get_next(rts_ifstate_client *client)
{
	rts_ifstate *old = client->rts_ifcl_walk_curr;
	rts_ifstate *cur = client->rts_ifcl_walk_next;
	client->rts_ifcl_walk_curr = cur;
	client->rts_ifcl_walk_next = nullptr;
	if (cur != nullptr) {
		rts_ifstate_ref(cur);
		client->rts_ifcl_walk_next = cur->next;
	}
	// Releasing the old record moves the walk's next pointer if needed.
	if (old != nullptr)
		rts_ifstate_unref(old);
	return cur;
}

void
rts_ifstate_walk_done(rts_ifstate_client *client)
{
	kassert(rts_ifstate_walk_inprogress > 0);
	rts_ifstate *cur = client->rts_ifcl_walk_curr;
	client->rts_ifcl_walk_curr = nullptr;
	client->rts_ifcl_walk_next = nullptr;
	rts_ifstate_walk_inprogress--;
	if (cur != nullptr)
		rts_ifstate_unref(cur);
}

} // namespace kernel

// Substructures: per-member changes carried by one record, with their own
// add, change and delete masks.

#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Each node on a record's list carries three client bitmasks, add, chg and del, saying which
// clients still have to be told what. A request fills the masks from the clients interested in the
// record's type, an update hands one client its pending operations and clears its bits, and a
// release completes and frees nodes. A non-null tqe_prev is the sign that a node is on a list, so
// nodes must start zeroed and be unlinked through the helper that clears the links.
static bool
linked(const rts_ifstate_substruct *node)
{
	return node->list.tqe_prev != nullptr;
}

static void
unlink_node(rts_ifstate_substruct_list *l, rts_ifstate_substruct *node)
{
	l->remove(node);
	node->list.tqe_next = nullptr;
	node->list.tqe_prev = nullptr;
}

// Queues one operation on a node. The mask covers every client the registry lists as interested in
// the record's type.
void
rts_ifstate_substruct_request(rts_ifstate *record, rts_ifstate_substruct *node, int op)
{
	rts_ifstate_substruct_list *l = rts_ifstate_substructs(record);
	kassert(l != nullptr);
	uint64_t who = rts_ifstate_registry[record->ifs_ident.type].interested;
	switch (op) {
	case IFS_OP_ADD:
		kassert(node->list.tqe_prev == NULL);
		node->add = who;
		node->present = 1;
		l->insert_tail(node);
		break;
	case IFS_OP_CHG:
		// A change adds to what is pending, so a client that has not yet seen the add keeps that
		// bit as well.
		node->chg |= who;
		if (!linked(node))
			l->insert_tail(node);
		break;
	case IFS_OP_DEL:
		if (linked(node)) {
			// A client whose add was still pending never learns of it.
			node->del = who & ~node->add;
			// With who 0x7 and add 0x4 still pending, del becomes 0x3: two clients hear of the
			// deletion and the third hears nothing.
			node->add = 0;
			node->chg = 0;
		} else {
			node->del = who;
			l->insert_tail(node);
		}
		node->present = 0;
		break;
	default:
		panic("%s: bad substructure operation %d\n", __func__, op);
	}
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_DEBUG, "%s: ifs %p node %p op %d add 0x%llx chg 0x%llx del 0x%llx\n",
		    __func__, record, node, op, (unsigned long long)node->add,
		    (unsigned long long)node->chg, (unsigned long long)node->del);
	// Must stay last: the release may free the node, which the log line above still reads.
	rts_ifstate_try_release(record);
}

static bool
pending(const rts_ifstate_substruct *node)
{
	return (node->add | node->chg | node->del) != 0;
}

static void
finish(rts_ifstate_substruct_list *l, rts_ifstate_substruct *node, int forced)
{
	if (rts_ifs_dump_in_progress)
		kern_log(LOG_DEBUG, "IFS_SUBS_REL:ifss=%p,next=%p,prev=%p\n", node,
		    node->list.tqe_next, node->list.tqe_prev);
	// The node leaves the list before its completion runs, and is freed after it, so a completion
	// must not free the node itself.
	unlink_node(l, node);
	if (node->rts_subs_op_done != nullptr)
		node->rts_subs_op_done(node, node->present ? IFS_OP_ADD : IFS_OP_DEL, forced);
	free(node, M_IFSTATE);
}

int
rts_ifstate_substruct_update(rts_ifstate *record, rts_ifstate_client *client, int subtype,
    rts_subs_update_t update, void *arg)
{
	rts_ifstate_substruct_list *l = rts_ifstate_substructs(record);
	if (l == nullptr)
		return 0;
	uint64_t bit = rts_ifs_bit(client);
	rts_ifstate_substruct *next;
	for (rts_ifstate_substruct *n = l->tqh_first; n != nullptr; n = next) {
		next = l->next(n);
		if (n->subtype != subtype)
			continue;
		// One operation is delivered per node, deletion before add before change. For bit 0x2 with
		// add 0x6 and chg 0x2 the client gets a single add, leaving add 0x4 and chg 0.
		int op = (n->del & bit) ? IFS_OP_DEL : (n->add & bit) ? IFS_OP_ADD :
		    (n->chg & bit) ? IFS_OP_CHG : 0;
		if (op == 0)
			continue;
		// On an error this node keeps its bits and is offered again by the next call, while nodes
		// already handed over stay cleared.
		if (int error = update(arg, n, op); error != 0)
			return error;
		// A gone member every client was handed stays until the record's
		// release: its completion frees what the engines knew it by, so it
		// runs only once they have acknowledged.
		n->add &= ~bit;
		n->chg &= ~bit;
		n->del &= ~bit;
	}
	return 0;
}

// Visits the nodes of one subtype whatever is pending on them, and returns the first error even
// when the walk goes on past it.
int
rts_ifstate_substruct_list_walk(rts_ifstate *record, rts_ifstate_client *, int subtype,
    rts_subs_walk_t fn, void *arg, int stop_on_error)
{
	rts_ifstate_substruct_list *l = rts_ifstate_substructs(record);
	if (l == nullptr)
		return 0;
	int first_error = 0;
	rts_ifstate_substruct *next;
	for (rts_ifstate_substruct *n = l->tqh_first; n != nullptr; n = next) {
		next = l->next(n);
		if (n->subtype != subtype)
			continue;
		int error = fn(record, n, arg);
		if (error != 0 && first_error == 0)
			first_error = error;
		if (error != 0 && stop_on_error)
			break;
	}
	return first_error;
}

// Moves a node with its masks unchanged, so clients still owed an operation get it through the new
// record.
int
rts_ifstate_substruct_replace_parent(rts_ifstate *from, rts_ifstate *to,
    rts_ifstate_substruct *node)
{
	rts_ifstate_substruct_list *lf = rts_ifstate_substructs(from);
	rts_ifstate_substruct_list *lt = rts_ifstate_substructs(to);
	if (lf == nullptr || lt == nullptr)
		return -1;
	if (linked(node))
		unlink_node(lf, node);
	lt->insert_tail(node);
	return 0;
}

void
rts_ifstate_substruct_release(rts_ifstate *record, int forced)
{
	rts_ifstate_substruct_list *l = rts_ifstate_substructs(record);
	if (l == nullptr)
		return;
	rts_ifstate_substruct *next;
	for (rts_ifstate_substruct *n = l->tqh_first; n != nullptr; n = next) {
		next = l->next(n);
		if (!forced && n->present && !n->free_on_release) {
			if (n->rts_subs_op_done != nullptr)
				n->rts_subs_op_done(n, IFS_OP_ADD, forced);
			continue;
		}
		// A gone member some client has still to see stays while the
		// record lives.
		if (!forced && !n->present && pending(n))
			continue;
		finish(l, n, forced);
	}
}

} // namespace kernel

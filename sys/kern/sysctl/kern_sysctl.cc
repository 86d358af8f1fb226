// The sysctl tree: registration, lookup, dispatch and the kernel-side
// requests.
//
// Locking: every lookup and handler call runs with sysctllock held
// exclusive; the tree itself is changed only from start-up, module load and
// driver attach paths, which have their own serialisation.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

::kernel::sysctl_oid_list sysctl__children;

namespace kernel {

MALLOC_DEFINE(M_SYSCTL, "sysctl", "sysctl internal magic");
MALLOC_DEFINE(M_SYSCTLOID, "sysctloid", "sysctl dynamic oids");
MALLOC_DEFINE(M_SYSCTLTMP, "sysctltmp", "sysctl temp output buffer");

// Only ever counts up, so an automatic number is not reused after its node is removed.
static int next_auto_oid = OID_AUTO_START;
// Usable only after sysctl_register_all has initialised it.
sx sysctllock;

sysctl_oid *
sysctl_find_oidname(const char *name, sysctl_oid_list *list)
{
	for (sysctl_oid *oidp = list->slh_first; oidp; oidp = oidp->oid_link)
		if (strcmp(oidp->oid_name, name) == 0)
			return oidp;
	return nullptr;
}

namespace {

// Searches depth first for list by address alone, without reading through it. Nodes with a handler
// are skipped, because their oid_arg1 need not be a child list. The depth limit of CTL_MAXNAME
// bounds the recursion.
bool
list_below(const sysctl_oid_list *top, const sysctl_oid_list *list, int depth)
{
	for (const sysctl_oid *oidp = top->slh_first; oidp; oidp = oidp->oid_link) {
		if ((oidp->oid_kind & CTLTYPE) != CTLTYPE_NODE || oidp->oid_handler != nullptr ||
		    oidp->oid_arg1 == nullptr)
			continue;
		auto *children = static_cast<const sysctl_oid_list *>(oidp->oid_arg1);
		if (children == list || (depth < CTL_MAXNAME && list_below(children, list, depth + 1)))
			return true;
	}
	return false;
}

} // namespace

bool
sysctl_list_registered(const sysctl_oid_list *list)
{
	return list == &sysctl__children || list_below(&sysctl__children, list, 1);
}

void
sysctl_register_oid(sysctl_oid *oidp)
{
	sysctl_oid_list *parent = oidp->oid_parent;

	// Names are unique within a list. A second registration of a node only adds a reference to the
	// one already there, and oidp stays unlinked; a clash with a leaf is reported and dropped.
	sysctl_oid *p = sysctl_find_oidname(oidp->oid_name, parent);
	if (p != nullptr) {
		if ((p->oid_kind & CTLTYPE) == CTLTYPE_NODE)
			p->oid_refcnt++;
		else
			printf("can't re-use a leaf (%s)!\n", p->oid_name);
		return;
	}
	if (oidp->oid_number == OID_AUTO) {
		// The last number handed out is 0x7ffffffe; stopping here keeps the counter from
		// overflowing.
		if (next_auto_oid == 0x7fffffff)
			panic("out of oids");
		oidp->oid_number = next_auto_oid++;
	}
	if (oidp->oid_refcnt == 0)
		oidp->oid_refcnt = 1;

	// After every node with a number less than or equal to ours.
	sysctl_oid **pp = &parent->slh_first;
	// With siblings 1, 3, 3, 7, a new 3 goes just before the 7, so equal numbers keep their order
	// of registration.
	while (*pp != nullptr && (*pp)->oid_number <= oidp->oid_number)
		pp = &(*pp)->oid_link;
	oidp->oid_link = *pp;
	*pp = oidp;
}

static int
unlink_oid(sysctl_oid *oidp)
{
	// OID_AUTO here means that no number was assigned, so the node was never linked.
	if (oidp->oid_number == OID_AUTO)
		return EINVAL;
	for (sysctl_oid **pp = &oidp->oid_parent->slh_first; *pp; pp = &(*pp)->oid_link) {
		if (*pp == oidp) {
			*pp = oidp->oid_link;
			oidp->oid_link = nullptr;
			return 0;
		}
	}
	return ENOENT;
}

void
sysctl_unregister_oid(sysctl_oid *oidp)
{
	if (unlink_oid(oidp) != 0)
		printf("%s: failed to unregister sysctl\n", "sysctl_unregister_oid");
}

// Contexts.

int
sysctl_ctx_init(sysctl_ctx_list *c)
{
	if (c == nullptr)
		return EINVAL;
	c->first = c->last = nullptr;
	return 0;
}

// Puts the newest entry first, so walking from the head meets children before the parents created
// ahead of them. It takes no reference on oidp; the entry stands for one the caller already has.
sysctl_ctx_entry *
sysctl_ctx_entry_add(sysctl_ctx_list *clist, sysctl_oid *oidp)
{
	if (clist == nullptr || oidp == nullptr)
		return nullptr;
	auto *e = static_cast<sysctl_ctx_entry *>(
	    malloc(sizeof(sysctl_ctx_entry), M_SYSCTLOID, M_WAITOK));
	e->entry = oidp;
	e->prev = nullptr;
	e->next = clist->first;
	if (clist->first)
		clist->first->prev = e;
	else
		clist->last = e;
	clist->first = e;
	return e;
}

sysctl_ctx_entry *
sysctl_ctx_entry_find(sysctl_ctx_list *clist, sysctl_oid *oidp)
{
	if (clist == nullptr || oidp == nullptr)
		return nullptr;
	for (sysctl_ctx_entry *e = clist->first; e; e = e->next)
		if (e->entry == oidp)
			return e;
	return nullptr;
}

static void
ctx_unlink(sysctl_ctx_list *clist, sysctl_ctx_entry *e)
{
	if (e->prev)
		e->prev->next = e->next;
	else
		clist->first = e->next;
	if (e->next)
		e->next->prev = e->prev;
	else
		clist->last = e->prev;
}

// Stops tracking the node but leaves it in the tree, so sysctl_ctx_free will no longer remove it.
// If the node was added twice, only the newer entry goes.
int
sysctl_ctx_entry_del(sysctl_ctx_list *clist, sysctl_oid *oidp)
{
	if (clist == nullptr || oidp == nullptr)
		return EINVAL;
	sysctl_ctx_entry *e = sysctl_ctx_entry_find(clist, oidp);
	if (e == nullptr)
		return ENOENT;
	ctx_unlink(clist, e);
	free(e, M_SYSCTLOID);
	return 0;
}

int
sysctl_ctx_free(sysctl_ctx_list *clist)
{
	// Trial pass: take every node out without deleting it, so that a
	// refusal can be undone before anything is freed.
	int error = 0;
	sysctl_ctx_entry *e;
	for (e = clist->first; e; e = e->next) {
		// With del 0 nothing is freed. ENOTEMPTY here means that a node still has children which
		// this context did not add.
		error = sysctl_remove_oid(e->entry, 0, 0);
		if (error)
			break;
	}
	if (error) {
		// The entry that failed was not taken out, so restoring starts with the one before it and
		// goes back to the head.
		for (sysctl_ctx_entry *r = e->prev; r; r = r->prev)
			sysctl_register_oid(r->entry);
		return EBUSY;
	}
	// Restores everything even on success, so the real pass starts from the original counts. A
	// node entered twice goes from 2 to 1 and is then unlinked; registering it twice links it at 1
	// and raises it to 2.
	for (e = clist->last; e; e = e->prev)
		sysctl_register_oid(e->entry);
	// Uses the same newest-first order as the trial, so a refusal now means the tree is
	// inconsistent.
	while ((e = clist->first) != nullptr) {
		ctx_unlink(clist, e);
		if (sysctl_remove_oid(e->entry, 1, 0) != 0)
			panic("sysctl_remove_oid: corrupt tree, entry: %s", e->entry->oid_name);
		free(e, M_SYSCTLOID);
	}
	return 0;
}

// Dynamic nodes.

static char *
copy_string(const char *s)
{
	size_t len = strlen(s) + 1;
	auto *p = static_cast<char *>(malloc(len, M_SYSCTLOID, M_WAITOK));
	bcopy(s, p, len);
	return p;
}

// Returns the new node, or the existing one with another reference if a node of that name is
// already there. The result is null for a null parent or a name taken by a leaf. Allocations use
// M_WAITOK, so the caller must be able to sleep.
sysctl_oid *
sysctl_add_oid(sysctl_ctx_list *clist, sysctl_oid_list *parent, int number,
    const char *name, int kind, void *arg1, int arg2, sysctl_handler_t *handler,
    const char *fmt, const char *descr)
{
	if (parent == nullptr)
		return nullptr;
	sysctl_oid *oidp = sysctl_find_oidname(name, parent);
	if (oidp != nullptr) {
		if ((oidp->oid_kind & CTLTYPE) == CTLTYPE_NODE) {
			oidp->oid_refcnt++;
			if (clist != nullptr)
				sysctl_ctx_entry_add(clist, oidp);
			return oidp;
		}
		printf("can't re-use a leaf (%s)!\n", name);
		return nullptr;
	}
	oidp = static_cast<sysctl_oid *>(malloc(sizeof(*oidp), M_SYSCTLOID, M_WAITOK | M_ZERO));
	oidp->oid_parent = parent;
	oidp->oid_link = nullptr;
	oidp->oid_number = number;
	oidp->oid_refcnt = 1;
	oidp->oid_name = copy_string(name);
	oidp->oid_handler = handler;
	oidp->oid_kind = CTLFLAG_DYN | kind;
	if ((kind & CTLTYPE) == CTLTYPE_NODE) {
		// A node gets its own empty child list, and the arg1 and arg2 passed in are ignored.
		oidp->oid_arg1 = malloc(sizeof(sysctl_oid_list), M_SYSCTLOID, M_WAITOK | M_ZERO);
		oidp->oid_arg2 = 0;
	} else {
		oidp->oid_arg1 = arg1;
		oidp->oid_arg2 = arg2;
	}
	// Unlike the name and description, fmt is not copied, so it must outlive the node.
	oidp->oid_fmt = fmt;
	if (descr != nullptr)
		oidp->oid_descr = copy_string(descr);
	if (clist != nullptr)
		sysctl_ctx_entry_add(clist, oidp);
	sysctl_register_oid(oidp);
	return oidp;
}

int
sysctl_remove_oid(sysctl_oid *oidp, int del, int recurse)
{
	if (oidp == nullptr)
		return EINVAL;
	if (!(oidp->oid_kind & CTLFLAG_DYN)) {
		printf("can't remove non-dynamic nodes!\n");
		return EINVAL;
	}
	// Children matter only when the last reference goes; with more references the node stays in
	// place along with them.
	if ((oidp->oid_kind & CTLTYPE) == CTLTYPE_NODE && oidp->oid_refcnt == 1) {
		sysctl_oid_list *children = SYSCTL_CHILDREN(oidp);
		if (children->slh_first != nullptr) {
			if (!recurse)
				return ENOTEMPTY;
			for (sysctl_oid *p = children->slh_first; p;) {
				// Read the link first: the call may unlink p, which clears it, or free p.
				sysctl_oid *next = p->oid_link;
				int error = sysctl_remove_oid(p, del, recurse);
				if (error)
					return error;
				p = next;
			}
		}
		if (del)
			free(children, M_SYSCTLOID);
	}
	// Another user still holds the node, so this only gives up one reference, even with del set.
	if (oidp->oid_refcnt > 1) {
		oidp->oid_refcnt--;
		return 0;
	}
	if (oidp->oid_refcnt == 0) {
		printf("Warning: bad oid_refcnt=%u (%s)!\n", oidp->oid_refcnt, oidp->oid_name);
		return EINVAL;
	}
	sysctl_unregister_oid(oidp);
	if (del) {
		if (oidp->oid_descr)
			free(const_cast<char *>(oidp->oid_descr), M_SYSCTLOID);
		free(const_cast<char *>(oidp->oid_name), M_SYSCTLOID);
		free(oidp, M_SYSCTLOID);
	}
	return 0;
}

int
sysctl_move_oid(sysctl_oid *oid, sysctl_oid_list *parent)
{
	if (oid->oid_parent == parent)
		return 0;
	// Checked before unlinking, because sysctl_register_oid would not link a node whose name is
	// taken and it would end up in no list.
	if (sysctl_find_oidname(oid->oid_name, parent) != nullptr)
		return EEXIST;
	sysctl_unregister_oid(oid);
	oid->oid_parent = parent;
	// The old number may already be in use in the new list, so a fresh one is assigned. Children
	// come along unchanged, as their oid_parent points to the child list and not to this node.
	oid->oid_number = OID_AUTO;
	sysctl_register_oid(oid);
	return 0;
}

// Every static node, at the end of the kernel-memory phase.
void
sysctl_register_all(void *)
{
	sx_init(&sysctllock, "sysctl lock");
	// kern.securelevel becomes reachable here; its lock must exist first.
	mtx_init(&securelevel_mtx, "securelevel", nullptr, MTX_DEF);
	// The order of the set does not matter: registration needs only the parent's list, so a child
	// can go in before its parent node.
	sysctl_oid **oidp;
	SET_FOREACH(oidp, sysctl_set)
		sysctl_register_oid(*oidp);
}
SYSINIT(sysctl, SI_SUB_KMEM, SI_ORDER_ANY, sysctl_register_all, nullptr);

} // namespace kernel

// Multicast next hops behind interfaces whose membership changes: the
// records each such interface keeps, the replacement of every next hop on
// a change, and the changes a replicated engine holds in flight until it
// becomes master.

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/rnh/rnh_mnh.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Keeps a list of multicast next hops per interface and drives their replacement when the
// interface's membership changes. mnh_report_membership_change starts it: a master runs mnh_change
// over the list and marks the interface pending, while a state replica only queues the list head
// on mnh_flight_list. mnh_attach adds, swaps or drops records and, on a master, clears the pending
// flag once nothing in the list is still changing. At switchover mnh_in_flight drains the queue
// and reports the held changes again.
mnh_flight *mnh_flight_list;

namespace {

// Any one of these bits means a replacement is unfinished. MNH_FLAGS_AWAIT_ACKS is left out, so
// that bit alone does not hold up the clearing of the pending flag.
constexpr uint8_t MNH_CHANGE_BITS =
    MNH_FLAGS_CHANGE_AGAIN | MNH_FLAGS_CHANGING | MNH_FLAGS_INDIRECT_PENDING;

bool
mnh_member_backup()
{
	return vlx_cap_p->is_state_replica;
}

// Null counts as not changing, so a next hop's partner can be passed without a test.
bool
mnh_changing(const mnh *m)
{
	return m != nullptr && (m->mnh_flags & MNH_CHANGE_BITS);
}

mnh_flight *
mnh_flight_find(const mnh_member_head *head)
{
	for (mnh_flight *f = mnh_flight_list; f != nullptr; f = f->mf_next)
		if (f->mf_head == head)
			return f;
	return nullptr;
}

// mf_prevp is the address of the pointer that leads here, the list head or the previous mf_next,
// so the first record needs no case of its own. The record is freed, so a caller must take what it
// needs from it first.
void
mnh_flight_remove(mnh_flight *f)
{
	*f->mf_prevp = f->mf_next;
	if (f->mf_next != nullptr)
		f->mf_next->mf_prevp = f->mf_prevp;
	free(f, M_DEVBUF);
}

void
mnh_member_unlink(mnh_member *r)
{
	*r->mm_prevp = r->mm_next;
	if (r->mm_next != nullptr)
		r->mm_next->mm_prevp = r->mm_prevp;
	free(r, M_DEVBUF);
}

// Works only on the transition: ifl_change runs once when the flag goes from set to clear, and
// repeated calls do nothing.
void
mnh_pending_clear(ifl *l)
{
	if (l == nullptr || !(l->ifl_flags & IFL_MNH_CHANGE_PENDING))
		return;
	l->ifl_flags &= ~IFL_MNH_CHANGE_PENDING;
	ifl_change(l, 0);
}

} // namespace

void
mnh_init(mnh_member_head *head)
{
	head->mmh_first = nullptr;
	head->mmh_owner = nullptr;
}

// The partner is tested too, since either half of a replacement pair can carry the change bits.
bool
mnh_still_pending(const mnh_member_head *head)
{
	for (const mnh_member *r = head->mmh_first; r != nullptr; r = r->mm_next)
		if (mnh_changing(r->mm_mnh) || mnh_changing(r->mm_mnh->mnh_partner))
			return true;
	return false;
}

// The two pointers choose the action: nw alone adds a record, both swap nw into old's record, and
// old alone removes that record. ENOENT means old is not in the list, and on any error the list is
// unchanged.
int
mnh_attach(mnh_member_head *head, ifl *owner, mnh *nw, mnh *old)
{
	if (old == nullptr) {
		if (nw == nullptr)
			return EINVAL;
		auto *r = static_cast<mnh_member *>(malloc(sizeof(mnh_member), M_DEVBUF,
		    M_NOWAIT | M_ZERO));
		if (r == nullptr)
			return ENOMEM;
		r->mm_mnh = nw;
		r->mm_next = head->mmh_first;
		r->mm_prevp = &head->mmh_first;
		if (r->mm_next != nullptr)
			r->mm_next->mm_prevp = &r->mm_next;
		head->mmh_first = r;
		head->mmh_owner = owner;
		return 0;
	}
	mnh_member *r = head->mmh_first;
	while (r != nullptr && r->mm_mnh != old)
		r = r->mm_next;
	if (r == nullptr)
		return ENOENT;
	// The swap reuses the record, so its place in the list and the links of its neighbours stay
	// valid.
	if (nw != nullptr)
		r->mm_mnh = nw;
	else
		mnh_member_unlink(r);
	// This edit may have taken out the last next hop that was changing. A replica leaves the flag
	// alone here; there it is cleared by the report that ends the change or at switchover.
	if (!mnh_member_backup() && !mnh_still_pending(head))
		mnh_pending_clear(head->mmh_owner);
	return 0;
}

void
mnh_report_membership_change(ifl *l, mnh_member_head *head, bool begin)
{
	// A change behind a bridging unit is the IRB unit's.
	ifl *irb = nullptr;
	if (irb_get_irb_ifl_from_l2_ifl(l, &irb) == 0) {
		if (mnh_member_head *h = irb_get_mnh_head(irb)) {
			l = irb;
			head = h;
		}
	}
	if (l == nullptr || head == nullptr)
		return;
	if (mnh_member_backup()) {
		// A list head has at most one flight record: a second begin finds the first and only sets
		// the flag again.
		mnh_flight *f = mnh_flight_find(head);
		if (begin) {
			l->ifl_flags |= IFL_MNH_CHANGE_PENDING;
			if (f != nullptr)
				return;
			f = static_cast<mnh_flight *>(malloc(sizeof(mnh_flight), M_DEVBUF,
			    M_NOWAIT | M_ZERO));
			if (f == nullptr)
				return;	// the next switchover reports it from the flag
			f->mf_head = head;
			f->mf_next = mnh_flight_list;
			f->mf_prevp = &mnh_flight_list;
			if (f->mf_next != nullptr)
				f->mf_next->mf_prevp = &f->mf_next;
			mnh_flight_list = f;
			mnh_stats.in_flight++;
		} else {
			l->ifl_flags &= ~IFL_MNH_CHANGE_PENDING;
			if (f != nullptr) {
				mnh_flight_remove(f);
				mnh_stats.in_flight++;
			}
		}
		return;
	}
	head->mmh_owner = l;
	bool any = false;
	for (mnh_member *r = head->mmh_first; r != nullptr;) {
		mnh_member *next = r->mm_next;	// a change may edit the list
		if (r->mm_mnh->base.rnh_iff != nullptr) {
			mnh_change(r->mm_mnh->base.rnh_index);
			any = true;
		}
		r = next;
	}
	// With no next hop to change the flag stays as it was, because no replacement was started that
	// could later clear it.
	if (any) {
		l->ifl_flags |= IFL_MNH_CHANGE_PENDING;
		ifl_change(l, 0);
	}
}

void
mnh_in_flight()
{
	while (mnh_flight *f = mnh_flight_list) {
		mnh_member_head *head = f->mf_head;
		for (mnh_member *r = head->mmh_first; r != nullptr; r = r->mm_next) {
			mnh *m = r->mm_mnh;
			m->mnh_flags &= uint8_t(~(MNH_FLAGS_CHANGE_AGAIN | MNH_FLAGS_CHANGING |
			    MNH_FLAGS_AWAIT_ACKS));
			mnh_garbage_collect(m);
			if (mnh *p = m->mnh_partner) {
				p->mnh_flags &= uint8_t(~(MNH_CHANGE_BITS | MNH_FLAGS_AWAIT_ACKS));
				// An unreferenced partner is let go. Both links are cut before the release so that
				// neither next hop still points at the other.
				if (p->base.rnh_refcnt == 0) {
					m->mnh_partner = nullptr;
					p->mnh_partner = nullptr;
					mnh_release_if_unused(p);
				}
			}
		}
		// The record goes before the report below, which may edit the list; head was saved above
		// because f is freed here.
		mnh_flight_remove(f);
		mnh_stats.in_flight++;
		// Now as master: the change is made here.
		if (head->mmh_owner != nullptr) {
			// Cleared first because the report sets the flag again only if it finds a next hop to
			// change.
			head->mmh_owner->ifl_flags &= ~IFL_MNH_CHANGE_PENDING;
			mnh_report_membership_change(head->mmh_owner, head, true);
		}
	}
}

void
mnh_handle_in_flight()
{
	mnh_in_flight();
}

// Frees the membership records, not the next hops they name. The flight record must go as well,
// since it holds the address of head and mnh_in_flight would follow it.
void
mnh_ifl_cleanup(mnh_member_head *head)
{
	while (head->mmh_first != nullptr)
		mnh_member_unlink(head->mmh_first);
	if (mnh_flight *f = mnh_flight_find(head))
		mnh_flight_remove(f);
}

// ----- test controls: write a value; reads do nothing

namespace {

// Returns 0 with the written value, a positive error number, or -1 for a plain read, which the
// handlers turn into success without acting.
int
mnh_test_value(sysctl_oid *oidp, sysctl_req *req, uint32_t *out)
{
	int v = 0;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error != 0 ? error : -1;
	*out = uint32_t(v);
	return 0;
}

// The type is checked before the cast, so an index of another kind of next hop gives null.
mnh *
mnh_test_lookup(uint32_t index)
{
	rnh *nh = rnh_lookup(index);
	return nh != nullptr && nh->rnh_type == RNH_MULTIRT ? reinterpret_cast<mnh *>(nh)
	    : nullptr;
}

int
sysctl_mnh_change_ack(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	uint32_t index;
	int error = mnh_test_value(oidp, req, &index);
	if (error != 0)
		return error < 0 ? 0 : error;
	mnh *m = mnh_test_lookup(index);
	if (m == nullptr || m->mnh_partner == nullptr)
		return ENOENT;
	mnh_change_ack(m);
	return 0;
}

int
sysctl_mnh_indirect_ack(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	uint32_t index;
	int error = mnh_test_value(oidp, req, &index);
	if (error != 0)
		return error < 0 ? 0 : error;
	mnh *m = mnh_test_lookup(index);
	if (m == nullptr)
		return ENOENT;
	mnh *old = m->mnh_partner;
	// Only a pair linked both ways is taken apart; a one-sided link is left as it is.
	if (old != nullptr && old->mnh_partner == m) {
		if (m->mnh_indirect != nullptr) {
			// The partner's unreference was already deferred by the switch.
			rnh_change(m->mnh_indirect);
		} else {
			m->mnh_partner = nullptr;
			old->mnh_partner = nullptr;
			mnh_release_if_unused(old);
		}
	}
	mnh_indirect_ack(m);
	return 0;
}

int
sysctl_mnh_member_change(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	uint32_t index;
	int error = mnh_test_value(oidp, req, &index);
	if (error != 0)
		return error < 0 ? 0 : error;
	return ifl_by_index(index) != nullptr ? 0 : ENOENT;
}

// The written number is not used: any successful write applies the held changes.
int
sysctl_mnh_in_flight(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	uint32_t v;
	int error = mnh_test_value(oidp, req, &v);
	if (error != 0)
		return error < 0 ? 0 : error;
	mnh_in_flight();
	return 0;
}

} // namespace

SYSCTL_NODE(_debug, OID_AUTO, net, CTLFLAG_RW, nullptr, "Network stack test controls");
SYSCTL_PROC(_debug_net, OID_AUTO, mnh_change_ack, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_mnh_change_ack, "I", "Test - Generate a multicast change ack");
SYSCTL_PROC(_debug_net, OID_AUTO, mnh_indirect_ack, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_mnh_indirect_ack, "I", "Test - Generate a multicast indirect ack");
SYSCTL_PROC(_debug_net, OID_AUTO, mnh_member_change, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_mnh_member_change, "I", "Test - membership change");
SYSCTL_PROC(_debug_net, OID_AUTO, mnh_in_flight, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_mnh_in_flight, "I", "Test - Apply the membership changes held in flight");

} // namespace kernel

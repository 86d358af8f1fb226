// Unnumbered families: the donor tables, the donors' local host routes and
// the forwarding of donor address changes to the borrowers.

#include "net/if_unnum.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/socket.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Tracks which IPv4 families borrow their address from a donor interface. Each address family has
// a table of donor entries keyed by the donor's ifl index, and each entry holds a table of
// borrowers keyed by theirs. The first attach creates the entry and adds local host routes for the
// donor's addresses; the last detach removes both. Donor address changes go to every borrower's
// callback first and then to the donor's own route. iff_unnum_init must run before any attach,
// since it creates the tables.
MALLOC_DEFINE(M_IFUNNUM, "ifunnum", "unnumbered interface donors");

// Slot 0 is for AF_INET and slot 1 for any other family; donor_table_of makes the choice.
itable32 *iff_donor_table[2];
int iff_unnum_dump_inet, iff_unnum_dump_inet6;

namespace {

constexpr uint8_t RT_IFROUTE = 9, RT_IFLOCAL = 12;
constexpr uint8_t RT_SEL_IF = 0xc9;	// route types 12 and 9
constexpr uint16_t IFA_LOCAL_ROUTE_FLAG = 0x4;

itable32 *
donor_table_of(const iff *f)
{
	return iff_donor_table[f->iff_af == AF_INET ? 0 : 1];
}

// A null result means the family is not a donor at present; attach relies on this to tell a first
// borrower from a later one.
iff_donor *
donor_entry(const iff *donor)
{
	if (donor == nullptr || donor->iff_ifl == nullptr)
		return nullptr;
	itable32 *t = donor_table_of(donor);
	return t ? static_cast<iff_donor *>(itable32_lookup(t, donor->iff_ifl->ifl_index)) : nullptr;
}

// The donor family a borrower names: the same family at its donor ifl index.
iff *
borrower_donor(const iff *b)
{
	if (b == nullptr || b->iff_af != AF_INET || b->iff_borrow == nullptr)
		return nullptr;
	iff *d = iff_by_index(b->iff_borrow->ub_donor, AF_INET);
	return d != nullptr && d->iff_af == b->iff_af ? d : nullptr;
}

rtb *
donor_rtb(const iff *donor)
{
	return rt_table_find(donor->iff_af, donor->iff_rtbindex);
}

// Must run before donor_entry_release, because the route delete needs both the donor flag and the
// entry to find its way.
void
donor_routes_delete(iff *donor)
{
	for (ifa *a = donor->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_local_nh != nullptr)
			(void)iff_unnum_donor_local_dest_rt_delete(donor, a);
}

// Expects the borrower table to be empty. The ifl index is the key, so the donor must still have
// its ifl here.
void
donor_entry_release(iff *donor, iff_donor *e)
{
	itable32_remove(donor_table_of(donor), donor->iff_ifl->ifl_index);
	(void)itable32_destroy(e->id_borrowers);
	free(e, M_IFUNNUM);
	donor->iff_unnum_flags &= uint8_t(~IFF_UNNUM_DONOR);
}

} // namespace

void
iff_unnum_init(uint32_t limit)
{
	for (auto &t : iff_donor_table) {
		t = itable32_create(0, 0);
		if (t == nullptr)
			panic("Could not create iftable");
	}
	iff_unnum_platform_init(limit);
}

void
iff_unnum_platform_init(uint32_t limit)
{
	for (auto *t : iff_donor_table)
		if (t != nullptr)
			itable32_set_maxindex(t, limit);
}

// Looks up a full 32-bit host address, so callers turn away families other than IPv4 first.
rt *
ip_rtfind(rtb *t, const uint8_t *addr, uint32_t iflidx)
{
	return t->rtb_ops->rn_find(t, 32, addr, RT_SEL_IF, iflidx, 0, 0);
}

// Does nothing for a family that is not a donor. A local route already present for this address
// and unit counts as success, so adding twice leaves one route.
int
iff_unnum_donor_local_dest_rt_add(iff *donor, ifa *a)
{
	if (!(donor->iff_unnum_flags & IFF_UNNUM_DONOR))
		return 0;
	if (donor->iff_af != AF_INET)
		return EINVAL;
	iff_donor *e = donor_entry(donor);
	rtb *t = donor_rtb(donor);
	if (e == nullptr || t == nullptr)
		return ENOENT;
	uint32_t ifidx = donor->iff_ifl->ifl_index;
	rt *r = ip_rtfind(t, a->ifa_addr, ifidx);
	if (r != nullptr && r->rt_ifindex == ifidx && r->rt_nh != nullptr &&
	    r->rt_nh->rnh_type == RNH_LOCAL)
		return 0;
	// An address with flag 0x4 set gets route type 12, any other gets type 9. The lookup's
	// selector covers both, so a delete need not know which was used.
	uint8_t type = (a->ifa_flags & IFA_LOCAL_ROUTE_FLAG) ? RT_IFLOCAL : RT_IFROUTE;
	if (rt_add(t, 32, a->ifa_addr, 0, type, ifidx, 0, a->ifa_local_nh, nullptr) == nullptr)
		return ENOMEM;
	// Stays set for the life of the entry; the delete returns early with success while it is zero.
	e->id_local_routes = 1;
	return 0;
}

int
iff_unnum_donor_local_dest_rt_delete(iff *donor, ifa *a)
{
	if (!(donor->iff_unnum_flags & IFF_UNNUM_DONOR))
		return 0;
	iff_donor *e = donor_entry(donor);
	if (e != nullptr && !e->id_local_routes)
		return 0;
	if (donor->iff_af != AF_INET)
		return EINVAL;
	rtb *t = donor_rtb(donor);
	if (e == nullptr || t == nullptr)
		return ENOENT;
	rt *r = ip_rtfind(t, a->ifa_addr, donor->iff_ifl->ifl_index);
	// Only a route with a local next hop is removed; another kind of route found for the same
	// address is left alone and reported as ENOENT.
	if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_LOCAL)
		return ENOENT;
	rt_delete(t, r);
	return 0;
}

int
iff_unnum_attach(iff *b, iff_unnum_cb callback)
{
	if (b == nullptr || b->iff_af != AF_INET || b->iff_ifl == nullptr)
		return EINVAL;
	iff *donor = borrower_donor(b);
	if (donor == nullptr || donor->iff_ifl == nullptr)
		return EINVAL;
	itable32 *table = donor_table_of(donor);
	uint32_t didx = donor->iff_ifl->ifl_index;
	iff_donor *e = donor_entry(donor);
	// Only the call that created the entry may tear it down. On a later borrower's failure the
	// entry still serves the others, so the undo path then just returns the error.
	bool fresh = e == nullptr;
	// Marks where the undo stops. With addresses A, B, C and a failure at C it points to C, so A
	// and B lose their routes. If A itself fails it is still null and the undo walks the whole
	// list, but id_local_routes is zero then and each delete returns at once.
	ifa *routed_until = nullptr;	// addresses before it got a route here
	int error = 0;
	if (fresh) {
		e = static_cast<iff_donor *>(malloc(sizeof(*e), M_IFUNNUM, M_NOWAIT | M_ZERO));
		if (e == nullptr)
			return ENOMEM;
		e->id_borrowers = itable32_create(0, 0);
		if (e->id_borrowers == nullptr) {
			free(e, M_IFUNNUM);
			return ENOMEM;
		}
		if ((error = itable32_insert(table, e, didx)) != 0) {
			(void)itable32_destroy(e->id_borrowers);
			free(e, M_IFUNNUM);
			return error;
		}
		// The entry and this flag must both be in place before the loop below, since the route add
		// checks the flag and looks the entry up again.
		donor->iff_unnum_flags |= IFF_UNNUM_DONOR;
		ifa *a = donor->iff_addrs;
		for (; a != nullptr && error == 0; a = a->ifa_next) {
			// Each donor address needs a local next hop for its route; one without it fails the
			// whole attach.
			if (a->ifa_local_nh == nullptr)
				error = ENOENT;
			else
				error = iff_unnum_donor_local_dest_rt_add(donor, a);
			if (error == 0)
				routed_until = a->ifa_next;
		}
		if (error != 0)
			goto undo_routes;
	}
	if ((error = itable32_insert(e->id_borrowers, b, b->iff_ifl->ifl_index)) != 0)
		goto undo_routes;
	// Moves in step with the borrower table, as detach frees the entry when the count reaches
	// zero.
	e->id_count++;
	b->iff_borrow->ub_nhtable = itable32_create(0, 0);
	if (b->iff_borrow->ub_nhtable == nullptr) {
		error = ENOMEM;
		// Taken out before the undo, so that a fresh entry is released with no borrower in it.
		itable32_remove(e->id_borrowers, b->iff_ifl->ifl_index);
		e->id_count--;
		goto undo_routes;
	}
	itable32_set_maxindex(b->iff_borrow->ub_nhtable, NHID_DEFAULT_MAXIDX);
	// Set last, once nothing can fail; iff_unnum_donor_ifa_op skips borrowers whose callback is
	// null.
	b->iff_borrow->ub_callback = callback;
	return 0;

undo_routes:
	if (fresh) {
		for (ifa *a = donor->iff_addrs; a != nullptr && a != routed_until; a = a->ifa_next)
			(void)iff_unnum_donor_local_dest_rt_delete(donor, a);
		donor_entry_release(donor, e);
	}
	return error;
}

int
iff_unnum_detach(iff *b)
{
	iff *donor = borrower_donor(b);
	if (donor == nullptr || b->iff_ifl == nullptr ||
	    !(donor->iff_unnum_flags & IFF_UNNUM_DONOR))
		return EINVAL;
	iff_donor *e = donor_entry(donor);
	// The slot must hold this very family. A repeated detach stops here while other borrowers
	// remain, so id_count is not lowered twice for one borrower.
	if (e == nullptr || itable32_lookup(e->id_borrowers, b->iff_ifl->ifl_index) != b)
		return ENOENT;
	itable32_remove(e->id_borrowers, b->iff_ifl->ifl_index);
	b->iff_borrow->ub_callback = nullptr;
	if (--e->id_count == 0) {
		donor_routes_delete(donor);
		donor_entry_release(donor, e);
	}
	return 0;
}

// Ops 1 and 3 add and delete the donor's local route once the callbacks have run; op 2 reaches the
// callbacks only. The first callback error ends the walk and is returned, with the donor's route
// untouched.
int
iff_unnum_donor_ifa_op(int op, iff *donor, ifa *a)
{
	if (op < 1 || op > 3)
		return EOPNOTSUPP;
	iff_donor *e = donor_entry(donor);
	if (e == nullptr || e->id_borrowers == nullptr)
		return ENOENT;
	uint32_t i;
	const uint32_t *after = nullptr;
	// The walk starts from a null position and then continues after the index last returned in i.
	for (void *v; (v = itable32_getnext(e->id_borrowers, after, &i, ITABLE_WALK_ALL)) != nullptr;
	    after = &i) {
		auto *b = static_cast<iff *>(v);
		if (b->iff_borrow == nullptr || b->iff_borrow->ub_callback == nullptr)
			continue;
		if (int error = b->iff_borrow->ub_callback(op, a, donor, b))
			return error;
	}
	if (op == 1)
		return iff_unnum_donor_local_dest_rt_add(donor, a);
	if (op == 3)
		return iff_unnum_donor_local_dest_rt_delete(donor, a);
	return 0;
}

int
iff_unnum_donor_ifa_detach(iff *donor)
{
	iff_donor *e = donor_entry(donor);
	if (e == nullptr)
		return ENOENT;
	uint32_t i;
	const uint32_t *after = nullptr;
	for (void *v; (v = itable32_getnext(e->id_borrowers, after, &i, ITABLE_WALK_ALL)) != nullptr;
	    after = &i) {
		auto *b = static_cast<iff *>(v);
		kern_log(LOG_DEBUG, "%s.%u ", b->iff_ifl->ifl_ifd->ifd_name, b->iff_ifl->ifl_unit);
	}
	return 0;
}

void
iff_unnum_dump_nhs(iff *b)
{
	if (b == nullptr || b->iff_borrow == nullptr || b->iff_borrow->ub_nhtable == nullptr)
		return;
	uint32_t i;
	const uint32_t *after = nullptr;
	for (void *v; (v = itable32_getnext(b->iff_borrow->ub_nhtable, after, &i,
	    ITABLE_WALK_ALL)) != nullptr; after = &i) {
		auto *nh = static_cast<rnh *>(v);
		// Logs 0 when any link from the next hop to its address's unit is null.
		uint32_t from = nh->rnh_ifa != nullptr && nh->rnh_ifa->ifa_iff != nullptr &&
		    nh->rnh_ifa->ifa_iff->iff_ifl != nullptr ? nh->rnh_ifa->ifa_iff->iff_ifl->ifl_index
		    : 0;
		kern_log(LOG_DEBUG, "%s(): got rnh idx %u, borrowing ifa on intf %u\n",
		    "iff_unnum_dump_nhs", nh->rnh_index, from);
	}
}

void
iff_unnum_dump_borrowers(iff_donor *e)
{
	uint32_t i;
	const uint32_t *after = nullptr;
	for (void *v; (v = itable32_getnext(e->id_borrowers, after, &i, ITABLE_WALK_ALL)) != nullptr;
	    after = &i) {
		auto *b = static_cast<iff *>(v);
		kern_log(LOG_DEBUG, "%s.%u ", b->iff_ifl->ifl_ifd->ifd_name, b->iff_ifl->ifl_unit);
	}
	kern_log(LOG_DEBUG, "\n");
}

void
iff_unnum_dump_donor(itable32 *table, uint32_t donor)
{
	auto *e = static_cast<iff_donor *>(itable32_lookup(table, donor));
	if (e == nullptr)
		return;
	kern_log(LOG_DEBUG, "Donor index %d, count %d\n", int(donor), int(e->id_count));
	iff_unnum_dump_borrowers(e);
}

void
iff_unnum_dump_table(itable32 *table)
{
	uint32_t i;
	const uint32_t *after = nullptr;
	for (void *v; (v = itable32_getnext(table, after, &i, ITABLE_WALK_ALL)) != nullptr;
	    after = &i)
		iff_unnum_dump_donor(table, i);
}

// A read gives 0 and dumps nothing. Writing 0 dumps every donor in the table, while writing 5
// dumps only the donor with ifl index 5, or nothing if there is none.
static int
iff_sctl_dump(sysctl_req *req, sysctl_oid *oidp, itable32 *table)
{
	int v = 0;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr || table == nullptr)
		return error;
	if (v == 0)
		iff_unnum_dump_table(table);
	else
		iff_unnum_dump_donor(table, uint32_t(v));
	return 0;
}

static int
iff_sctl_dump_inet_table(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return iff_sctl_dump(req, oidp, iff_donor_table[0]);
}

static int
iff_sctl_dump_inet6_table(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return iff_sctl_dump(req, oidp, iff_donor_table[1]);
}

SYSCTL_DECL(_net_inet);
// The inet6 node has to be defined before the dump entry placed under it.
SYSCTL_NODE(_net, PF_INET6, inet6, CTLFLAG_RW, nullptr, "Internet6 Family");
SYSCTL_PROC(_net_inet, OID_AUTO, dump_unnum_table, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    iff_sctl_dump_inet_table, "I", "dump the unnumbered donor table");
SYSCTL_PROC(_net_inet6, OID_AUTO, dump_unnum_table, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    iff_sctl_dump_inet6_table, "I", "dump the unnumbered donor table");

} // namespace kernel

// Service next hops: traffic steered to a service through 1 to 16
// interfaces, found by the service's kind, flags, family and name. One
// member is the forwarding next hop itself; several go through a unicast
// list of them. The services families read the cookie back.

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// A request is checked and looked up in one shared patricia tree; an add then collects its
// members, joins several into a unicast list and enters the finished service in the tree. The
// service holds references on what it forwards through, and its free function gives them back.
// Deletion takes the service out of the tree at once, so its key can be used again while other
// holders still send through the old one. The tree is set up on first use, and the walks that may
// run earlier test the flag first.
static patroot rnh_service_root;
static bool rnh_service_root_initialized;
static_assert(offsetof(rnh_service, sv_key) == offsetof(rnh_service, sv_node) + sizeof(patnode),
    "the key follows the tree node");

static void
rnh_service_root_init()
{
	if (!rnh_service_root_initialized) {
		(void)patricia_root_init(&rnh_service_root, false, sizeof(rnh_service_key), 0);
		rnh_service_root_initialized = true;
	}
}

rnh_service *
rnh_patnode_to_service(patnode *n)
{
	return n == nullptr ? nullptr : reinterpret_cast<rnh_service *>(
	    reinterpret_cast<char *>(n) - offsetof(rnh_service, sv_node));
}

static rnh_service_key
service_key(const char *name, uint8_t kind, uint8_t flags, uint8_t af)
{
	// Zeroed first because the tree compares the key as raw bytes; a null name then matches as all
	// zeros. The name is copied at full field width, so the source must be that long, and bytes
	// after a terminator count in the match.
	rnh_service_key k{};
	k.sk_kind = kind;
	k.sk_flags = flags;
	k.sk_af = af;
	if (name != nullptr)
		memcpy(k.sk_name, name, sizeof(k.sk_name));
	return k;
}

rnh *
rnh_service_find(const char *name, uint8_t kind, uint8_t flags, uint8_t af)
{
	rnh_service_root_init();
	rnh_service_key k = service_key(name, kind, flags, af);
	rnh_service *s = rnh_patnode_to_service(patricia_get(&rnh_service_root, sizeof(k), &k));
	return s != nullptr ? &s->base : nullptr;
}

static void
service_tree_remove(rnh_service *s, const char *who)
{
	if (!rnh_service_root_initialized)
		panic("%s(): no tree", who);
	if (!patricia_delete(&rnh_service_root, &s->sv_node))
		panic("%s(): not in tree", who);
}

static int
service_delete(rnh *nh)
{
	if (nh == nullptr)
		return ENOENT;
	if (nh->rnh_type != RNH_SERVICE)
		return EINVAL;
	// A repeated delete must not touch the tree or the daemon's reference again, since the first
	// one already gave both up.
	if (nh->rnh_kflags & RNHKF_DELETE_PENDING)
		return rnh_delete_again(nh);
	// Set before the reference is dropped: rnh_service_free reads this flag to know that the tree
	// entry is already gone.
	nh->rnh_kflags |= RNHKF_DELETE_PENDING;
	service_tree_remove(reinterpret_cast<rnh_service *>(nh), "rnh_service_request");
	rnh_unref(nh);	// the daemon's
	return 0;
}

// One member: the backup's stand-in for a master's next hop, or a unicast
// next hop the member interface's family makes.
static int
service_member(rtb *t, int af, uint32_t iflidx, uint32_t nhidx, rnh **out, iff **fam)
{
	// Interface index 0 on the replica means there is no local unit to ask, so a discard next hop
	// with the given index stands in and *fam stays unset.
	if (vlx_cap_p->is_state_replica && iflidx == 0)
		return rnh_alloc_dead_nexthop(t, nhidx, out);
	ifl *l = ifl_by_index(iflidx);
	iff *f = l != nullptr ? iff_find(l, af) : nullptr;
	if (f == nullptr)
		return ENOENT;
	if (f->iff_proc == nullptr || f->iff_proc->nh_request == nullptr)
		return EOPNOTSUPP;
	*fam = f;
	return f->iff_proc->nh_request(f, 1, RNH_UNICAST, nhidx, nullptr, nullptr, out);
}

// A unicast list of the members, with the block's list index.
static int
service_list(rtb *t, int af, const rnh_service_block &b, rnh *const *members, rnh **out)
{
	uint8_t entries[RNH_SERVICE_MAX * RNHLIST_ENTRY_LEN] = {};
	for (int i = 0; i < b.sb_count; i++) {
		// Entry layout: length at byte 0, type at 2, flags at 3, interface index at 4, next-hop
		// index at 8, label from 16. Bytes 12 to 15 stay zero, as does the label of an unlabelled
		// member.
		uint8_t *e = entries + i * RNHLIST_ENTRY_LEN;
		uint16_t len = RNHLIST_ENTRY_LEN;
		uint32_t idx = members[i]->rnh_index;
		memcpy(e, &len, 2);
		e[2] = RNH_UNICAST;
		e[3] = members[i]->rnh_flags;
		memcpy(e + 4, &b.sb_iflidx[i], 4);
		memcpy(e + 8, &idx, 4);
		if (const uint8_t *tag = rnh_get_tag(members[i]))
			memcpy(e + 16, tag, RNH_TAG_BYTES);
	}
	return rnhlist_request(t, RNH_UNILIST, b.sb_count * RNHLIST_ENTRY_LEN, entries,
	    b.sb_listidx, af, out);
}

static int
service_add(rtb *t, uint16_t table, int af, const rnh_service_block &b, uint32_t index,
    rnh **result)
{
	// This bound also protects the fixed arrays of members and list entries filled below.
	if (b.sb_count == 0 || b.sb_count > RNH_SERVICE_MAX)
		return EINVAL;
	auto *s = static_cast<rnh_service *>(malloc(sizeof(rnh_service), M_RTNEXTHOP,
	    M_NOWAIT | M_ZERO));
	if (s == nullptr)
		return ENOMEM;
	// Each member is held from here on; with one member that reference
	// becomes the forwarding next hop's, with several the service's own.
	rnh *members[RNH_SERVICE_MAX] = {};
	iff *member_iff = nullptr;
	rnh *fwd = nullptr;
	auto undo = [&](int error) {
		// A count of zero means nobody else holds the list, so taking and dropping one reference
		// releases it. A list with other holders is left alone, and a single member is covered by
		// the loop below.
		if (fwd != nullptr && b.sb_count > 1 && fwd->rnh_refcnt == 0) {
			rnh_ref(fwd);	// a list made here goes with its last reference
			rnh_unref(fwd);
		}
		for (rnh *m : members)
			rnh_unref(m);
		free(s, M_RTNEXTHOP);
		return error;
	};
	for (int i = 0; i < b.sb_count; i++) {
		if (int error = service_member(t, af, b.sb_iflidx[i], b.sb_nhidx[i], &members[i],
		    &member_iff))
			return undo(error);
		// Held at once, so that a failure on a later member can give back the earlier ones.
		rnh_ref(members[i]);
	}
	if (b.sb_count == 1) {
		fwd = members[0];
	} else if (int error = service_list(t, af, b, members, &fwd)) {
		return undo(error);
	}
	// The last step that can return an error. Everything after it either succeeds or panics, so
	// undo never has to give an index back.
	if (int error = rnh_index_alloc(&s->base, index, NHID_REGULAR))
		return undo(error);

	rnh *nh = &s->base;
	nh->rnh_type = RNH_SERVICE;
	nh->rnh_flags = RNHF_REFCOUNTED;
	nh->rnh_output = rnh_service_output;
	nh->rnh_freefn = rnh_service_free;
	nh->rnh_table = table;
	nh->rnh_af = uint8_t(af);
	s->sv_fwd = fwd;
	s->sv_count = b.sb_count;
	s->sv_cookie = b.sb_cookie;
	s->sv_key = service_key(b.sb_name, b.sb_kind, b.sb_flags, uint8_t(af));
	s->sv_member_iff = member_iff;
	// Only kinds 3 and 5 carry data. Kind 3 takes two 2-byte values at offsets 3 and 5; kind 5
	// takes 3 bytes at offset 3 and a 4-byte word at 7, skipping byte 6. The copies avoid
	// unaligned reads.
	if (b.sb_kind == 3) {
		memcpy(&s->sv_data.k3[0], b.sb_data + 3, 2);
		memcpy(&s->sv_data.k3[1], b.sb_data + 5, 2);
	} else if (b.sb_kind == 5) {
		memcpy(s->sv_data.k5, b.sb_data + 3, 3);
		memcpy(&s->sv_data.k5_word, b.sb_data + 7, 4);
	}
	ifl *local = iflocal_find(table);
	nh->rnh_iff = local != nullptr ? iff_find(local, af) : nullptr;
	// A missing local family is only logged: the service is still made, but without a table
	// reference, and the flag stays clear to record that.
	if (nh->rnh_iff == nullptr)
		kern_log(LOG_ERR, "%s: not able to get local family\n", "rnh_service_request");
	else if (t != nullptr) {
		t->rtb_refs++;	// given back by rnh_delete
		nh->rnh_kflags |= RNHKF_TABLE_REF;
	}
	rnh_ref(nh);	// the daemon's
	// With 3 members the service ends up holding 4 references, one per member and one on the list.
	// With 1 member it holds just the one taken in the loop.
	if (b.sb_count > 1) {
		rnh_ref(fwd);
		memcpy(s->sv_members, members, sizeof(members));
	}
	patricia_node_init_length(&s->sv_node, sizeof(rnh_service_key));
	rnh_service_root_init();
	// The request handler has already looked this key up and found nothing, so a refusal here
	// means the tree is inconsistent.
	if (!patricia_add(&rnh_service_root, &s->sv_node))
		panic("%s(): unable to add to tree", "rnh_service_request");
	rnh_attach(nh);
	*result = nh;
	return 0;
}

int
rnh_service_request(int op, uint16_t table, uint32_t ifindex, int af, int listkind,
    int listlen, const void *block, uint32_t index, rnh *nh, rnh **result)
{
	(void)ifindex;
	*result = nullptr;
	if (af != AF_INET_RT && af != AF_INET6_RT)
		return EOPNOTSUPP;
	// Delete works on the next hop passed in and needs no block, so it comes before the block
	// checks.
	if (op == 3)
		return service_delete(nh);
	if (listkind != RNH_SERVICE_LISTKIND || block == nullptr || listlen < 0 ||
	    listlen > int(sizeof(rnh_service_block)))
		return EINVAL;
	// A short block reads as zeros past its end.
	rnh_service_block b{};
	// The length check above keeps this copy inside b. A block too short to reach the member count
	// leaves it 0, which service_add refuses.
	memcpy(&b, block, size_t(listlen));
	if (op != 1 && op != 4)
		return EOPNOTSUPP;
	rnh *found = rnh_service_find(b.sb_name, b.sb_kind, b.sb_flags, uint8_t(af));
	if (op == 4) {
		*result = found;
		return found != nullptr ? 0 : ENOENT;
	}
	// A duplicate add hands back the existing service along with the error, without taking a
	// reference for the caller.
	if (found != nullptr) {
		*result = found;
		return EEXIST;
	}
	return service_add(rt_table_find(af, table), table, af, b, index, result);
}

void
rnh_service_free(rnh *nh)
{
	auto *s = reinterpret_cast<rnh_service *>(nh);
	// Without a prior delete the service is still in the tree and must leave it before its memory
	// goes.
	if (!(nh->rnh_kflags & RNHKF_DELETE_PENDING))
		service_tree_remove(s, "rnh_service_free");
	// A single member is held only through sv_fwd, so releasing the member array as well is
	// limited to real lists.
	if (s->sv_count > 1)
		for (uint32_t i = 0; i < s->sv_count; i++)
			rnh_unref(s->sv_members[i]);
	rnh_unref(s->sv_fwd);
	rnh_delete(nh);
	// While an interface-state record is still attached, the memory is kept here.
	if (nh->rnh_ifstate == nullptr)
		free(s, M_RTNEXTHOP);
}

int
rnh_service_output(rnh *nh, mbuf *m, int flags)
{
	rnh *fwd = reinterpret_cast<rnh_service *>(nh)->sv_fwd;
	// The packet is consumed on this path too, so the caller must not use it after an error.
	if (fwd == nullptr) {
		if (m != nullptr)
			m_freem(m);
		return ENETDOWN;
	}
	// Traffic is counted on the forwarding next hop, not the service. The length is read now
	// because the output call takes the packet.
	fwd->rnh_packets++;
	if (m != nullptr)
		fwd->rnh_bytes += uint32_t(m_pkthdr(m).len);
	return fwd->rnh_output != nullptr ? fwd->rnh_output(fwd, m, flags)
	    : ifoutput_discard(fwd, m, flags);
}

int
rnh_service_get_cookie_info(const rnh *nh, rnh_service_info *info)
{
	if (!rnh_service_root_initialized)
		return ENOENT;
	for (patnode *n = patricia_find_next(&rnh_service_root, nullptr); n != nullptr;
	    n = patricia_find_next(&rnh_service_root, n)) {
		rnh_service *s = rnh_patnode_to_service(n);
		// Matches the list or single next hop first, then the members of a list. The first service
		// in tree order wins when several share a next hop.
		bool match = s->sv_fwd == nh;
		for (uint32_t i = 0; !match && s->sv_count > 1 && i < s->sv_count; i++)
			match = s->sv_members[i] == nh;
		if (!match)
			continue;
		info->cookie = s->sv_cookie;
		info->flags = s->sv_key.sk_flags;
		info->kind = s->sv_key.sk_kind;
		// Points into the service itself, so it is usable only as long as the service exists.
		info->data = s->sv_key.sk_kind == 3 || s->sv_key.sk_kind == 5 ? &s->sv_data : nullptr;
		return 0;
	}
	return ENOENT;
}

void
rnh_service_detach(iff *f)
{
	if (!rnh_service_root_initialized || f == nullptr)
		return;
	for (patnode *n = patricia_find_next(&rnh_service_root, nullptr); n != nullptr;
	    n = patricia_find_next(&rnh_service_root, n)) {
		rnh_service *s = rnh_patnode_to_service(n);
		if (s->sv_member_iff != f)
			continue;
		// Cleared first, so a second detach of the same family passes this service by. The service
		// stays in the tree and keeps its references, which also keeps the walk valid.
		s->sv_member_iff = nullptr;
		if (s->sv_count == 1) {
			rnh_detach(s->sv_fwd);
		} else {
			for (uint32_t i = 0; i < s->sv_count; i++)
				rnh_detach(s->sv_members[i]);
		}
	}
}

} // namespace kernel

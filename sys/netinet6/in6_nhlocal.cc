// The local next hops of a table's IPv6 addresses: one per address and
// table, shared through a use count by every configuration of the address,
// each with its /128 route and its own address record in the table's
// local family. Made and released inside address requests, under Giant.

#include "netinet6/in6_nhlocal.h"

#include "net/rnh/rnh_addi.h"
#include "net/if_var.h"
#include "sys/patricia.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/in_request.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_exthdr.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

static_assert(sizeof(patroot) <= sizeof(rtb::rtb_afroot));

namespace {

constexpr uint8_t RT_IFROUTE_TYPE = 7;
constexpr uint8_t RTS_MSG_IFA = 8;

in6_nhlocal_rnh *
local_of(rnh *nh)
{
	return reinterpret_cast<in6_nhlocal_rnh *>(nh);
}

in6_nhlocal_rnh *
local_of_node(patnode *n)
{
	return reinterpret_cast<in6_nhlocal_rnh *>(reinterpret_cast<char *>(n) -
	    offsetof(in6_nhlocal_rnh, i6l_node));
}

// The index a replica takes from the master's address request; 0 leaves
// the choice to the allocator. A request of another type is refused.
int
replica_index(const net_request *req, uint32_t *out)
{
	uint8_t type = 0;
	const uint32_t *entries = nullptr;
	if (!in_is_state_replica() || !in_request_addi(req, &type, &entries))
		return 0;
	if (entries == nullptr || type != RTS_MSG_IFA) {
		kern_log(LOG_ERR, "%s(): request of type %u brings no address indexes\n",
		    "in6_nhlocal", type);
		return EINVAL;
	}
	rnh_addi_get_nhindex(out, req, RTS_MSG_IFA, 1);
	return 0;
}

} // namespace

uint32_t
in6_nhlocal_special_index(uint16_t tindex)
{
	uint32_t slot = vlx_get_re_slotid();
	return 27 * uint32_t(rt_table_max_af_with_reserved_nexthops) + 2 * uint32_t(tindex) +
	    slot + 1;
}

patroot *
in6_rtb_localtree(rtb *t)
{
	auto *root = reinterpret_cast<patroot *>(t->rtb_afroot);
	if (root->key_bytes == 0)
		patricia_root_init(root, false, 16, 8);	// the address in i6l_sin6
	return root;
}

int
in6_nhlocal_req(const net_request *req, const uint8_t *addr, iff *f, rnh **out)
{
	if (out == nullptr)
		return EINVAL;
	*out = nullptr;
	if (f == nullptr || addr == nullptr)
		return ENOENT;
	rtb *t = rt_table_find(AF_INET6_RT, f->iff_rtbindex);
	if (t == nullptr)
		return ENOENT;
	patroot *tree = in6_rtb_localtree(t);
	if (patnode *n = patricia_get(tree, 16, addr)) {
		in6_nhlocal_rnh *l = local_of_node(n);
		l->i6l_usecount++;
		*out = &l->base;
		return 0;
	}
	uint32_t index = 0;
	if (int error = replica_index(req, &index); error != 0)
		return error;
	bool priv = f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	static const uint8_t zero[16] = {};
	if (index == 0 && memcmp(special_linklocal, zero, 16) != 0 &&
	    memcmp(addr, special_linklocal, 16) == 0) {
		// The management port's link-local address: a reserved index in
		// the first three tables, a public one elsewhere.
		priv = false;
		if (t->rtb_index <= 2)
			index = in6_nhlocal_special_index(t->rtb_index);
	}
	iff *local = iff_find(iflocal_find(t->rtb_index), AF_INET6_RT);
	if (local == nullptr) {
		kern_log(LOG_ERR, "%s(): local iff not found for route table %u\n", "in6_nhlocal",
		    t->rtb_index);
		return ENOENT;
	}
	in6_ifa *rec = in6_ifa_alloc();
	if (rec == nullptr)
		return ENOMEM;
	rnh *nh = rnh_alloc2(sizeof(in6_nhlocal_rnh), index, priv);
	if (nh == nullptr) {
		in6_ifa_free(&rec->ia);
		return ENOMEM;
	}
	ifa *a = &rec->ia;
	in6_nhlocal_rnh *l = local_of(nh);
	nh->rnh_output = ip6_input;
	// Freed by the core once the last route and holder let go: the local
	// family's next-hop release knows only its own kinds.
	nh->rnh_freefn = rnh_free;
	nh->rnh_iff = local;
	nh->rnh_ifa = a;
	nh->rnh_table = t->rtb_index;
	nh->rnh_type = RNH_LOCAL;
	nh->rnh_flags = 0;
	l->i6l_usecount = 1;
	l->i6l_sin6[0] = 28;
	l->i6l_sin6[1] = AF_INET6_RT;
	memcpy(&l->i6l_sin6[8], addr, 16);
	nh->rnh_addr = l->i6l_sin6;
	patricia_node_init_length(&l->i6l_node, 16);
	a->ifa_local_nh = nh;
	a->ifa_rtbindex = t->rtb_index;
	memcpy(a->ifa_addr, addr, 16);
	rt *r = rt_add(t, 128, addr, 0, RT_IFROUTE_TYPE, 0, 0, nh, nullptr);
	if (r == nullptr || patricia_add(tree, &l->i6l_node) == 0) {
		if (r != nullptr)
			rt_delete(t, r);
		rnh_free(nh);
		in6_ifa_free(a);
		return ENOMEM;
	}
	nh->rnh_link = r;
	rnh_attach(nh);
	(void)in6_ifaadd(local, a);
	ifal_attached(a);
	*out = nh;
	return 0;
}

int
in6_nhlocal(const uint8_t *addr, iff *f, rnh **out)
{
	return in6_nhlocal_req(nullptr, addr, f, out);
}

int
in6_nhfree(rnh *nh, iff *)
{
	ifa *a = nh != nullptr ? nh->rnh_ifa : nullptr;
	if (nh == nullptr || nh->rnh_type != RNH_LOCAL || a == nullptr || a->ifa_local_nh != nh ||
	    nh->rnh_addr != local_of(nh)->i6l_sin6) {
		kern_log(LOG_ERR, "%s()- ifa/rnh mismatch?\n", "in6_nhfree");
		return EINVAL;
	}
	in6_nhlocal_rnh *l = local_of(nh);
	if (l->i6l_usecount > 1) {
		l->i6l_usecount--;
		return 0;
	}
	rtb *t = rt_table_find(AF_INET6_RT, nh->rnh_table);
	if (t == nullptr || !patricia_node_in_tree(&l->i6l_node)) {
		kern_log(LOG_ERR, "%s not in tree\n", "in6_nhfree");
		return ENOENT;
	}
	ifal_detaching(a);
	if (patricia_delete(in6_rtb_localtree(t), &l->i6l_node) == 0) {
		kern_log(LOG_ERR, "%s not in tree\n", "in6_nhfree");
		return ENOENT;
	}
	if (auto *r = static_cast<rt *>(nh->rnh_link))
		rt_delete(t, r);
	(void)in6_ifadelete(nh->rnh_iff, a);
	in6_ifa_free(a);
	nh->rnh_ifa = nullptr;
	rnh_derived_detach(nh->rnh_index);
	rnh_detach(nh);
	return 0;
}

} // namespace kernel

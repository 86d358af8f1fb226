// The ISO family's route tables: the table operation with the family's
// permanent next hops and auxiliary record, the next-hop getter and the
// next hops of a table's local family, the choice of a table for a
// socket or packet, and the table's primary address.

#include "netiso/clnp.h"
#include "netiso/iso_ether.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_var.h"

#include "net/if_famops.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "net/route/rttable_family.h"
#include "net/net_report.h"
#include "net/if_list.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

extern const iff_procs *rt_local_iff_procs[RT_NAF];

namespace {

int
table_getnh(rtb *t, int type, uint32_t index, rnh **out)
{
	return iso_getnh(t, type, index, t != nullptr ? t->rtb_index : 0, out);
}

void
delete_perm(void *t, rt *r)
{
	in_rt_ifstate_detach(static_cast<rtb *>(t), r);
	rt_free(r);
}

int
remove_clone(void *, rt *)
{
	return 0;
}

// Kinds 0, 4 and 254; option flags 0 and 1; the default route alone.
const rttable_family iso_rttable = {
	.limits = {AF_ISO_RT, {0, 4, -2}, 0x1, 0, {1, 1}},
	.perm = {{nullptr, nullptr, iso_recv_output, discard_output, nullptr, iso_reject_output,
	    nullptr, nullptr}, 0, nullptr, 0, sizeof(iso_rtb_aux), 0},
	.fn = {&isonull_procs.base, &iso_route_procs, in_rt_ifstate_attach, delete_perm, remove_clone,
	    nullptr},
	.op_name = "iso_rttable_op",
	.leftover_panic = "iso_rttable_op: %d routes left in table %s; permanent routes: %d\n",
};

iso_address no_primary;

} // namespace

const rt_procs iso_route_procs = {
	.nh_get = table_getnh,
	.addr_offset = 6,
	.max_plen = 160,
};

const iso_link_procs isonull_procs = {
    {nullptr, clnp_nhrequest, nullptr, nullptr, iso_ifalrequest, clnp_nhfree, nullptr, nullptr,
	nullptr, nullptr},
    iso_null_output, iso_null_sdl,
};

const rtb_request iso_rtb = {.index = 0, .af = AF_ISO_RT, .keyoff = 0, .options = 0,
    .defrt_nhtype = RNH_REJECT, .lrid = 0, .name = "default", .namelen = sizeof("default"),
    .lrname = "null", .lrnamelen = 4};

const iso_link_procs *
iso_procs_of(const iff *f)
{
	if (f == nullptr || f->iff_af != AF_ISO_RT || f->iff_proc == nullptr)
		return nullptr;
	// Every ISO family carries a link table; the interface core sees its
	// first ten slots.
	return reinterpret_cast<const iso_link_procs *>(f->iff_proc);
}

iff *
iso_recv_family(const mbuf *m)
{
	return iff_by_index(m->M_dat.mh.hdr.rcv_ifl_index, AF_ISO_RT);
}

rtb *
iso_family_table(const iff *f)
{
	return f != nullptr ? rt_table_find(AF_ISO_RT, f->iff_rtbindex) : nullptr;
}

iff *
iso_local_family(const rtb *t)
{
	if (t == nullptr)
		return nullptr;
	ifl *l = iflocal_find(t->rtb_index);
	return l != nullptr ? iff_by_index(l->ifl_index, AF_ISO_RT) : nullptr;
}

int
iso_add_all_perm_nh(rtb *t, iff *f)
{
	return rttable_add_perm_nhs(&iso_rttable, t, f);
}

int
iso_rttable_op(rtb *t, int op, int flags, int deftype)
{
	// The default route leads to the discard or the reject next hop.
	if (op == 1 && deftype != RNH_DISCARD && deftype != RNH_REJECT)
		return EINVAL;
	return rttable_op(&iso_rttable, t, op, flags, deftype);
}

int
iso_getnh(rtb *t, int type, uint32_t index, uint32_t tindex, rnh **out)
{
	*out = nullptr;
	if (t == nullptr && type != RNH_TABLE)
		return ENOENT;
	switch (type) {
	case RNH_DISCARD: case RNH_REJECT:
		return rt_table_getnh(t, type, out);
	case RNH_TABLE:
		return rt_table_request_nh(AF_ISO_RT, tindex, index, "iso_getnh", out);
	default:
		return EOPNOTSUPP;
	}
}

int
clnp_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *, rnh **out)
{
	if (out == nullptr)
		return EINVAL;
	*out = nullptr;
	if (iff_nh_op_bad(op))
		return EINVAL;
	if (f == nullptr)
		return ENOENT;
	return iso_getnh(iso_family_table(f), type, index, f->iff_rtbindex, out);
}

int
iso_nhrequest(iff *f, int, int, uint32_t, const uint8_t *, const void *, rnh **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (f == nullptr || f->iff_af != AF_ISO_RT)
		return EINVAL;
	return EOPNOTSUPP;
}

int
iso_labelled_nh(iff *f, rnh *parent, const uint8_t *addr, const void *tag, rnh **out)
{
	*out = nullptr;
	if (tag == nullptr) {
		*out = parent;
		return 0;
	}
	if (rnh_derived == nullptr || rnh_derived->iso_request == nullptr)
		return EOPNOTSUPP;
	return rnh_derived->iso_request(f, parent, addr, out, tag);
}

void
clnp_nhfree(rnh *nh)
{
	switch (nh->rnh_type) {
	case RNH_UNILIST: rnhlist_free(nh); break;
	case RNH_INDEXED: rnhidxd_free(nh); break;
	case RNH_INDIRECT: rnhindr_free(nh); break;
	case RNH_RESOLVE: rnh_free(nh); break;
	case RNH_TABLE: rnh_table_free(nh); break;
	case RNH_IFLIST: iflt_nhfree(nh); break;
	case RNH_SAMPLE: rnh_sample_free(nh); break;
	default:
		// A request from outside names the next hop: refused, not a
		// panic.
		kern_log(LOG_ERR, "ip_nhfree: bad next hop type %u\n", nh->rnh_type);
		break;
	}
}

rtb *
iso_rtb_lookup(uint16_t pcb_rtb, uint8_t lrid, uint32_t iflidx, int rtbindex)
{
	if (iflidx != 0)
		return iso_family_table(iff_by_index(iflidx, AF_ISO_RT));
	if (rtbindex >= 0)
		return rtbindex <= 0xffff ? rt_table_find(AF_ISO_RT, uint16_t(rtbindex)) : nullptr;
	if (pcb_rtb != 0)
		return rt_table_find(AF_ISO_RT, pcb_rtb);
	if (lrid != 255)
		return lr_get_default_rtb(lrid, AF_ISO_RT);
	return lr_get_default_rtb(0, AF_ISO_RT);
}

const iso_address *
iso_primary(const rtb *t)
{
	if (t == nullptr || t->rtb_afdata == nullptr) {
		no_primary = {};
		no_primary.isoa_len = 1;
		return &no_primary;
	}
	return &static_cast<const iso_rtb_aux *>(t->rtb_afdata)->ira_primary.siso_addr;
}

int
iso_reject_output(rnh *, mbuf *m, int flags)
{
	if (flags & CLNP_RECEIVED)
		clnp_discard(m, 0x81);
	else
		m_freem(m);
	return EHOSTUNREACH;
}

int
iso_recv_output(rnh *, mbuf *m, int)
{
	// Nothing routes to the receive next hop: a packet that reaches it
	// is dropped rather than taking the system down.
	kern_log(LOG_ERR, "iso_recv_output\n");
	m_freem(m);
	return 0;
}

int
iso_null_output(ifl *, mbuf *m, const iso_link_address *)
{
	m_freem(m);
	return 0;
}

int
iso_null_sdl(iff *, mbuf *, iso_link_address *)
{
	return 0;
}

int
iso_rtrequest(rtb *, int, uint16_t, const uint8_t *, uint8_t, uint32_t, uint8_t, uint8_t,
    const uint8_t *, rt **)
{
	return EOPNOTSUPP;
}

int
iso_mfilter(iff *, int, uint16_t, const uint8_t *)
{
	return EOPNOTSUPP;
}

int
iso_iffchange(iff *f, uint32_t mtu, uint64_t flags, uint64_t)
{
	f->iff_mtu = mtu;
	f->iff_flags = flags;
	iff_change(f);
	return 0;
}

void
iso_ifaddrchange(iff *)
{
}

void
iso_init()
{
	static constexpr iff_family_ops iso_family_ops = {nullptr, nullptr, nullptr,
	    iso_ifa_local_addr};
	iff_family_register(AF_ISO_RT, &iso_family_ops);
	rt_local_iff_procs[AF_ISO_RT] = &isonull_procs.base;
	rt_table_register(AF_ISO_RT, rt_table_alloc, iso_rttable_op, nullptr, nullptr);
	rtb *t = nullptr;
	if (int error = rt_table_request(1, &iso_rtb, &t, nullptr); error != 0)
		panic("iso_init(): table init failed err=%d\n", error);
	iso_ether_nhinit();
}

} // namespace kernel

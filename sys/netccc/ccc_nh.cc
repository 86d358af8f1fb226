// Cross-connect next hops: the circuit's next hop found by the unit's
// route in the MPLS table, the family's own next hop that sends out of
// the unit, and the input that joins the two.

#include "netccc/ccc_var.h"

#include "net/if_famnh.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

void
ccc_route_key(uint32_t ifl_index, uint8_t key[2])
{
	// Unit indexes fit in 14 bits, so the key keeps all of them.
	be16_put(key, uint16_t(ifl_index << 2));
}

rnh *
ccc_findnh(uint32_t ifl_index)
{
	ifl *l = ifl_by_index(ifl_index);
	if (l == nullptr)
		return nullptr;
	rtb *t = lr_get_default_rtb(l->ifl_lrid, AF_TAG_RT);
	if (t == nullptr || t->rtb_ops == nullptr || t->rtb_ops->rn_find == nullptr)
		return nullptr;
	uint8_t key[8] = {};
	ccc_route_key(ifl_index, key);
	rt *r = t->rtb_ops->rn_find(t, CCC_ROUTE_PLEN, key, 0, 0, 0, 0);
	// Only the exact route: a shorter one covering the key is no circuit.
	if (r == nullptr || r->rt_plen != CCC_ROUTE_PLEN || memcmp(r->rt_key, key, 2) != 0)
		return nullptr;
	return r->rt_nh;
}

int
ccc_nhchange(iff *f, rnh *)
{
	if (f == nullptr || (f->iff_af != AF_CCC_RT && f->iff_af != AF_TCC_RT) ||
	    f->iff_ifl == nullptr)
		return EINVAL;
	const uint32_t index = f->iff_ifl->ifl_index;
	if (rnh *own = ccc_of(f)->ccc_nh) {
		const rnh_af_info info = {own->rnh_af, index, 0};
		if (rnh_set_af_flags_and_pfe(own, &info) != 0)
			return EINVAL;
	}
	rnh *circuit = ccc_findnh(index);
	if (circuit == nullptr)
		return 0;
	const rnh_af_info info = {f->iff_af, index, 0};
	return rnh_traverse_set_af(circuit, &info) != 0 ? EINVAL : 0;
}

int
ccc_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	*out = nullptr;
	if (f == nullptr || f->iff_ifl == nullptr || iff_nh_op_bad(op) || type != RNH_UNICAST)
		return EINVAL;
	// The index is the master's on a replica (the caller passes it), a
	// new one on the master (0).
	return iff_tagged_nh_get(f, &ccc_of(f)->ccc_nh, index, tag, ccc_output, ccc_tag_output, 0,
	    out);
}

int
ccc_getrewrite(rnh *, int, void *)
{
	return 0;
}

namespace {

int
send(rnh *nh, mbuf *m, bool strip_label)
{
	iff *f = nh != nullptr ? nh->rnh_iff : nullptr;
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || (d->ifd_ifflags & 0xb) || d->ifd_m.output == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	if (strip_label) {
		if (m_pkthdr(m).len < 4) {
			m_freem(m);
			return EINVAL;
		}
		m_adj(m, 4);
	}
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	return d->ifd_m.output(d, m);
}

} // namespace

int
ccc_output(rnh *nh, mbuf *m, int)
{
	return send(nh, m, false);
}

int
ccc_tag_output(rnh *nh, mbuf *m, int)
{
	return send(nh, m, true);
}

int
ccc_input(ifl *l, mbuf *m)
{
	rnh *nh = l != nullptr ? ccc_findnh(l->ifl_index) : nullptr;
	if (nh == nullptr || nh->rnh_output == nullptr) {
		m_freem(m);
		return 0;
	}
	(void)nh->rnh_output(nh, m, 0);
	return 0;
}

} // namespace kernel

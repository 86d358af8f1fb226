// The VPLS family's own next hops on each medium and their outputs: a
// unicast next hop that sends out of the family's unit (tagged when the
// MPLS layer names a label), the lt known-unicast one, the ATM circuit's
// copy, and the discard next hops of vt and lsi units, whose frames the
// engines alone send.

#include "netvpls/vpls_media.h"

#include "net/if_famnh.h"
#include "net/lt/if_lt.h"
#include "net/if_vc.h"
#include "net/rnh/rnh.h"
#include "netinet/in_caps.h"
#include "netinet/media/in_atm.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_sppp.h"
#include "nettag/tag_tunnel.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t IFD_DOWN_BITS = 0xb;

// The family's next hop in *slot, reused when it has the same output and
// (tagged) the same descriptor, else replaced by a new one of index.
int
own_nh(iff *f, rnh **slot, uint32_t index, const void *tag, rnh_output_t plain,
    rnh_output_t tagged, rnh **out)
{
	return iff_tagged_nh_get(f, slot, index, tag, plain, tagged, VPLS_AF, out);
}

bool
bad_request(iff *f, int op, int type)
{
	return f == nullptr || f->iff_ifl == nullptr || iff_nh_op_bad(op) || type != RNH_UNICAST;
}

int
send(rnh *nh, mbuf *m, bool strip_label)
{
	iff *f = nh != nullptr ? nh->rnh_iff : nullptr;
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || (d->ifd_ifflags & IFD_DOWN_BITS) || d->ifd_m.output == nullptr) {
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
	if (f->iff_proc == &vpls_lt_procs) {
		// The lt header goes in front, in place when the room is ours.
		uint8_t hdr[LT_HDR_LEN];
		(void)lt_ifl_l2hdr_compute(l, (nh->rnh_flags & LT_HDR_KNOWN_UNICAST) != 0, nullptr, 0,
		    hdr);
		if (m_leadingspace(m) >= LT_HDR_LEN) {
			m->data -= LT_HDR_LEN;
			m->len += LT_HDR_LEN;
			m_pkthdr(m).len += LT_HDR_LEN;
		} else if ((m = m_prepend(m, LT_HDR_LEN, M_NOWAIT)) == nullptr) {
			return ENOBUFS;
		}
		memcpy(mtod<uint8_t *>(m), hdr, LT_HDR_LEN);
	}
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	return d->ifd_m.output(d, m);
}

// vt and lsi: the family's own next hop, then the labelled or the
// instance's interface next hop.
int
tunnel_nhrequest(iff *f, int op, int type, uint32_t index, const void *tag, rnh **out,
    int (*labelled)(iff *f, rnh *own, rnh **out, const void *tag))
{
	*out = nullptr;
	if (bad_request(f, op, type))
		return EINVAL;
	vpls_media_iff *v = vpls_media_of(f);
	rnh *own = nullptr;
	if (int e = lsi_nh_alloc(f, index, type, 4, RNHKF_REQUESTED, &own))
		return e;
	if (tag != nullptr)
		return labelled(f, own, out, tag);
	if (vpls_replica()) {
		*out = v->vmi_nh;
		return 0;
	}
	uint16_t flags16 = 0;
	rnh *nh = nullptr;
	if (vpls_iff_get_interface_nh(f->iff_ifl->ifl_index, &flags16, &nh) != 0 || nh == nullptr) {
		vpls_stat.vs_ve_nh++;
		return ENOENT;
	}
	*out = nh;
	return 0;
}

// The release of a vt or lsi family's next hop: its own one clears the
// family's slot, a labelled one goes back to the MPLS layer.
void
tunnel_nhfree(rnh *nh, void (*labelled_free)(rnh *nh))
{
	if (nh == nullptr)
		return;
	iff *f = nh->rnh_iff;
	vpls_media_iff *v = f != nullptr ? vpls_media_of(f) : nullptr;
	if (v == nullptr || v->vmi_nh != nh) {
		labelled_free(nh);
		return;
	}
	v->vmi_nh = nullptr;
	rnh_free(nh);
}

} // namespace

int
lsi_nh_alloc(iff *f, uint32_t index, int type, uint8_t flags, uint16_t kernel_flags, rnh **out)
{
	*out = nullptr;
	if (f == nullptr || f->iff_ifl == nullptr || type != RNH_UNICAST)
		return EINVAL;
	vpls_media_iff *v = vpls_media_of(f);
	if (v->vmi_nh == nullptr) {
		rnh *nh = rnh_alloc2(sizeof(rnh), index, (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE) != 0);
		if (nh == nullptr)
			return ENOMEM;
		nh->rnh_output = discard_output;
		nh->rnh_iff = f;
		nh->rnh_af = VPLS_AF;
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_flags = flags;
		nh->rnh_kflags |= kernel_flags;
		rnh_attach(nh);
		v->vmi_nh = nh;
	}
	*out = v->vmi_nh;
	return 0;
}

int
vpls_ether_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	*out = nullptr;
	if (bad_request(f, op, type))
		return EINVAL;
	return own_nh(f, &vpls_media_of(f)->vmi_nh, index, tag, vpls_ether_output,
	    vpls_ether_tag_output, out);
}

int
vpls_lt_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	*out = nullptr;
	if (bad_request(f, op, type))
		return EINVAL;
	vpls_media_iff *v = vpls_media_of(f);
	// Index 0 asks for the known-unicast next hop, which the lt header
	// marks so the peer skips its lookup.
	const bool known = index == 0;
	rnh **slot = known ? &v->vmi_known_ucast_nh : &v->vmi_nh;
	if (int e = own_nh(f, slot, index, tag, vpls_ether_output, vpls_ether_tag_output, out))
		return e;
	if (known)
		(*out)->rnh_flags |= LT_HDR_KNOWN_UNICAST;
	return 0;
}

int
vpls_atm_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	*out = nullptr;
	if (bad_request(f, op, type))
		return EINVAL;
	if (int e = own_nh(f, &vpls_media_of(f)->vmi_nh, index, tag, vpls_atm_output,
	    vpls_atm_tag_output, out))
		return e;
	// The ATM layer sends through the unit's first circuit's next hop.
	if (ifvc *vc = ifvc_findnext(f->iff_ifl, nullptr))
		if (in_atm_module != nullptr && in_atm_module->ifvc_set_nh != nullptr)
			in_atm_module->ifvc_set_nh(vc, *out);
	return 0;
}

int
vpls_vt_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	return tunnel_nhrequest(f, op, type, index, tag, out, tag_vt_nhrequest);
}

int
vpls_lsi_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	return tunnel_nhrequest(f, op, type, index, tag, out, tag_lsi_nhrequest);
}

void
vpls_vt_nhfree(rnh *nh)
{
	tunnel_nhfree(nh, tag_vt_nhfree);
}

void
vpls_lsi_nhfree(rnh *nh)
{
	tunnel_nhfree(nh, tag_lsi_nhfree);
}

void
vpls_atm_nh_unlink(iff *f)
{
	if (f == nullptr || f->iff_ifl == nullptr || in_atm_module == nullptr ||
	    in_atm_module->ifvc_set_nh == nullptr)
		return;
	if (ifvc *vc = ifvc_findnext(f->iff_ifl, nullptr))
		in_atm_module->ifvc_set_nh(vc, nullptr);
}

void
vpls_atm_nh_free(rnh *nh)
{
	if (nh == nullptr)
		return;
	vpls_atm_nh_unlink(nh->rnh_iff);
	rnh_free(nh);
}

void
vpls_media_nh_drop(iff *f, bool labelled)
{
	vpls_media_iff *v = vpls_media_of(f);
	if (rnh *nh = v->vmi_nh) {
		v->vmi_nh = nullptr;
		rnh_detach(nh);
	}
	if (rnh *nh = v->vmi_known_ucast_nh) {
		v->vmi_known_ucast_nh = nullptr;
		rnh_detach(nh);
	}
	if (labelled)
		tag_iff_nhdelete(f);
}

int
vpls_ether_output(rnh *nh, mbuf *m, int)
{
	return send(nh, m, false);
}

int
vpls_ether_tag_output(rnh *nh, mbuf *m, int)
{
	return send(nh, m, true);
}

int
vpls_atm_output(rnh *nh, mbuf *m, int)
{
	return send(nh, m, false);
}

int
vpls_atm_tag_output(rnh *nh, mbuf *m, int)
{
	return send(nh, m, true);
}

int
vpls_ether_getrewrite(rnh *, int, void *)
{
	return 0;
}

int
vpls_atm_getrewrite(rnh *, int, void *)
{
	return 0;
}

int
vpls_lt_getrewrite(rnh *nh, int kind, void *out)
{
	static uint8_t hdr[LT_HDR_LEN];
	switch (kind) {
	case 0:
	case 2: {
		iff *f = nh != nullptr ? nh->rnh_iff : nullptr;
		if (f == nullptr || f->iff_ifl == nullptr)
			return 0;
		const bool known = (nh->rnh_flags & LT_HDR_KNOWN_UNICAST) != 0;
		(void)lt_ifl_l2hdr_compute(f->iff_ifl, known, nullptr, 0, hdr);
		if (out != nullptr)
			*static_cast<const uint8_t **>(out) = hdr;
		return LT_HDR_LEN;
	}
	case IFFP_GETREPLICATION:
		if (out != nullptr)
			*static_cast<const uint8_t **>(out) = nullptr;
		return 0;
	default:
		return 0;
	}
}

int
vpls_atm_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if ((mask & 0x2) && f != nullptr && vpls_media_of(f)->vmi_nh != nullptr)
		rnh_change(vpls_media_of(f)->vmi_nh);
	return 0;
}

const iff_procs vpls_atm_procs = {.nh_request = vpls_atm_nhrequest,
    .nh_free = vpls_atm_nh_free, .getrewrite = vpls_atm_getrewrite,
    .ifchange = vpls_atm_ifchange, .stats = vpls_iff_generic_stats};
const iff_procs vpls_ether_procs = {.nh_request = vpls_ether_nhrequest,
    .getrewrite = vpls_ether_getrewrite, .stats = vpls_iff_generic_stats};
const iff_procs vpls_lt_procs = {.nh_request = vpls_lt_nhrequest,
    .getrewrite = vpls_lt_getrewrite, .stats = vpls_iff_generic_stats};
const iff_procs vpls_vt_iffprocs = {.nh_request = vpls_vt_nhrequest,
    .nh_free = vpls_vt_nhfree, .getrewrite = nullptr, .stats = vpls_iff_generic_stats};
const iff_procs vpls_lsi_iffprocs = {.nh_request = vpls_lsi_nhrequest,
    .nh_free = vpls_lsi_nhfree, .stats = vpls_iff_generic_stats};

} // namespace kernel

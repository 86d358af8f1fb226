// ISO on links without neighbour addresses: the shared family next hop,
// the output checks, segmentation behind a link header and the way in
// for decapsulated PDUs.

#include "netiso/iso_p2p.h"

#include "netiso/clnp.h"
#include "netiso/iso_var.h"

#include "net/if_famnh.h"
#include "net/if_stats.h"
#include "net/if_wan_media.h"
#include "net/netisr.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr iff_nh_kind ISO_FAMILY_NH = {AF_ISO_RT, 0, nullptr, nullptr};

} // namespace

int
iso_p2p_family_nh(iff *f, uint32_t index, rnh_output_t output, const void *tag, rnh **out)
{
	rnh *parent = nullptr;
	int e = iff_nh_get(f, &reinterpret_cast<iso_p2p_iff *>(f)->nh, ISO_FAMILY_NH, index, output,
	    &parent);
	if (e != 0 || tag == nullptr) {
		*out = parent;
		return e;
	}
	e = iso_labelled_nh(f, parent, nullptr, tag, out);
	rnh_unref(parent);
	return e;
}

void
iso_p2p_family_nh_drop(iff *f)
{
	iff_nh_drop(&reinterpret_cast<iso_p2p_iff *>(f)->nh, ISO_FAMILY_NH);
}

int
iso_p2p_family_add(ifl *l, const iso_link_procs *p, const iff_config_req *rq, uint32_t mtu,
    void *filter, bool ppp, iff **out)
{
	if (iff_find(l, AF_ISO_RT) != nullptr)
		return EISCONN;
	iff *nf = nullptr;
	if (int e = in_iff_config_add(l, &p->base, rq, mtu, filter, &nf, sizeof(iso_p2p_iff),
	    AF_ISO_RT))
		return e;
	if (ppp) {
		if (!in_is_state_replica())
			nf->iff_flags |= ISO_IFF_CTL_DOWN;
		if (int e = uppp_iff_add_handle_tlvs(l, nf, rq)) {
			iff_detach(nf);
			free(nf, M_IFFAMILY);
			return e;
		}
	}
	*out = nf;
	return 0;
}

uint64_t
iso_p2p_change_flags(const iff *f, const iff_config_req *rq)
{
	const uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
	return (flags & ~ISO_IFF_CTL_DOWN) | (f->iff_flags & ISO_IFF_CTL_DOWN);
}

void
iso_p2p_family_remove(iff *f, bool ppp)
{
	iso_p2p_family_nh_drop(f);
	if (ppp)
		uppp_iff_cleanup(f);
	iff_detach(f);
	free(f, M_IFFAMILY);
}

int
iso_p2p_iffconfig(const in_wan_config_ops &ops, ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter)
{
	if (op == 3 && f != nullptr && f->iff_addrs != nullptr) {
		if (out != nullptr)
			*out = nullptr;
		return EISCONN;
	}
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

iff *
iso_p2p_out_family(ifl *l, mbuf *m, int *error)
{
	iff *f = l != nullptr ? iff_find(l, AF_ISO_RT) : nullptr;
	if (f == nullptr) {
		m_freem(m);
		*error = ENETDOWN;
		return nullptr;
	}
	if ((*error = iso_p2p_down(f, m)) != 0)
		return nullptr;
	return f;
}

int
iso_p2p_down(const iff *f, mbuf *m)
{
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || (d->ifd_ifflags & (IFF_DOWN_BITS | 0x8)) || (l->ifl_flags & IFF_DOWN_BITS)) {
		m_freem(m);
		return ENETDOWN;
	}
	if (d->ifd_devflags & IFD_XMIT_BLOCKED) {
		ifd_count_odrop(d);
		m_freem(m);
		return ENOBUFS;
	}
	return 0;
}

int
iso_p2p_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	if (int e = iso_p2p_down(f, m))
		return e;
	if (f->iff_flags & ISO_IFF_CTL_DOWN) {
		m_freem(m);
		return ENETDOWN;
	}
	if ((flags & CLNP_RECEIVED) && clnp_forward(nh, m) == 0)
		return 0;
	const iso_link_procs *p = iso_procs_of(f);
	if (p == nullptr || p->output == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	return p->output(f->iff_ifl, m, nullptr);
}

int
iso_p2p_input(mbuf *m)
{
	uint8_t id = 0;
	if (m_pkthdr(m).len < 1) {
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	m_copydata(m, 0, 1, &id);
	if (id != ISO8473_CLNP && id != ISO9542_ESIS && id != ISO10589_ISIS) {
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	if (iso_recv_family(m) == nullptr) {
		m_freem(m);
		return EAFNOSUPPORT;
	}
	return netisr_queue(NETISR_ISO, m) == 0 ? 0 : ENOBUFS;
}

int
iso_p2p_send(iff *f, mbuf *m, const uint8_t *hdr, int hlen, int (*send)(void *arg, mbuf *m),
    void *arg)
{
	ifl *l = f->iff_ifl;
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	if (uint32_t(m_pkthdr(m).len) <= f->iff_mtu) {
		if ((m = wan_hdr_prepend(m, hdr, hlen, 0)) == nullptr) {
			clnp_stat.cns_odropped++;
			return ENOBUFS;
		}
		return send(arg, m);
	}
	mbuf *list = nullptr;
	if (int e = clnp_fragment(m, 0, int(f->iff_mtu), hlen, hdr, &list))
		return e;
	for (mbuf *x = list; x != nullptr; x = x->nextpkt)
		m_pkthdr(x).lookup_ifl_index = l->ifl_index;
	return clnp_flush(list, 0, send, arg);
}

} // namespace kernel

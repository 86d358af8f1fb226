// ISO over FDDI logical interfaces (iso_fddi.h), through the FDDI
// medium's operations (net/ether/if_fddi.h).

#include "netiso/iso_fddi.h"

#include "netiso/iso_ether.h"
#include "netiso/iso_ifaddr.h"

#include "net/ether/if_ether_famout.h"
#include "net/if_fambind.h"
#include "net/ether/if_fddi.h"
#include "net/route/route_families.h"
#include "netinet/in_procs.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

// Binds the ISO family to FDDI units and frames its packets with a MAC header plus LLC bytes. At
// start-up iso_fddi_iffconfig is registered as the binding; it adds, changes or deletes the family
// and keeps the four group address filters in step with it. The table it installs leads to
// iso_fddi_output for sending, iso_fddi_sdl for the sender of a received frame and
// iso_fddi_ifchange for device changes. Device access goes through fddi_link, which may be null,
// so the entry points that need it test it before calling the helpers that don't.
MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr uint8_t llc_iso[3] = {0xfe, 0xfe, 0x03};
constexpr int ISO_MTU_MIN = 64;
constexpr size_t ISO_FDDI_IFF_SIZE = 136;
static_assert(FDDI_MAC_HDR_LEN + sizeof llc_iso == ISO_FDDI_HDR_LEN);

ifd *dev_of(const ifl *l) { return l != nullptr ? l->ifl_ifd : nullptr; }

uint32_t
device_mtu(const ifl *l)
{
	return fddi_link != nullptr && dev_of(l) != nullptr ? fddi_link->mtu(dev_of(l)) : 0;
}

// The given MTU when it fits behind the header, else the most that does.
uint32_t
family_mtu(const ifl *l, uint32_t asked)
{
	const uint32_t dev = device_mtu(l);
	// The comparison keeps the unsigned subtraction from wrapping. With a 16-byte header, a device
	// MTU of 4352 gives 4336: asking for 1500 yields 1500, asking for 9000 or 0 yields 4336.
	const uint32_t limit = dev > ISO_FDDI_HDR_LEN ? dev - ISO_FDDI_HDR_LEN : 0;
	return asked != 0 && asked < limit ? asked : limit;
}

void
filter_remove(ifl *l)
{
	for (const uint8_t *a : iso_mcaddrlist)
		(void)fddi_link->filter(dev_of(l), l, 48, a, false);
}

// All four group addresses, or none and the error.
int
filter_add(ifl *l)
{
	for (int i = 0; i < ISO_MCADDRS; i++) {
		if (int e = fddi_link->filter(dev_of(l), l, 48, iso_mcaddrlist[i], true); e != 0) {
			// Undo just what was installed: a failure at i = 2 removes entries 0 and 1.
			for (int j = 0; j < i; j++)
				(void)fddi_link->filter(dev_of(l), l, 48, iso_mcaddrlist[j], false);
			return e;
		}
	}
	return 0;
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	auto *nf = static_cast<iff *>(malloc(ISO_FDDI_IFF_SIZE, M_IFFAMILY, M_NOWAIT | M_ZERO));
	if (nf == nullptr)
		return ENOMEM;
	nf->iff_ifl = l;
	nf->iff_proc = &iso_fddi_linkprocs.base;
	nf->iff_mtu = family_mtu(l, rq->mtu);
	nf->iff_flags = in_iff_config_flags(rq->flags, 0);
	nf->iff_af = AF_ISO_RT;
	nf->iff_rtbindex = rq->rtbindex;
	if (filter != nullptr)
		memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
	// Filters go in before the attach, so a failure here needs only the free, while a failed
	// attach must also take them out again.
	if (int e = filter_add(l); e != 0) {
		free(nf, M_IFFAMILY);
		return e;
	}
	if (int e = iff_attach(l, nf); e != 0) {
		filter_remove(l);
		free(nf, M_IFFAMILY);
		return e;
	}
	if (out != nullptr)
		*out = nf;
	return 0;
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter, iff **out)
{
	const uint32_t mtu = family_mtu(l, rq->mtu);
	const uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
	// Compared before the copy below, which would otherwise hide the difference and let the early
	// return skip iso_iffchange.
	const bool same = filter == nullptr ||
	    memcmp(f->iff_filters, filter, sizeof f->iff_filters) == 0;
	if (!same)
		memcpy(f->iff_filters, filter, sizeof f->iff_filters);
	if (out != nullptr)
		*out = f;
	if (same && mtu == f->iff_mtu && flags == f->iff_flags)
		return 0;
	return iso_iffchange(f, mtu, flags, 0);
}

} // namespace

const iso_link_procs iso_fddi_linkprocs = {
    {nullptr, iso_nhrequest, iso_rtrequest, nullptr, iso_ifarequest, iso_nhfree, nullptr,
	iso_mfilter, iso_fddi_ifchange, nullptr},
    iso_fddi_output, iso_fddi_sdl,
};

int
iso_fddi_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr || rq == nullptr)
		return EINVAL;
	if (op < 1 || op > 3)
		return EOPNOTSUPP;
	if (fddi_link == nullptr)
		return ENXIO;
	// Zero asks for the device's limit, and a delete ignores the MTU altogether.
	if (op != 3 && rq->mtu != 0 && rq->mtu < ISO_MTU_MIN)
		return EINVAL;
	if (op == 1)
		return add(l, rq, filter, out);
	if (f == nullptr)
		return ENOENT;
	if (op == 2)
		return change(l, f, rq, filter, out);
	// Detach comes before the free so that nothing attached points at released memory; the filters
	// are keyed by the unit, not by f, and can go last.
	iff_detach(f);
	free(f, M_IFFAMILY);
	filter_remove(l);
	return 0;
}

int
iso_fddi_output(ifl *l, mbuf *m, const iso_link_address *dst)
{
	ifd *d = dev_of(l);
	if (d == nullptr || fddi_link == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	const uint8_t *mac;
	if (dst == nullptr) {
		// End systems tell intermediate systems, and these end systems.
		mac = (iso_systype & 0x2) ? all_es_snpa : all_is_snpa;
	} else if ((dst->sdl_family != ISO_AF_LINK && dst->sdl_family != ISO_AF_LINKOUT) ||
	    dst->sdl_alen != FDDI_ADDR_LEN ||
	    12 + dst->sdl_nlen + FDDI_ADDR_LEN > ISO_LINKADDR_SIZE) {
		m_freem(m);
		return EDESTADDRREQ;
	} else {
		// The address sits after sdl_nlen bytes of name; the bound tested above keeps it inside
		// the link address record.
		mac = dst->sdl_data + dst->sdl_nlen;
	}
	const bool group = (mac[0] & 1) != 0;
	// Either branch leaves the header's room in the first buffer and counted in its len; the
	// packet length is raised once, below, for both.
	if (m_leadingspace(m) >= ISO_FDDI_HDR_LEN) {
		m->data -= ISO_FDDI_HDR_LEN;
		m->len += ISO_FDDI_HDR_LEN;
	} else if ((m = m_prepend(m, ISO_FDDI_HDR_LEN, M_DONTWAIT)) == nullptr) {
		return ENOBUFS;
	}
	m_pkthdr(m).len += ISO_FDDI_HDR_LEN;
	auto *h = reinterpret_cast<uint8_t *>(m->data);
	h[0] = FDDI_FC_LLC_ASYNC;
	memcpy(h + 1, mac, FDDI_ADDR_LEN);
	memcpy(h + 1 + FDDI_ADDR_LEN, fddi_link->lladdr(d), FDDI_ADDR_LEN);
	memcpy(h + FDDI_MAC_HDR_LEN, llc_iso, sizeof llc_iso);
	if (group)
		m->flags |= M_LINK_BMCAST;
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	if (d->ifd_m.output == nullptr) {
		m_freem(m);
		return ENXIO;
	}
	// The device's output takes over the chain, so m is not touched afterwards; group was saved
	// earlier for the multicast count.
	const int e = d->ifd_m.output(d, m);
	if (e == 0 && group)
		fddi_link->count_mcast(d);
	return e;
}

int
iso_fddi_sdl(iff *, mbuf *m, iso_link_address *out)
{
	// The frame still starts with its MAC header here. The length test guarantees the source
	// address, which follows the frame control byte and the destination, is there to copy.
	if (m_pkthdr(m).len < ISO_FDDI_HDR_LEN)
		return -1;
	*out = {};
	out->sdl_len = ISO_LINKADDR_SIZE;
	out->sdl_family = ISO_AF_LINK;
	out->sdl_index = m_pkthdr(m).rcv_ifl_index;
	out->sdl_type = IFT_FDDI;
	out->sdl_alen = FDDI_ADDR_LEN;
	m_copydata(m, 1 + FDDI_ADDR_LEN, FDDI_ADDR_LEN, out->sdl_data);
	return ISO_FDDI_HDR_LEN;
}

int
iso_fddi_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if (!(mask & 0x4) || f == nullptr)
		return 0;
	const uint32_t dev = device_mtu(f->iff_ifl);
	const uint32_t mtu = dev > ISO_FDDI_HDR_LEN ? dev - ISO_FDDI_HDR_LEN : 0;
	// Only a smaller limit is applied: at a family MTU of 4336, a new limit of 4000 lowers it and
	// one of 4400 changes nothing.
	if (mtu < f->iff_mtu)
		(void)iso_iffchange(f, mtu, f->iff_flags, 0);
	return 0;
}

namespace {

void
iso_fddi_register(void *)
{
	iff_binding_register_boot(IFF_LINK_FDDI, AF_ISO_RT, iso_fddi_iffconfig, "iso_fddi");
}

} // namespace

SYSINIT(iso_fddi_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, iso_fddi_register, nullptr);

} // namespace kernel

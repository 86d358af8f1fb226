// The send path every family's Ethernet binding shares.

#include "net/ether/if_ether_famout.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t zero_mac[ETHER_ADDR_LEN] = {};
constexpr int REPLICATION_LEN = 18;

void
count_odrop(ifd *d)
{
	uint32_t drops;
	memcpy(&drops, d->ifd_counters + offsetof(if_traffic, iftr_odrops), sizeof drops);
	drops++;
	memcpy(d->ifd_counters + offsetof(if_traffic, iftr_odrops), &drops, sizeof drops);
}

int
send_frame(void *d, mbuf *m)
{
	return ether_output_frame(static_cast<ifd *>(d), m);
}

} // namespace

uint32_t
ether_fam_mtu_limit(const ifd *d)
{
	const ether_ifd *e = d != nullptr ? ether_of(d) : nullptr;
	uint32_t overhead = e != nullptr && e->ed_hdrlen != 0 ? e->ed_hdrlen : ETHER_HDR_LEN;
	return uint32_t(ETHER_MAX_FRAME) - overhead;
}

const uint8_t *
ether_fam_lladdr(const ifd *d)
{
	const ether_ifd *e = d != nullptr ? ether_of(d) : nullptr;
	return e != nullptr ? e->ed_lladdr.sdl_data : zero_mac;
}

int
ether_fam_down_check(ifd *d, ifl *l, mbuf *m)
{
	int error = 0;
	if (d == nullptr || l == nullptr)
		error = ENETDOWN;
	else if (d->ifd_devflags & IFD_XMIT_BLOCKED)
		error = ENOBUFS;
	else if ((d->ifd_ifflags & IFF_DOWN_BITS) || (l->ifl_flags & IFF_DOWN_BITS))
		error = ENETDOWN;
	if (error != 0) {
		if (d != nullptr)
			count_odrop(d);
		m_freem(m);
	}
	return error;
}

int
ether_fam_send_frame(const ether_fam_ops *ops, ifl *l, mbuf *m, const uint8_t *hdr, int hdrlen)
{
	if (hdrlen > 0) {
		if (m_leadingspace(m) >= hdrlen) {
			m->data -= hdrlen;
			m->len += hdrlen;
		} else if ((m = m_prepend(m, hdrlen, M_DONTWAIT)) == nullptr) {
			ops->nobufs();
			return ENOBUFS;
		}
		m_pkthdr(m).len += hdrlen;
		memcpy(m->data, hdr, size_t(hdrlen));
	}
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	return ether_output_frame(l->ifl_ifd, m);
}

int
ether_fam_send(const ether_fam_ops *ops, iff *f, mbuf *m, int flags, const uint8_t *hdr,
    int hdrlen, int32_t group)
{
	m->flags |= group;
	if (uint32_t(m_pkthdr(m).len) <= f->iff_mtu)
		return ether_fam_send_frame(ops, f->iff_ifl, m, hdr, hdrlen);
	ifl *l = f->iff_ifl;
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	mbuf *list = nullptr;
	if (int e = ops->fragment(m, flags, f->iff_mtu, hdrlen, hdr, &list))
		return e;
	for (mbuf *x = list; x != nullptr; x = x->nextpkt) {
		m_pkthdr(x).lookup_ifl_index = l->ifl_index;
		x->flags |= group;
	}
	return ops->flush(list, 0, send_frame, l->ifl_ifd);
}

void
ether_fam_ifchange(iff *f, uint32_t mask, void (*addrchange)(iff *f),
    int (*iffchange)(iff *f, uint32_t mtu, uint64_t flags, uint32_t flags2))
{
	if (mask & 0x8)
		addrchange(f);
	if (mask & 0x4) {
		uint32_t limit = ether_fam_mtu_limit(f->iff_ifl != nullptr ? f->iff_ifl->ifl_ifd : nullptr);
		if (f->iff_mtu > limit)
			(void)iffchange(f, limit, f->iff_flags, 0);
	}
}

int
ether_fam_rewrite_update(uint8_t *mac, const uint8_t *lladdr, const char *proto,
    const char *addr)
{
	if (memcmp(mac, lladdr, ETHER_ADDR_LEN) == 0)
		return 0;
	const uint8_t *o = mac, *n = lladdr;
	if (addr != nullptr)
		kern_log(LOG_INFO,
		    "KERN_ARP_ADDR_CHANGE: %s info overwritten for %s from "
		    "%02x:%02x:%02x:%02x:%02x:%02x to %02x:%02x:%02x:%02x:%02x:%02x\n",
		    proto, addr, o[0], o[1], o[2], o[3], o[4], o[5], n[0], n[1], n[2], n[3], n[4],
		    n[5]);
	else
		kern_log(LOG_INFO,
		    "KERN_ARP_ADDR_CHANGE: %s info overwritten from "
		    "%02x:%02x:%02x:%02x:%02x:%02x to %02x:%02x:%02x:%02x:%02x:%02x\n",
		    proto, o[0], o[1], o[2], o[3], o[4], o[5], n[0], n[1], n[2], n[3], n[4], n[5]);
	memcpy(mac, lladdr, ETHER_ADDR_LEN);
	return 1;
}

int
ether_fam_replication(const uint8_t *mac, uint8_t *rec, uint8_t **out)
{
	if (out == nullptr)
		return REPLICATION_LEN;
	memset(rec, 0, 76);
	rec[0] = REPLICATION_LEN;
	rec[1] = AF_LINK_SDL;
	rec[8] = IFT_ETHER;
	rec[10] = ETHER_ADDR_LEN;
	memcpy(rec + 12, mac, ETHER_ADDR_LEN);
	*out = rec;
	return REPLICATION_LEN;
}

} // namespace kernel

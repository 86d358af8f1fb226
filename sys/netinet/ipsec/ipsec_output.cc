// Packets through IPsec next hops: the rewrite the card reads goes in
// front of each packet (and of each fragment) and the device sends it.

#include "netinet/ipsec/in_ipsec.h"

#include "net/if_stats.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t DEV_CFG_NOXMIT = 0x2000000;
constexpr uint32_t DEV_DOWN_MASK = 0xb, UNIT_DOWN_MASK = 0x3;

void
count_out(ifl *l, uint64_t bytes, uint64_t packets)
{
	if (l->ifl_counters == nullptr)
		return;
	auto *c = static_cast<if_traffic *>(l->ifl_counters);
	c->iftr_obytes += bytes;
	c->iftr_opackets += packets;
}

int
send_frag(void *context, mbuf *m)
{
	ifd *d = static_cast<ifd *>(context);
	return d->ifd_m.output != nullptr ? d->ifd_m.output(d, m) : (m_freem(m), ENETDOWN);
}

int
send_one(ifd *d, ifl *l, mbuf *m, const uint8_t *rw, int len)
{
	if (m_leadingspace(m) >= len) {
		m->data -= len;
		m->len += len;
	} else if ((m = m_prepend(m, len, M_DONTWAIT)) == nullptr) {
		return ENOBUFS;
	}
	m_pkthdr(m).len += len;
	memcpy(m->data, rw, size_t(len));
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	const uint64_t bytes = uint64_t(m_pkthdr(m).len);
	int e = send_frag(d, m);
	if (e == 0)
		count_out(l, bytes, 1);
	return e;
}

} // namespace

void
ipsec_dev_drop(ifd *d, mbuf *m)
{
	uint32_t drops;
	memcpy(&drops, d->ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
	drops++;
	memcpy(d->ifd_counters + offsetof(if_traffic, iftr_odrops), &drops, 4);
	m_freem(m);
}

int
ipsec_getrewrite(rnh *nh, int path, void *out)
{
	auto **o = static_cast<const uint8_t **>(out);
	// A labelled next hop's is its parent's.
	if (rnh_has_valid_tag(nh)) {
		if (rnh_derived != nullptr && rnh_derived->parent_getrewrite != nullptr)
			return rnh_derived->parent_getrewrite(nh, path, out);
		if (o != nullptr)
			*o = nullptr;
		return 0;
	}
	const uint8_t *rw = nullptr;
	int len = 0;
	ipsec_rnh *n = ipsec_rnh_of(nh);
	iff *f = nh->rnh_iff;
	rnh *enh = ipsec_iff_is(f) ? ipsec_iff_of(f)->encrypt_nh : nullptr;
	if (nh->rnh_type != RNH_DISCARD && nh->rnh_type != RNH_CRYPTO && (path == 0 || path == 2)) {
		if (n->role == IPSEC_ROLE_ENCRYPT && enh != nullptr) {
			rw = ipsec_rnh_of(enh)->rewrite;
			len = rw[3] == IPSEC_XFORM_BUNDLE ? int(IPSEC_RW_BUNDLE) : int(IPSEC_RW_ENCRYPT);
		} else if (n->role == IPSEC_ROLE_DECRYPT) {
			rw = n->rewrite;
			len = int(IPSEC_RW_SHORT);
		} else if (n->role == IPSEC_ROLE_PASS && enh != nullptr) {
			rw = ipsec_rnh_of(enh)->rewrite;
			len = int(IPSEC_RW_SHORT);
		}
	}
	if (o != nullptr)
		*o = len != 0 ? rw : nullptr;
	return len;
}

int
in_ipsec_output(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	if (d->ifd_cfgword & DEV_CFG_NOXMIT) {
		ipsec_dev_drop(d, m);
		return ENOBUFS;
	}
	if ((d->ifd_ifflags & DEV_DOWN_MASK) || (l->ifl_flags & UNIT_DOWN_MASK)) {
		m_freem(m);
		return ENETDOWN;
	}
	if (nh->rnh_type == RNH_CRYPTO) {
		m_freem(m);
		return EINVAL;
	}
	if ((flags & IP_NH_FORWARDED) && ip_forward(nh, m) == 0)
		return 0;
	int consumed = 0;
	if (int e = ip_output_features(f, m, flags, &consumed); e != 0 || consumed)
		return e;
	const uint8_t *rw = nullptr;
	const int len = f->iff_proc != nullptr && f->iff_proc->getrewrite != nullptr ?
	    f->iff_proc->getrewrite(nh, 0, &rw) : 0;
	if (len == 0 || rw == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	if (uint32_t(m_pkthdr(m).len) <= f->iff_mtu)
		return send_one(d, l, m, rw, len);
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	mbuf *list = nullptr;
	if (int e = ip_fragment(m, flags, int(f->iff_mtu), len, rw, &list))
		return e;
	uint64_t bytes = 0, packets = 0;
	for (mbuf *p = list; p != nullptr; p = p->nextpkt) {
		m_pkthdr(p).lookup_ifl_index = l->ifl_index;
		bytes += uint64_t(m_pkthdr(p).len);
		packets++;
	}
	int e = ip_flush(list, 0, send_frag, d);
	if (e == 0)
		count_out(l, bytes, packets);
	return e;
}

int
in_ipsec_moutput(iff *f, mbuf *m, rnh *)
{
	rnh *enh = ipsec_iff_is(f) ? ipsec_iff_of(f)->encrypt_nh : nullptr;
	if (enh == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	return in_ipsec_output(enh, m, 0);
}

} // namespace kernel

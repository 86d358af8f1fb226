// PDUs for the router: segments reassembled, then delivered by type;
// PDUs of our own to a local address looped back into the second stage;
// and the lifetime step of a forwarded PDU.

#include "netiso/clnp.h"
#include "netiso/iso_cksum.h"
#include "netiso/iso_debug.h"
#include "netiso/iso_var.h"

#include "net/if_pseudo.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/ip/ip_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

void (*clnp_raw_input)(mbuf *m, int hdrlen);

namespace {

// The capture pseudo-header of a looped-back ISO packet.
constexpr uint32_t ISO_CAPTURE_WORD = 10;

void
to_iso_address(iso_address *a, const uint8_t *bytes, uint8_t len)
{
	memset(a, 0, sizeof *a);
	a->isoa_len = len;
	memcpy(a->isoa_genaddr, bytes, len);
}

} // namespace

int
clnp_input(rnh *nh, mbuf *m, int flags)
{
	if (flags & CLNP_LOCAL)
		return clnp_local_input(m, nh);
	if (lodev != nullptr && iso_recv_family(m) == nullptr) {
		m_freem(m);
		return 1;
	}
	const uint8_t *h = mtod<const uint8_t *>(m);
	clnp_parsed p;
	if (m->len < CLNP_FIXLEN || m->len < h[1] || clnp_parse(h, &p) != 0) {
		m_freem(m);
		return 1;
	}
	iso_address src, dst;
	to_iso_address(&src, p.src, p.src_len);
	to_iso_address(&dst, p.dst, p.dst_len);
	int seglen = be16_get(h + 5);
	int totlen = seglen;
	if (p.has_seg) {
		totlen = be16_get(p.seg.cng_tot_len);
		if (totlen != seglen) {
			clnp_segment seg = p.seg;
			if ((m = clnp_reass(m, &src, &dst, &seg)) == nullptr)
				return 0;
			clnp_stat.cns_reassembled++;
			h = mtod<const uint8_t *>(m);
			// The whole datagram's header: the first segment's, as long.
			if (m->len < h[1] || clnp_parse(h, &p) != 0) {
				m_freem(m);
				return 1;
			}
		}
	}
	clnp_option_index oidx = {};
	oidx.cni_er_reason = ER_INVREASON;
	const int hlen = h[1];
	if (p.opt_off < hlen)
		(void)clnp_opt_sanity(m, h + p.opt_off, hlen - p.opt_off, &oidx);
	clnp_stat.cns_delivered++;
	switch (h[4] & CNF_TYPE) {
	case CLNP_ER:
		if (oidx.cni_er_reason != ER_INVREASON)
			clnp_er_input(m, &src, oidx.cni_er_reason);
		else
			clnp_discard(m, 0x04);
		break;
	case CLNP_RAW:
	case CLNP_ECR:
		if (iso_debug(D_INPUT))
			printf("clnp_input: raw input of %d bytes\n", m_pkthdr(m).len);
		if (clnp_raw_input != nullptr)
			clnp_raw_input(m, hlen);
		else
			m_freem(m);
		break;
	case CLNP_EC:
		(void)clnp_echoreply(m, totlen, &src, &dst, &oidx);
		break;
	default:
		clnp_stat.cns_delivered--;
		clnp_stat.cns_noproto++;
		clnp_discard(m, 0x04);
		break;
	}
	return 0;
}

// Loop-back of our own PDU: counted in and out on the loopback device and
// on the table's local unit, shown to their packet-capture listeners
// behind the capture word, then queued for the second stage.
int
clnp_local_input(mbuf *m, rnh *nh)
{
	clnp_stat.cns_total++;
	const int32_t len = m_pkthdr(m).len;
	if (lodev != nullptr)
		ip_loop_count(lodev->ifd_counters, len);
	rtb *t = rt_table_find(AF_ISO_RT, nh->rnh_table);
	ifl *l = t != nullptr ? iflocal_find(t->rtb_index) : nullptr;
	if (l != nullptr && l->ifl_counters != nullptr)
		ip_loop_count(l->ifl_counters, len);
	ip_loop_capture(m, l, nh, ISO_CAPTURE_WORD, "clnp_local_input");
	return clnp_second_stage(m, nh) == 0 ? 0 : ENOBUFS;
}

int
clnp_forward(rnh *, mbuf *m)
{
	uint8_t *h = mtod<uint8_t *>(m);
	if (h[3] <= 1) {
		if (iso_debug(D_FORWARD))
			printf("clnp_forward: discarding datagram because ttl is zero\n");
		clnp_stat.cns_ttl_expired++;
		clnp_discard(m, 0xa0);
		return 0;
	}
	h[3]--;
	clnp_stat.cns_forward++;
	iso_gen_csum(m, CLNP_CKSUM_OFF, h[1]);
	return 1;
}

} // namespace kernel

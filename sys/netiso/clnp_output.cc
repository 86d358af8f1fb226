// CLNP output: a header from one of four templates in front of the data,
// the source from the table's primary address unless given, numbered when
// it may be segmented, checksummed, and handed to the next hop that the
// destination's route names. Echo requests for the router are answered
// through it.

#include "netiso/clnp.h"
#include "netiso/iso_cksum.h"
#include "netiso/iso_debug.h"
#include "netiso/iso_var.h"

#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/ip/ip_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

// clnp_output puts a header mbuf in front of the caller's data, looks the destination up in the
// route table and gives the packet to the next hop found. build fills the header from a template
// and the caller's settings, and the checksum follows because it covers the finished header.
// Failures before the hand-over free the packet through drop, then meet at one exit that corrects
// the counters. clnp_echoreply takes the same path with the addresses swapped. clnp_id advances
// once for each header that may be segmented.
uint16_t clnp_id;

namespace {

// The four differ only in byte 4, which holds the PDU type and the flag bits build may clear. Byte
// 3 is the lifetime: 30, unless the caller gives a nonzero ttl.
constexpr uint8_t dt_template[CLNP_FIXLEN] = {0x81, 0, 1, 30, 0xbc, 0, 0, 0, 0};
constexpr uint8_t raw_template[CLNP_FIXLEN] = {0x81, 0, 1, 30, 0xbd, 0, 0, 0, 0};
constexpr uint8_t echo_template[CLNP_FIXLEN] = {0x81, 0, 1, 30, 0xbe, 0, 0, 0, 0};
constexpr uint8_t echor_template[CLNP_FIXLEN] = {0x81, 0, 1, 30, 0xbf, 0, 0, 0, 0};

// When several flags are set, raw wins over echo and echo over echo reply.
const uint8_t *
template_for(int flags)
{
	if (flags & CLNP_SEND_RAW)
		return raw_template;
	if (flags & CLNP_ECHO)
		return echo_template;
	if (flags & CLNP_ECHOR)
		return echor_template;
	return dt_template;
}

int
drop(mbuf *m, int error, const char *why)
{
	if (iso_debug(D_OUTPUT) && why != nullptr)
		printf("%s", why);
	m_freem(m);
	return error;
}

// The header in front of the data: its length, or an errno value.
int
build(mbuf *h, const clnp_outctl *ctl, const iso_address &src, int datalen, int flags)
{
	uint8_t *b = mtod<uint8_t *>(h);
	memcpy(b, template_for(flags), CLNP_FIXLEN);
	if (ctl->ttl != 0)
		b[3] = ctl->ttl;
	if (flags & CLNP_NO_SEG)
		b[4] &= uint8_t(~CNF_SEG_OK);
	if (flags & CLNP_NO_ER)
		b[4] &= uint8_t(~CNF_ERR_OK);
	const iso_address &dst = ctl->dst->siso_addr;
	int off = CLNP_FIXLEN;
	if (dst.isoa_len > ISO_ADDR_MAX || src.isoa_len > ISO_ADDR_MAX + 1)
		return EINVAL;
	b[off++] = dst.isoa_len;
	memcpy(b + off, dst.isoa_genaddr, dst.isoa_len);
	off += dst.isoa_len;
	b[off++] = src.isoa_len;
	memcpy(b + off, src.isoa_genaddr, src.isoa_len);
	off += src.isoa_len;
	const bool seg = b[4] & CNF_SEG_OK;
	// With two 10-byte addresses off is 9 + 1 + 10 + 1 + 10 = 31; the six-byte segmentation part
	// makes hlen 37, and 100 bytes of data make total 137.
	const int hlen = off + (seg ? int(sizeof(clnp_segment)) : 0);
	if (hlen > CLNP_HDR_MAX)
		return EMSGSIZE;
	const int total = hlen + datalen;
	if (total > 0xffff)
		return EMSGSIZE;
	if (seg) {
		// The identifier wraps after 65535. Offset 0 with the full length describes a datagram in
		// one piece, which clnp_input delivers without reassembly.
		be16_put(b + off, clnp_id++);
		be16_put(b + off + 2, 0);
		be16_put(b + off + 4, uint16_t(total));
	}
	b[1] = uint8_t(hlen);
	be16_put(b + 5, uint16_t(total));
	h->len = hlen;
	m_pkthdr(h).len = total;
	// Negative, so that the caller can tell a length from a positive errno value.
	return -hlen;
}

} // namespace

int
clnp_output(mbuf *m, const clnp_outctl *ctl, int datalen, int flags, rtb *t)
{
	clnp_stat.cns_sent++;
	int error = 0;
	// Read before m_move_pkthdr takes the header away from m; both indexes are written into the
	// new header below.
	const uint32_t rcv = m != nullptr && (m->flags & M_PKTHDR) ? m_pkthdr(m).rcv_ifl_index : 0;
	const uint32_t out = m != nullptr && (m->flags & M_PKTHDR) ? m_pkthdr(m).lookup_ifl_index : 0;
	iff *local = nullptr;
	iso_address src = {};
	rnh *nh = nullptr;
	rt *r = nullptr;
	clnp_route_key key;
	mbuf *h = nullptr;
	if (t == nullptr)
		t = iso_rtb_lookup(ctl->rtbindex, 255, rcv != 0 ? rcv : ctl->ifindex, -1);
	if (t == nullptr) {
		error = drop(m, EINVAL, "clnp_output: packet dropped - no rtb\n");
		goto bad;
	}
	if ((local = iso_local_family(t)) == nullptr) {
		error = drop(m, EAFNOSUPPORT, "clnp_output: address family not supported\n");
		goto bad;
	}
	if (ctl->dst == nullptr || ctl->dst->siso_addr.isoa_len > ISO_ADDR_MAX) {
		error = drop(m, EINVAL, nullptr);
		goto bad;
	}
	if (ctl->src != nullptr) {
		src = ctl->src->siso_addr;
	} else {
		const iso_address &d = ctl->dst->siso_addr;
		uint8_t k[ISO_ADDR_MAX] = {};
		memcpy(k, d.isoa_genaddr, d.isoa_len);
		rt *cover = t->rtb_ops->rn_match(t, 1, uint16_t(d.isoa_len * 8), k, 0);
		if (cover == nullptr) {
			clnp_stat.cns_noroute++;
			error = drop(m, EHOSTUNREACH, "clnp_output: no route\n");
			goto bad;
		}
		(void)rt_get_final_nexthop(cover, 1);
		const iso_address *pri = iso_primary(t);
		if (pri->isoa_len == 0 || pri->isoa_len >= ISO_ADDR_MAX + 1) {
			error = drop(m, EADDRNOTAVAIL, nullptr);
			goto bad;
		}
		src = *pri;
		// The primary address names the system; selector 0 is the
		// network entity.
		if (src.isoa_len < ISO_ADDR_MAX)
			src.isoa_genaddr[src.isoa_len] = 0;
		src.isoa_len++;
	}
	if (flags & ~CLNP_VFLAGS) {
		error = drop(m, EINVAL, "clnp_output: flags not supported\n");
		goto bad;
	}
	if ((h = m_gethdr(M_DONTWAIT, MT_HEADER)) == nullptr) {
		error = drop(m, ENOBUFS, "clnp_output: no mbufs!\n");
		goto bad;
	}
	if (m != nullptr && (m->flags & M_PKTHDR))
		m_move_pkthdr(h, m);
	// The moved header may carry link flags of a received frame, as in an echo reply; they do not
	// describe the PDU being sent.
	h->flags &= ~M_LINK_BMCAST;
	h->next = m;
	m_pkthdr(h).rcv_ifl_index = rcv;
	m_pkthdr(h).lookup_ifl_index = out;
	m = h;
	if (int hl = build(h, ctl, src, datalen, flags); hl >= 0) {
		error = drop(m, hl, nullptr);
		goto bad;
	}
	// Two zero checksum bytes tell the receiver that no checksum is in use.
	if (flags & CLNP_NO_CKSUM)
		mtod<uint8_t *>(h)[7] = mtod<uint8_t *>(h)[8] = 0;
	else
		iso_gen_csum(h, CLNP_CKSUM_OFF, h->len);
	clnp_key_extract(&key, local, mtod<const uint8_t *>(h));
	nh = rtb_rt_lookup(t, reinterpret_cast<const uint8_t *>(&key), &r);
	if (nh == nullptr || r == nullptr) {
		clnp_stat.cns_noroute++;
		error = drop(m, EHOSTUNREACH, "clnp_output: packet dropped - no route\n");
		goto bad;
	}
	// Such a route accepts only packets with its own receiving interface, which a raw socket can
	// name in a control message.
	if ((r->rt_flags & RTF_IFCHECK) && r->rt_ifindex != rcv) {
		clnp_stat.cns_noroute++;
		error = drop(m, EHOSTUNREACH, "clnp_output: packet dropped rt_ifindex not eq rcvidx\n");
		goto bad;
	}
	nh->rnh_packets++;
	nh->rnh_bytes += uint32_t(m_pkthdr(m).len);
	// A PDU of our own has no receiving interface. One for a local address is given the table's
	// local unit, so that it has one when it is looped back.
	if (nh->rnh_type == RNH_LOCAL && m_pkthdr(m).rcv_ifl_index == 0) {
		rtb *nt = rt_table_find(AF_ISO_RT, nh->rnh_table);
		ifl *l = nt != nullptr ? iflocal_find(nt->rtb_index) : nullptr;
		if (l == nullptr) {
			clnp_stat.cns_noroute++;
			error = drop(m, ENOENT, "clnp_output: local_ifl not present\n");
			goto bad;
		}
		m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	}
	error = nh->rnh_output(nh, m, CLNP_LOCAL);
	if (error == 0)
		return 0;
bad:
	clnp_stat.cns_sent--;
	clnp_stat.cns_odropped++;
	if (iso_debug(D_OUTPUT))
		printf("clnp_output: error: %d\n", error);
	return error;
}

int
clnp_echoreply(mbuf *m, int totlen, const iso_address *src, const iso_address *dst,
    const clnp_option_index *)
{
	iso_sockaddr rdst = blank_siso, rsrc = blank_siso;
	rdst.siso_addr = *src;
	rsrc.siso_addr = *dst;
	clnp_outctl ctl = {};
	ctl.dst = &rdst;
	ctl.src = &rsrc;
	const uint8_t *h = mtod<const uint8_t *>(m);
	// Copied out now because the pull-up below may replace the buffer h points into.
	const int hlen = h[1];
	const bool seg = h[4] & CNF_SEG_OK;
	if (totlen >= hlen + CLNP_FIXLEN) {
		if (m->len < hlen + CLNP_FIXLEN &&
		    (m = m_pullup(m, hlen + CLNP_FIXLEN)) == nullptr) {
			clnp_stat.cns_badhlen++;
			return 1;
		}
		// If the echoed data itself starts with a CLNP header, its lifetime byte becomes the
		// reply's; a zero there leaves the template's.
		const uint8_t *d = mtod<const uint8_t *>(m) + hlen;
		if (d[0] == ISO8473_CLNP)
			ctl.ttl = d[3];
	}
	int flags = CLNP_ECHOR | CLNP_NOCACHE | (seg ? 0 : CLNP_NO_SEG);
	// The whole request, header included, becomes the reply's data, so its total length is passed
	// as the data length.
	int r = clnp_output(m, &ctl, totlen, flags, nullptr);
	if (iso_debug(D_OUTPUT))
		printf("clnp_echoreply: output returns %d\n", r);
	return r;
}

} // namespace kernel

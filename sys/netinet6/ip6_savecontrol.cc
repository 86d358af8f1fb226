// What IPv6 delivery hands a socket besides the data: the control
// messages it asked for, path-MTU notifications; and the helpers the
// layer's parts share over a received packet: the next-header byte before
// a header, and the auxiliary-data tag.

#include "netinet6/ip6_ctloutput.h"
#include "netinet6/ip6_exthdr.h"

#include "net/route/route.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet6/ip6_pktopts.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sockbuf.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr int CMSG_HDRLEN = 12;
constexpr int SCM_TIMESTAMP_TYPE = 2;
constexpr int IPV6_PATHMTU_TYPE = 44;
constexpr int IPV6_RECVNEXTHDR_TYPE = 72;
constexpr int AUX_TAG = 14, AUX_LEN = 48;

// One message in a buffer of its own at the end of *tail's chain;
// skipped when no buffer can be had.
void
append(mbuf ***tail, int level, int type, const void *data, int len)
{
	// The message records its unpadded length while the buffer is rounded up to 4: one byte of
	// data gives 13 in the header, a c->len of 16 and three zero bytes between.
	int total = CMSG_HDRLEN + len;
	mbuf *c = m_get(M_DONTWAIT, MT_CONTROL);
	if (c != nullptr && ((total + 3) & ~3) > m_trailingspace(c))
		m_clget(c, M_DONTWAIT);
	// The cluster may not have been had either, so the room is measured again before anything is
	// written.
	if (c == nullptr || ((total + 3) & ~3) > m_trailingspace(c)) {
		m_freem(c);
		return;
	}
	uint8_t *p = mtod<uint8_t *>(c);
	uint32_t h[3] = {uint32_t(total), uint32_t(level), uint32_t(type)};
	memcpy(p, h, sizeof h);
	memcpy(p + CMSG_HDRLEN, data, size_t(len));
	memset(p + total, 0, size_t(((total + 3) & ~3) - total));
	c->len = (total + 3) & ~3;
	**tail = c;
	*tail = &c->next;
}

} // namespace

void
ip6_savecontrol(inpcb *pcb, mbuf *m, mbuf **mp)
{
	// Messages already in the chain stay in front. From here tail holds the address of the last
	// next pointer, which append() moves on.
	mbuf **tail = mp;
	while (*tail != nullptr)
		tail = &(*tail)->next;
	const uint32_t f = pcb->inp_flags;
	const bool older = f & IN6P_RFC2292;
	socket *so = pcb->inp_socket;
	// The timestamp needs nothing from the packet, so it comes before the checks that end the work
	// for a null or short one.
	if (so != nullptr && (so->so_options & SO_TIMESTAMP)) {
		timeval tv;
		microtime(&tv);
		uint32_t v[2] = {uint32_t(tv.tv_sec), uint32_t(tv.tv_usec)};
		append(&tail, SOL_SOCKET, SCM_TIMESTAMP_TYPE, v, sizeof v);
	}
	if (m == nullptr || m->len < IP6_HDRLEN)
		return;
	const uint8_t *ip = mtod<const uint8_t *>(m);
	ip6_view v(ip);
	if (v.version() != 6)
		return;
	if (f & IN6P_PKTINFO) {
		in6_pktinfo pi;
		memcpy(pi.ipi6_addr, v.dst(), 16);
		pi.ipi6_ifindex = m_pkthdr(m).rcv_ifl_index;
		append(&tail, IPV6_OPT_LEVEL, older ? IPV6_2292PKTINFO : IPV6_PKTINFO, &pi, sizeof pi);
	}
	if (f & IN6P_HOPLIMIT) {
		int32_t hlim = v.hlim();
		append(&tail, IPV6_OPT_LEVEL, older ? IPV6_2292HOPLIMIT : IPV6_HOPLIMIT, &hlim, 4);
	}
	if (f & IN6P_TCLASS) {
		// The class lies between the 4 version bits and the 20 flow label bits: a first word of
		// 0x6b800000 shifts to 0x6b8 and masks to 0xb8.
		int32_t tclass = int32_t(be32_get(ip) >> 20 & 0xff);
		append(&tail, IPV6_OPT_LEVEL, IPV6_TCLASS, &tclass, 4);
	}
	// The extension headers, as far as each lies whole in the first buffer.
	if ((f & IN6P_HOPOPTS) && v.nxt() == IPPROTO6_HOPOPTS && m->len >= IP6_HDRLEN + 2) {
		// Hop-by-hop options are looked for only directly after the fixed header; the two bytes
		// tested above are there before the length is worked out.
		int len = ip6_exthdr_len(IPPROTO6_HOPOPTS, ip + IP6_HDRLEN);
		if (IP6_HDRLEN + len <= m->len)
			append(&tail, IPV6_OPT_LEVEL, older ? IPV6_2292HOPOPTS : IPV6_HOPOPTS,
			    ip + IP6_HDRLEN, len);
	}
	if (f & (IN6P_DSTOPTS | IN6P_RTHDR)) {
		int nxt = v.nxt(), off = IP6_HDRLEN;
		while (off + 2 <= m->len) {
			const uint8_t *h = ip + off;
			// For an upper-layer header this length means nothing, but the walk ends in either
			// case: here if it overruns the buffer, otherwise at the last branch below.
			int len = ip6_exthdr_len(nxt, h);
			if (off + len > m->len)
				break;
			if (nxt == IPPROTO6_DSTOPTS) {
				if (f & IN6P_DSTOPTS)
					append(&tail, IPV6_OPT_LEVEL,
					    older ? IPV6_2292DSTOPTS : IPV6_DSTOPTS, h, len);
			} else if (nxt == IPPROTO6_ROUTING) {
				if (f & IN6P_RTHDR)
					append(&tail, IPV6_OPT_LEVEL,
					    older ? IPV6_2292RTHDR : IPV6_RTHDR, h, len);
			} else if (nxt != IPPROTO6_HOPOPTS && nxt != IPPROTO6_AH) {
				break;
			}
			// Each header's first byte names the one after it. Hop-by-hop and authentication
			// headers are stepped over without a message.
			nxt = h[0];
			off += len;
		}
	}
	if (f & IN6P_RTBLIDX) {
		rtb *t = ip6_recv_table(ip6_recv_family(m));
		uint32_t index = t != nullptr ? t->rtb_index : 0xffffffffu;
		append(&tail, IPV6_OPT_LEVEL, IPV6_RTBL_INDEX, &index, 4);
	}
	if (f & IN6P_NEXTHDR) {
		// This is the fixed header's own field, so a packet with extension headers reports the
		// first of them, not the upper-layer protocol.
		uint8_t nxt = v.nxt();
		append(&tail, IPV6_OPT_LEVEL, IPV6_RECVNEXTHDR_TYPE, &nxt, 1);
	}
}

void
ip6_notify_pmtu(inpcb *pcb, const uint8_t *dst, const uint32_t *mtu)
{
	socket *so = pcb != nullptr ? pcb->inp_socket : nullptr;
	// The address must give its own length as 28, because that many bytes are copied from it and
	// the socket buffer takes it as a sockaddr.
	if (so == nullptr || dst == nullptr || mtu == nullptr || dst[0] != 28)
		return;
	uint8_t rec[32];
	memcpy(rec, dst, 28);
	memcpy(rec + 28, mtu, 4);
	mbuf *control = nullptr, **tail = &control;
	append(&tail, IPV6_OPT_LEVEL, IPV6_PATHMTU_TYPE, rec, sizeof rec);
	if (control == nullptr)
		return;
	SOCKBUF_LOCK(&so->so_rcv);
	// On failure the control buffer is still ours to free. On success the socket buffer owns it,
	// and sorwakeup_locked() releases the lock, so that path has no unlock.
	if (sbappendaddr_locked(&so->so_rcv, reinterpret_cast<const sockaddr *>(dst), nullptr,
	    control) == 0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		m_freem(control);
		return;
	}
	sorwakeup_locked(so);
}

// Finds the byte that names the header at off, so that a caller can read or rewrite it. With 8
// bytes of hop-by-hop options and off 48 it is the byte at 40; with off 40 it is the fixed
// header's own field. The walk also stops at ESP, at a header that is no extension, or at the end
// of the first buffer, and then returns the last such byte reached.
uint8_t *
ip6_get_prevhdr(mbuf *m, int off)
{
	if (off < IP6_HDRLEN || m->len < IP6_HDRLEN)
		return nullptr;
	uint8_t *ip = mtod<uint8_t *>(m);
	uint8_t *prev = ip + offsetof(ip6_wire, nxt);
	int nxt = *prev, len = IP6_HDRLEN;
	while (len < off && ip6_is_exthdr(nxt) && nxt != IPPROTO6_ESP && len + 2 <= m->len) {
		uint8_t *h = ip + len;
		int elen = ip6_exthdr_len(nxt, h);
		prev = h;
		nxt = h[0];
		len += elen;
	}
	return prev;
}

// Reuses the tag a packet already has, so repeated calls share one zero-filled area; null when no
// memory can be had at once.
void *
ip6_addaux(mbuf *m)
{
	if (void *d = ip6_findaux(m))
		return d;
	m_tag *t = m_tag_alloc(0, AUX_TAG, AUX_LEN, M_DONTWAIT);
	if (t == nullptr)
		return nullptr;
	memset(t + 1, 0, AUX_LEN);
	m_tag_prepend(m, t);
	return t + 1;
}

void *
ip6_findaux(mbuf *m)
{
	m_tag *t = m_tag_find(m, AUX_TAG, nullptr);
	return t != nullptr ? static_cast<void *>(t + 1) : nullptr;
}

// Pointers got earlier from ip6_addaux() or ip6_findaux() are dead after this.
void
ip6_delaux(mbuf *m)
{
	if (m_tag *t = m_tag_find(m, AUX_TAG, nullptr))
		m_tag_delete(m, t);
}

} // namespace kernel

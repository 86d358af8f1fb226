// Delivery of one datagram to a UDP socket: the control data its flags
// ask for, the label stack it arrived with, the forwarding-engine tag,
// and the record in the receive buffer.

#include "netinet/udp/udp_var.h"

#include "netinet/ip/ip_control.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_ctloutput.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sockbuf.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "sys/socketvar.h"

namespace kernel {

namespace {

constexpr int UDP_HLEN = 8;
constexpr int IP_RECVMPLS = 112;
constexpr int IP_RECVMPLS_TAG = 118;
constexpr int MTAG_MPLS_INFO = 44;
constexpr int LABEL_BOS = 0x1;		// third byte of a stack entry

// Room for a message of size data bytes at the end of the control data:
// the last buffer when it has the space, else a new one linked behind.
// Null when neither can be had.
uint8_t *
cmsg_room(mbuf **control, int type, int size)
{
	mbuf *last = *control;
	while (last != nullptr && last->next != nullptr)
		last = last->next;
	int space = int(CMSG_SPACE(u_int(size)));
	if (last != nullptr && !(last->flags & M_EXT) && m_trailingspace(last) >= space) {
		auto *cp = reinterpret_cast<cmsghdr *>(last->data + last->len);
		memset(cp, 0, size_t(space));
		cp->cmsg_len = CMSG_LEN(u_int(size));
		cp->cmsg_level = 0;
		cp->cmsg_type = type;
		last->len += space;
		return CMSG_DATA(cp);
	}
	mbuf *n = sbcreatecontrol(nullptr, size, type, 0);
	if (n == nullptr)
		return nullptr;
	if (last != nullptr)
		last->next = n;
	else
		*control = n;
	return CMSG_DATA(mtod<cmsghdr *>(n));
}

} // namespace

void
udp_parse_opt_data(mbuf *labels, mbuf **control)
{
	if (labels == nullptr || !(labels->flags & M_PKTHDR))
		return;
	// The entries up to the bottom of the stack, never past the bytes held.
	int held = m_pkthdr(labels).len / 4;
	int n = 0;
	for (; n < held; n++) {
		uint8_t e[4];
		if (m_copydata_nopanic(labels, n * 4, 4, e) != 0)
			break;
		if (e[2] & LABEL_BOS) {
			n++;
			break;
		}
	}
	// One count byte, and a message within one cluster.
	if (n > 0 && n <= 255 && 4 + 4 * n <= MCLBYTES - 16) {
		if (uint8_t *d = cmsg_room(control, IP_RECVMPLS, 4 + 4 * n)) {
			d[1] = uint8_t(n);
			m_copydata(labels, 0, 4 * n, d + 4);
		}
	}
	m_tag *t = m_tag_locate(labels, 0, MTAG_MPLS_INFO, nullptr);
	if (t != nullptr && t->len > 0 && t->len <= MCLBYTES - 16)
		if (uint8_t *d = cmsg_room(control, IP_RECVMPLS_TAG, t->len))
			memcpy(d, t + 1, t->len);
}

void
udp_append(inpcb *inp, const uint8_t *ip, mbuf *m, int off, const sockaddr *from,
    mbuf *labels)
{
	socket *so = inp->inp_socket;
	mbuf *control = nullptr;
	if ((inp->inp_flags & INP_CONTROLOPTS) || (so->so_options & (SO_TIMESTAMP | SO_BINTIME))) {
		if (inp->inp_vflag & INP_IPV6) {
			// An IPv6 socket's flags are IPv6's: its own routine reads
			// them, without the ones only IPv6 headers can answer.
			const uint32_t saved = inp->inp_flags;
			inp->inp_flags &= ~IN6P_IPV6_ONLY_RECV;
			ip6_savecontrol(inp, m, &control);
			inp->inp_flags = saved;
		} else {
			ip_savecontrol(inp, &control, ip, m);
		}
	}
	if (labels != nullptr) {
		udp_parse_opt_data(labels, &control);
		m_freem(labels);
	}
	parse_mtag_to_cmsg(&control, m);
	if (!(inp->inp_flags & INP_UDP_KEEPHDRS))
		m_adj(m, off + UDP_HLEN);
	// An IPv6 socket that carries IPv4 sees the sender v4-mapped.
	uint8_t mapped[28];
	if (inp->inp_vflag & INP_IPV6) {
		in6_sin_2_v4mapsin6(reinterpret_cast<const uint8_t *>(from), mapped);
		from = reinterpret_cast<const sockaddr *>(mapped);
	}
	SOCKBUF_LOCK(&so->so_rcv);
	if (sbappendaddr_locked(&so->so_rcv, from, m, control) == 0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		m_freem(m);
		m_freem(control);
		udpstat.udps_fullsock++;
		return;
	}
	sorwakeup_locked(so);
}

} // namespace kernel

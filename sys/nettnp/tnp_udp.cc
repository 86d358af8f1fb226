// UDP over TNP (protocol 4) and the delivery of raw TNP protocols.

#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_subr.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Adds and strips the UDP header carried inside TNP packets and queues incoming data on the
// matching socket. Output passes down through tnp_output, which completes the checksum; input
// verifies it, finds the control block by ports and source, and appends the data with the sender's
// address. Both input functions consume the packet on every path.
uint32_t tudpstat[TUDPS_NCOUNTERS];

int
tnp_udp_output(mbuf *m, tcb *cb)
{
	// Taken before the header is prepended, because the length field counts data bytes alone.
	int datalen = m_pkthdr(m).len;
	m = tnp_mprepend(m, sizeof(tnp_udphdr));
	if (m == nullptr)
		return ENOBUFS;
	if (cb->tcb_laddr.stnp_port == 0) {
		uint16_t p = tnp_alloc_port(TNP_PROTO_UDP);
		if (p == 0) {
			m_freem(m);
			return EADDRINUSE;
		}
		cb->tcb_laddr.stnp_port = p;
	}
	uint8_t *u = reinterpret_cast<uint8_t *>(m->data);
	// Ports are copied as they are, being already in network order.
	memcpy(u, &cb->tcb_laddr.stnp_port, 2);
	memcpy(u + 2, &cb->tcb_raddr.stnp_port, 2);
	be16_put(u + 4, uint16_t(datalen));
	be16_put(u + 6, 0);
	tudpstat[TUDPS_SENT]++;
	return tnp_output(m, cb->tcb_raddr.stnp_addr, TNP_PROTO_UDP, nullptr, cb, 0);
}

void
tnp_udp_input(mbuf *m)
{
	int hdrlen = tnp_hdrlen_of(uint8_t(m->data[0]));
	int need = hdrlen + int(sizeof(tnp_udphdr));
	// m_pullup frees the chain when it fails, so just a packet that was too short is left to free
	// here.
	if (m_pkthdr(m).len < need || (m->len < need && (m = m_pullup(m, need)) == nullptr)) {
		if (m != nullptr)
			m_freem(m);
		tudpstat[TUDPS_SHORT]++;
		return;
	}
	tnp_hdr_info h = tnp_hdr_parse(reinterpret_cast<uint8_t *>(m->data));
	const uint8_t *u = reinterpret_cast<uint8_t *>(m->data) + hdrlen;
	// A zero field means the sender computed no checksum; tnp_setsum sends a computed zero as
	// 0xffff to keep the two apart. The check needs the TNP header, so it must run before that is
	// stripped.
	if (be16_get(u + 6) != 0 && tnp_checksum(m) != 0) {
		tudpstat[TUDPS_BADSUM]++;
		m_freem(m);
		return;
	}
	uint16_t sport, dport;
	memcpy(&sport, u, 2);
	memcpy(&dport, u + 2, 2);
	bool bcast = m->flags & M_LINK_BCAST;
	m_adj(m, hdrlen);
	tcb *cb = tnp_tcblookup(dport, h.src, sport, TNP_PROTO_UDP, true);
	if (cb == nullptr || cb->tcb_socket == nullptr) {
		tudpstat[bcast ? TUDPS_NOPORT_BCAST : TUDPS_NOPORT]++;
		m_freem(m);
		return;
	}
	socket *so = cb->tcb_socket;
	// The datagram's own length comes from the peer: one that claims more
	// than arrived is cut short and dropped; extra bytes are trimmed.
	int have = m_pkthdr(m).len - int(sizeof(tnp_udphdr));
	int claimed = be16_get(m->data + 4);
	if (claimed > have) {
		tudpstat[TUDPS_SHORT]++;
		m_freem(m);
		return;
	}
	sockaddr_tnp from = {8, AF_TNP, sport, h.src};
	m_adj(m, sizeof(tnp_udphdr));
	// A negative count trims the tail: 20 bytes present and 12 claimed removes 8.
	if (claimed < have)
		m_adj(m, claimed - have);
	mbuf *control = nullptr;
	if (so->so_options & SO_TIMESTAMP) {
		// The arrival time travels in front of the data.
		timeval tv;
		microtime(&tv);
		uint32_t stamp[2] = {uint32_t(tv.tv_sec), uint32_t(tv.tv_usec)};
		m = tnp_mprepend(m, sizeof(stamp));
		// The failed prepend has already freed the packet.
		if (m == nullptr)
			return;
		memcpy(m->data, stamp, sizeof(stamp));
	}
	SOCKBUF_LOCK(&so->so_rcv);
	if (sbappendaddr_locked(&so->so_rcv, reinterpret_cast<sockaddr *>(&from), m, control) ==
	    0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		tudpstat[TUDPS_FULLSOCK]++;
		m_freem(m);
		if (control != nullptr)
			m_freem(control);
		return;
	}
	tudpstat[TUDPS_DELIVERED]++;
	// This call releases the buffer lock, which is why the success path has no unlock.
	sorwakeup_locked(so);
}

void
tnp_rawinput(mbuf *m, uint32_t src, int proto)
{
	// Raw protocols carry no ports, so both are looked up as 0; a socket connected to the source
	// is preferred over an unconnected one.
	tcb *cb = tnp_tcblookup(0, src, 0, proto, true);
	if (cb == nullptr || cb->tcb_socket == nullptr) {
		m_freem(m);
		return;
	}
	socket *so = cb->tcb_socket;
	sockaddr_tnp from = {8, AF_TNP, 0, src};
	SOCKBUF_LOCK(&so->so_rcv);
	if (sbappendaddr_locked(&so->so_rcv, reinterpret_cast<sockaddr *>(&from), m, nullptr) ==
	    0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		m_freem(m);
		return;
	}
	sorwakeup_locked(so);
}

} // namespace kernel

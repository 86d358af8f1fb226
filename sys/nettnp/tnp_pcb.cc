// TNP control blocks: attach and detach, binding and connecting, the
// ephemeral ports and the lookups of the input paths.

#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_var.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {

// Ties each TNP socket to a control block holding its local and remote address, and links the
// blocks into one list that every lookup scans from the newest. Attach builds the block, bind and
// connect fill in the addresses, and the input paths find the receiver through tnp_tcblookup. A
// zero remote address and port mean unconnected, which is what makes a block eligible for wildcard
// matches. Ports are stored and compared in network order throughout; the ephemeral range
// variables are in host order.
MALLOC_DECLARE(M_SONAME);

tcb *tcblist;
uint16_t tnp_port_ephemeral_lo = 1024;
// This bound is exclusive: 65534 is the highest port handed out, so the successor kept in
// tnp_port_ephemeral_last still fits 16 bits.
uint16_t tnp_port_ephemeral_hi = 65535;
uint16_t tnp_port_ephemeral_last = 1024;
u_long tcb_sendspace = 65536;
u_long tcb_recvspace = 65536;

int
tcb_attach(socket *so, int proto)
{
	// Space is reserved if either buffer has no limit yet; a socket that already has both keeps
	// its sizes.
	if (so->so_snd.sb_hiwat == 0 || so->so_rcv.sb_hiwat == 0) {
		int error = soreserve(so, tcb_sendspace, tcb_recvspace);
		if (error != 0)
			return error;
	}
	auto *cb = static_cast<tcb *>(malloc(sizeof(tcb), M_PCB, M_NOWAIT | M_ZERO));
	if (cb == nullptr)
		return ENOBUFS;
	switch (so->so_type) {
	case SOCK_STREAM:
	case SOCK_SEQPACKET:
		if (proto != TNP_PROTO_RDP) {
			free(cb, M_PCB);
			return EINVAL;
		}
		cb->tcb_conn = static_cast<rdp_conn *>(
		    malloc(sizeof(rdp_conn), M_PCB, M_NOWAIT | M_ZERO));
		if (cb->tcb_conn == nullptr) {
			free(cb, M_PCB);
			return ENOBUFS;
		}
		rdp_conn_init(cb->tcb_conn, cb);
		break;
	case SOCK_DGRAM:
		// Datagram sockets get UDP whatever protocol was asked for, while raw sockets keep the
		// caller's number.
		proto = TNP_PROTO_UDP;
		break;
	case SOCK_RAW:
		break;
	default:
		free(cb, M_PCB);
		return EINVAL;
	}
	cb->tcb_proto = uint8_t(proto);
	cb->tcb_socket = so;
	cb->tcb_laddr = {8, AF_TNP, 0, 0};
	cb->tcb_raddr = {8, AF_TNP, 0, 0};
	// The block is linked last, after all allocations, so the error paths above have just memory
	// to free.
	cb->tcb_next = tcblist;
	if (tcblist != nullptr)
		tcblist->tcb_prev = cb;
	tcblist = cb;
	so->so_pcb = cb;
	return 0;
}

void
tcb_detach(tcb *cb)
{
	socket *so = cb->tcb_socket;
	if (so != nullptr) {
		ACCEPT_LOCK();
		SOCK_LOCK(so);
		// The back pointer is cleared before sofree, which may free the socket.
		so->so_pcb = nullptr;
		sofree(so);	// releases both locks
	}
	if (cb->tcb_prev != nullptr)
		cb->tcb_prev->tcb_next = cb->tcb_next;
	else
		tcblist = cb->tcb_next;
	if (cb->tcb_next != nullptr)
		cb->tcb_next->tcb_prev = cb->tcb_prev;
	if (cb->tcb_conn != nullptr) {
		// The connection is closed before its memory goes, and the block is freed last because the
		// connection was initialised with a pointer to it.
		if (cb->tcb_proto == TNP_PROTO_RDP)
			rdp_conn_set_state(cb->tcb_conn, RDP_STATE_CLOSED);
		free(cb->tcb_conn, M_PCB);
	}
	free(cb, M_PCB);
}

namespace {

// Whether a block answers for the asked protocol, by its socket type.
bool
tcb_candidate(tcb *cb, int proto)
{
	socket *so = cb->tcb_socket;
	if (so == nullptr)
		return false;
	switch (so->so_type) {
	case SOCK_RAW:
		return cb->tcb_proto == proto;
	case SOCK_SEQPACKET:
	case SOCK_STREAM:
		return proto == TNP_PROTO_RDP;
	case SOCK_DGRAM:
		return proto == TNP_PROTO_UDP;
	default:
		return false;
	}
}

bool
local_addr_ok(uint32_t a)
{
	return a == 0 || a == tnp_local_addr || (a == tnp_addr_chassis_server && a != 0) ||
	    a == TNP_ADDR_BCAST;
}

} // namespace

// Prefers a block connected to exactly this peer; with wildcard set, a second pass accepts an
// unconnected block on the same local port. The local address is not compared.
tcb *
tnp_tcblookup(uint16_t lport, uint32_t raddr, uint16_t rport, int proto, bool wildcard)
{
	for (tcb *cb = tcblist; cb != nullptr; cb = cb->tcb_next)
		if (tcb_candidate(cb, proto) && cb->tcb_raddr.stnp_addr == raddr &&
		    cb->tcb_raddr.stnp_port == rport && cb->tcb_laddr.stnp_port == lport)
			return cb;
	if (!wildcard)
		return nullptr;
	for (tcb *cb = tcblist; cb != nullptr; cb = cb->tcb_next)
		if (tcb_candidate(cb, proto) && cb->tcb_raddr.stnp_addr == 0 &&
		    cb->tcb_raddr.stnp_port == 0 && cb->tcb_laddr.stnp_port == lport)
			return cb;
	return nullptr;
}

tcb *
tnp_tcblookforport(tcb *self, uint16_t port, int proto)
{
	for (tcb *cb = tcblist; cb != nullptr; cb = cb->tcb_next) {
		if (cb == self || !tcb_candidate(cb, proto))
			continue;
		if (cb->tcb_laddr.stnp_port == port)
			return cb;
		// A port also counts as taken when another block is connected to it on this engine's own
		// address.
		uint32_t ra = cb->tcb_raddr.stnp_addr;
		if (ra != 0 && (ra == tnp_local_addr || ra == tnp_addr_chassis_server) &&
		    cb->tcb_raddr.stnp_port == port)
			return cb;
	}
	return nullptr;
}

uint16_t
tnp_alloc_port(int proto)
{
	// The first pass continues after the last port given out, the second restarts at the low end.
	// If the next port is 1030 and it is taken, 1031 is returned and the search next starts at
	// 1032. Just unconnected blocks make a port taken here.
	for (int pass = 0; pass < 2; pass++) {
		uint32_t start = pass == 0 ? tnp_port_ephemeral_last : tnp_port_ephemeral_lo;
		for (uint32_t p = start; p < tnp_port_ephemeral_hi; p++) {
			uint16_t np = tnp_htons(uint16_t(p));
			bool used = false;
			for (tcb *cb = tcblist; cb != nullptr && !used; cb = cb->tcb_next)
				used = tcb_candidate(cb, proto) && cb->tcb_raddr.stnp_addr == 0 &&
				    cb->tcb_raddr.stnp_port == 0 && cb->tcb_laddr.stnp_port == np;
			if (!used) {
				tnp_port_ephemeral_last = uint16_t(p + 1);
				return np;
			}
		}
	}
	return 0;
}

int
tcb_bind(tcb *cb, const sockaddr_tnp *addr)
{
	if (addr == nullptr) {
		uint16_t p = tnp_alloc_port(cb->tcb_proto);
		if (p == 0)
			return EADDRINUSE;
		cb->tcb_laddr = {8, AF_TNP, p, 0};
		return 0;
	}
	// The address is stored before it is checked, so the failure paths have to clear what they
	// refuse: both fields for a foreign address, the port alone for a conflict.
	cb->tcb_laddr = *addr;
	cb->tcb_laddr.stnp_len = 8;
	cb->tcb_laddr.stnp_family = AF_TNP;
	if (!local_addr_ok(addr->stnp_addr)) {
		cb->tcb_laddr.stnp_addr = 0;
		cb->tcb_laddr.stnp_port = 0;
		return EADDRNOTAVAIL;
	}
	if (addr->stnp_port != 0) {
		// SO_REUSEPORT on the binding socket is enough to share a port; the current holder's
		// options are not looked at.
		if (tnp_tcblookforport(cb, addr->stnp_port, cb->tcb_proto) != nullptr &&
		    !(cb->tcb_socket->so_options & SO_REUSEPORT)) {
			cb->tcb_laddr.stnp_port = 0;
			return EADDRNOTAVAIL;
		}
		return 0;
	}
	uint16_t p = tnp_alloc_port(cb->tcb_proto);
	if (p == 0)
		return EADDRINUSE;
	cb->tcb_laddr.stnp_port = p;
	return 0;
}

int
tcb_connect(tcb *cb, const sockaddr_tnp *addr)
{
	socket *so = cb->tcb_socket;
	// Raw sockets stay at port 0, which is the local port tnp_rawinput looks up.
	if (so->so_type != SOCK_RAW && cb->tcb_laddr.stnp_port == 0) {
		uint16_t p = tnp_alloc_port(cb->tcb_proto);
		if (p == 0)
			return EADDRINUSE;
		cb->tcb_laddr.stnp_port = p;
	}
	cb->tcb_raddr = *addr;
	cb->tcb_raddr.stnp_len = 8;
	cb->tcb_raddr.stnp_family = AF_TNP;
	// No packet is exchanged here: the peer is recorded and the socket counts as connected at
	// once.
	soisconnected(so);
	return 0;
}

int
tcb_disconnect(tcb *cb)
{
	if (cb->tcb_raddr.stnp_addr == 0)
		return ENOTCONN;
	// Clearing the peer makes the block match wildcard lookups again; the local port is kept.
	cb->tcb_raddr.stnp_addr = 0;
	cb->tcb_raddr.stnp_port = 0;
	return 0;
}

sockaddr_tnp *
tcb_getaddr(uint16_t port, uint32_t addr)
{
	auto *sa = static_cast<sockaddr_tnp *>(malloc(sizeof(sockaddr_tnp), M_SONAME, M_WAITOK));
	if (sa != nullptr)
		*sa = {8, AF_TNP, port, addr};
	return sa;
}

int
tcb_sockaddr(socket *so, bool remote, sockaddr **nam)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	const sockaddr_tnp &a = remote ? cb->tcb_raddr : cb->tcb_laddr;
	*nam = reinterpret_cast<sockaddr *>(tcb_getaddr(a.stnp_port, a.stnp_addr));
	return *nam != nullptr ? 0 : ENOMEM;
}

int
tcb_output(tcb *cb, mbuf *m)
{
	switch (cb->tcb_socket->so_type) {
	case SOCK_DGRAM:
		return tnp_udp_output(m, cb);
	case SOCK_RAW:
		return tnp_output(m, cb->tcb_raddr.stnp_addr, cb->tcb_proto, nullptr, cb, 0);
	default:
		// The packet is consumed on this path too, so the caller must not touch it after an error.
		m_freem(m);
		return EINVAL;
	}
}

int
tcb_register_destructor(socket *so, void (*fn)(void *), void *arg)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr || !(cb->tcb_flags & TCB_REPLICATION))
		return EINVAL;
	// One destructor is held per block; a second registration replaces the first.
	cb->tcb_destructor = fn;
	cb->tcb_destructor_arg = arg;
	return 0;
}

} // namespace kernel

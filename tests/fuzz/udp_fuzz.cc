// Fuzz target for UDP input: a datagram from a neighbour to our address,
// its UDP bytes, lengths and checksum from the input, on a unit of the
// table where three sockets wait (port 7 plain, port 9 keeping headers,
// port 11 restricted to its arrival interface), with or without a label
// stack. Bytes: flags (1 label stack, 2 link broadcast, 4 blackhole, 8
// right checksum, 16 a 4-byte option, 32 the IP total length from bytes
// 2 and 3, 64 the incoming-interface check on), the label-stack length,
// the total length (2), the label bytes, then the UDP bytes. Every
// datagram is counted received once; nothing is left behind once the
// sockets' buffers are flushed.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet/in_pending.h"
#include "netinet/udp/udp_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {
MALLOC_DECLARE(M_SONAME);
}

using namespace kernel;
using namespace inetfuzz;

namespace {

socket *socks[3];

socket *
open_socket(uint16_t port, uint32_t flags)
{
	socket *so = soalloc(M_NOWAIT);
	ucred *cr = crget();
	cr->cr_ngroups = 1;
	cr->cr_uidinfo = uifind(0);
	cr->cr_ruidinfo = uifind(0);
	so->so_type = SOCK_DGRAM;
	so->so_proto = &inetsw[ip_protox[17]];
	so->so_cred = cr;
	so->so_count = 1;
	if (udp_usrreqs.pru_attach(so, 17, nullptr) != 0)
		fault("no UDP socket");
	sotoinpcb(so)->inp_flags |= flags;
	sockaddr_in a = {};
	a.sin_len = sizeof a;
	a.sin_family = AF_INET;
	a.sin_port = be16(port);
	if (udp_usrreqs.pru_bind(so, reinterpret_cast<sockaddr *>(&a), nullptr) != 0)
		fault("UDP socket not bound");
	return so;
}

void
udp_boot()
{
	boot();
	malloc_init(M_SONAME);
	malloc_init(M_PCB);
	socks[0] = open_socket(7, 0);
	socks[1] = open_socket(9, INP_UDP_KEEPHDRS | INP_RECVDSTADDR);
	socks[2] = open_socket(11, INP_IIF_RESTRICT);
}

} // namespace

FUZZ_TARGET(udp_boot, 4, 4096)
{
	const uint8_t flags = data[0];
	size_t nlabels = (flags & 1) ? data[1] : 0;
	if (4 + nlabels > size)
		nlabels = size - 4;
	const uint8_t *labels_in = data + 4, *udp = data + 4 + nlabels;
	size_t ulen = size - 4 - nlabels;
	const size_t hl = (flags & 16) ? 24 : 20;

	std::vector<uint8_t> b(hl, 0);
	b.insert(b.end(), udp, udp + ulen);
	b[0] = uint8_t(0x40 | hl / 4);
	be16_put(&b[2], (flags & 32) ? be16_get(data + 2) : uint16_t(b.size()));
	b[8] = 64;
	b[9] = 17;
	b[12] = 10, b[13] = 1, b[14] = 0, b[15] = 5;
	memcpy(&b[16], our_ip, 4);
	if (hl == 24)
		b[20] = b[21] = b[22] = b[23] = 1;
	if ((flags & 8) && ulen >= 8) {
		b[hl + 6] = b[hl + 7] = 0;
		uint32_t src, dst;
		memcpy(&src, &b[12], 4);
		memcpy(&dst, &b[16], 4);
		mbuf *t = packet(b.data(), b.size(), 0, 0);
		if (t == nullptr)
			return;
		uint16_t c = udp_cksum(t, int(hl), int(ulen), src, dst);
		m_freem(t);
		memcpy(&b[hl + 6], &c, 2);
	}
	blackhole = (flags & 4) ? 1 : 0;
	ip_iif_restrict = (flags & 64) ? 1 : 0;

	const u_int mbufs = mbstat.m_mbufs;
	const uint32_t received = udpstat.udps_ipackets;
	mbuf *m = packet(b.data(), b.size(), size_t(flags >> 5) * 16, W.ifl_index());
	if (m == nullptr)
		return;
	if (flags & 2)
		m->flags |= M_LINK_BMCAST;
	mbuf *labels = nullptr;
	if (flags & 1) {
		labels = packet(labels_in, nlabels, 0, 0);
		if (labels == nullptr) {
			m_freem(m);
			return;
		}
	}
	udp_input(m, int(hl), labels);
	if (udpstat.udps_ipackets != received + 1)
		fault("a datagram is not counted once");
	for (socket *so : socks) {
		SOCKBUF_LOCK(&so->so_rcv);
		sbflush_locked(&so->so_rcv);
		SOCKBUF_UNLOCK(&so->so_rcv);
	}
	drain_all();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
}

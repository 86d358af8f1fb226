// Fuzz target for raw IPv4 input: a received datagram handed to the raw
// sockets as ICMP input and the protocol switch hand it over, with the
// sockets' protocols, addresses, tables and flags from the input. Bytes:
// socket count (low 3 bits), then per socket {protocol, address choice,
// table, receive flags}, then the datagram's protocol, source choice and
// the payload. Every datagram must end queued on a socket or released
// and counted; the sockets' queues are read back and nothing is left.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"

#include "netinet/raw/raw_ip_var.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

constexpr int MAX_SOCKETS = 7;
const uint8_t peer[4] = {10, 1, 0, 5}, other[4] = {10, 1, 0, 9};

uint32_t
addr_of(uint8_t choice)
{
	const uint8_t *p = nullptr;
	switch (choice & 3) {
	case 1: p = our_ip; break;
	case 2: p = peer; break;
	case 3: p = other; break;
	default: return 0;
	}
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

socket *
open_raw(uint8_t proto)
{
	socket *so = soalloc(M_NOWAIT);
	if (so == nullptr)
		fault("no socket");
	so->so_proto = &inetsw[3];
	so->so_cred = crhold(thread0.td_ucred);
	so->so_count = 1;
	if (rip_attach(so, proto, &thread0) != 0)
		fault("attach refused");
	return so;
}

void
close_raw(socket *so)
{
	sbflush(&so->so_rcv);
	so->so_state |= SS_NOFDREF;
	so->so_count = 0;
	if (rip_detach(so) != 0)
		fault("detach refused");
}

} // namespace

FUZZ_TARGET(boot, 1, SIZE_MAX)
{
	int n = data[0] & 7;
	if (n > MAX_SOCKETS)
		n = MAX_SOCKETS;
	size_t pos = 1;
	if (size < pos + size_t(n) * 4 + 2 || size > 4096)
		return;
	const u_int mbufs = mbstat.m_mbufs;
	socket *socks[MAX_SOCKETS] = {};
	for (int i = 0; i < n; i++, pos += 4) {
		socks[i] = open_raw(data[pos]);
		inpcb *inp = sotoinpcb(socks[i]);
		inp->inp_laddr.ia4 = addr_of(data[pos + 1]);
		inp->inp_faddr.ia4 = addr_of(uint8_t(data[pos + 1] >> 2));
		inp->inp_rtbl_idx = (data[pos + 2] & 1) ? TABLE : (data[pos + 2] & 2) ? TABLE + 1 : 0;
		inp->inp_flags |= data[pos + 3] & (INP_RECVOPTS | INP_RECVDSTADDR | INP_RECVIF);
	}
	uint8_t proto = data[pos];
	uint8_t src = data[pos + 1];
	pos += 2;
	// A 20-byte header, then the payload, which may be empty.
	std::vector<uint8_t> b(20, 0);
	b.insert(b.end(), data + pos, data + size);
	b[0] = 0x45;
	be16_put(&b[2], uint16_t(b.size()));
	b[8] = 64;
	b[9] = proto;
	uint32_t s = addr_of(src) != 0 ? addr_of(src) : addr_of(2);
	memcpy(&b[12], &s, 4);
	memcpy(&b[16], our_ip, 4);

	int queued_before = 0;
	for (int i = 0; i < n; i++)
		queued_before += socks[i]->so_rcv.sb_cc != 0;
	const uint32_t noproto = ipstat.ips_noproto;
	mbuf *m = packet(b.data(), b.size(), (src >> 4) * 4, W.ifl_index());
	if (m == nullptr) {
		for (int i = 0; i < n; i++)
			close_raw(socks[i]);
		return;
	}
	rip_input(m, 20, 0);
	int takers = 0;
	for (int i = 0; i < n; i++)
		takers += socks[i]->so_rcv.sb_cc != 0;
	if (takers == 0 && ipstat.ips_noproto == noproto)
		fault("a datagram no socket took is not counted");
	if (queued_before != 0)
		fault("a socket held data before the datagram");
	for (int i = 0; i < n; i++)
		close_raw(socks[i]);
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
}

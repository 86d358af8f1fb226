// Fuzz target for the IPv6 transports' input: a received packet handed to
// UDP over IPv6 or to the raw IPv6 sockets, with the sockets' protocols,
// addresses, ports, tables, checksum offsets and flags from the input.
// Bytes: mode (bit 0: UDP, else raw; bits 4-6: how the packet is cut),
// socket count (low 3 bits), then per socket {kind/protocol, address
// choice, port or checksum offset, table and flags}, then the packet's
// next header, source and destination choices, and the transport bytes.
// Every packet must end queued on a socket or released and counted; the
// queues are read back, the sockets closed, and no buffer is left.

#include "fuzz_once.h"
#include "inet6_fuzz_boot.h"

#include "netinet/raw/raw_ip_var.h"
#include "netinet/udp/udp_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/raw_ip6.h"
#include "netinet6/udp6_var.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

using namespace kernel;
using namespace inet6fuzz;

namespace {

constexpr int MAX_SOCKETS = 7;
const uint8_t LOCAL[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t PEER[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
const uint8_t GROUP[16] = {0xff, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
const uint8_t LINKLOCAL[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

const uint8_t *
addr_of(uint8_t choice)
{
	static const uint8_t any[16] = {};
	switch (choice & 3) {
	case 1: return LOCAL;
	case 2: return PEER;
	case 3: return GROUP;
	default: return any;
	}
}

protosw *
row(int type, int proto)
{
	for (protosw &p : inet6sw)
		if (p.pr_type == type && (type != SOCK_RAW || p.pr_protocol == proto))
			return &p;
	return nullptr;
}

socket *
open_socket(bool udp, uint8_t proto)
{
	socket *so = soalloc(M_NOWAIT);
	if (so == nullptr)
		fault("no socket");
	so->so_type = udp ? SOCK_DGRAM : SOCK_RAW;
	so->so_proto = udp ? row(SOCK_DGRAM, 17) : row(SOCK_RAW, proto == 58 ? 58 : 255);
	so->so_cred = crhold(thread0.td_ucred);
	so->so_count = 1;
	pr_usrreqs *u = so->so_proto->pr_usrreqs;
	if (u->pru_attach(so, udp ? 17 : proto, &thread0) != 0)
		fault("attach refused");
	return so;
}

void
close_socket(socket *so)
{
	sbflush(&so->so_rcv);
	so->so_state |= SS_NOFDREF;
	so->so_count = 0;
	if (so->so_proto->pr_usrreqs->pru_detach(so) != 0)
		fault("detach refused");
}

void
build_world()
{
	boot();
	socket_layer_init();
}

} // namespace

FUZZ_TARGET(build_world, 2, 4096)
{
	const bool udp = data[0] & 1;
	const int cut = (data[0] >> 4) & 7;
	int n = data[1] & 7;
	size_t pos = 2;
	if (size < pos + size_t(n) * 4 + 3)
		return;
	const u_int mbufs = mbstat.m_mbufs;
	socket *socks[MAX_SOCKETS] = {};
	for (int i = 0; i < n; i++, pos += 4) {
		socks[i] = open_socket(udp, data[pos]);
		inpcb *inp = sotoinpcb(socks[i]);
		if (udp) {
			// Bound as bind leaves a block: the address, the port, the hashes.
			socks[i]->so_options |= (data[pos] & 1) ? SO_REUSEPORT : 0;
			memcpy(in6p_laddr(inp), addr_of(data[pos + 1]), 16);
			inp->inp_lport = __builtin_bswap16(uint16_t(5000 + (data[pos + 2] & 3)));
			if (in_pcbinshash(inp) != 0)
				fault("no port entry");
		} else {
			memcpy(in6p_laddr(inp), addr_of(data[pos + 1]), 16);
			memcpy(in6p_faddr(inp), addr_of(uint8_t(data[pos + 1] >> 2)), 16);
			inp->in6p_cksum = (data[pos + 2] & 0x80) ? -1 : (data[pos + 2] & 0x1e);
		}
		inp->inp_rtbl_idx = (data[pos + 3] & 1) ? TABLE : (data[pos + 3] & 2) ? TABLE + 1 : 0;
		inp->inp_flags |= (data[pos + 3] & 4) ? INP_IIF_RESTRICT : 0;
	}
	const uint8_t nxt = udp ? 17 : data[pos];
	const uint8_t *src = (data[pos + 1] & 1) ? LINKLOCAL : PEER;
	const uint8_t *dst = addr_of(uint8_t(data[pos + 2] | 1));
	if (data[pos + 2] & 4)
		dst = GROUP;
	pos += 3;
	std::vector<uint8_t> b = ip6_packet(nxt, 64, src, dst, data + pos, size - pos);
	mbuf *m = packet(b.data(), b.size(), cut * 8, W.ifl_index());
	if (m != nullptr) {
		int off = 40;
		int r = udp ? udp6_input(&m, &off, nxt) : rip6_input(&m, &off, nxt);
		if (r != IP6_INPUT_TAKEN && r != IP6_INPUT_DROPPED)
			fault("an input result outside its two");
		// The error answers go out through the hook; run what was queued.
		run_workers();
	}
	for (int i = 0; i < n; i++)
		close_socket(socks[i]);
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer is left behind");
}

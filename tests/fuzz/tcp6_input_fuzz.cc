// Fuzz target for TCP segment input over IPv6: segments from two
// neighbours (2001:db8:1::5 and ::6) to our address 2001:db8:5::1 (or the
// source the active open chose) through
// tcp6_input, where a dual-stack listener waits on [::]:80, an IPv6-only
// one on [::]:179, and, when the input asks, an active open from an
// ephemeral port to [2001:db8:1::5]:4000. The handshake, the SYN cache
// and its cookies, the state machine, SACK, reassembly, time-wait and the
// replies over IPv6 are all reached.
//
// Bytes: world flags (bit 0 cookies off, bit 1 SACK off, bit 2 window
// scaling and time stamps off, bit 3 the active open), then records of
// [op][length][TCP bytes] (destination port 0: the active open's).
// Op bits: 0 a right checksum; 1 sequence and
// acknowledgement numbers relative to what we last sent that neighbour;
// 2 from ::6 rather than ::5; 3 a destination-options header in front
// of the segment; 4-6 an action after the segment (send data, shut down
// for writing, forget the SYN cache, run the retransmit, persist and
// keep-alive, or delayed-ACK timers, read the receive buffers); 7 the
// segment in small buffers.
//
// Checks: every segment is counted received once; every connection keeps
// snd_una <= snd_nxt <= snd_max; every segment we send is a well-formed
// IPv6 TCP segment with a right checksum; and once the listeners are
// closed, the SYN cache emptied and time-wait run out, every block,
// buffer, SACK hole and reassembly segment is back.

#include "fuzz_once.h"
#include "inet6_fuzz_boot.h"
#include "tcp_fuzz_world.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp.h"
#include "netinet/tcp/tcp_syncache.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_id.h"
#include "netinet6/tcp6_var.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

using namespace kernel;
using namespace inet6fuzz;
using namespace tcpfuzz;

namespace {

const uint8_t OURS[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t PEERS[2][16] = {
    {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5},
    {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6},
};
constexpr int IP6_HLEN = 40;

sent_to last[2];

// The TCP checksum over the IPv6 pseudo-header of the segment at off.
uint16_t
tcp6_sum(const uint8_t *ip6, size_t off, size_t tlen)
{
	uint8_t ph[40] = {};
	memcpy(ph, ip6 + 8, 32);
	be32_put(ph + 32, uint32_t(tlen));
	ph[39] = IPPROTO_TCP;
	return uint16_t(~sum16(sum16(0, ph, sizeof ph), ip6 + off, tlen));
}

// The neighbours' next hop: checks and records what left, then frees it.
int
capture(rnh *, mbuf *m, int)
{
	const int len = m_pkthdr(m).len;
	std::vector<uint8_t> b(size_t(len > 0 ? len : 0));
	if (!b.empty())
		m_copydata(m, 0, len, b.data());
	m_freem(m);
	if (len < IP6_HLEN + 20 || (b[0] >> 4) != 6 || b[6] != IPPROTO_TCP)
		fault("a packet we sent is not an IPv6 TCP segment");
	const size_t tlen = size_t(len - IP6_HLEN);
	if (be16_get(&b[4]) != tlen)
		fault("a payload length is wrong");
	if (tcp6_sum(b.data(), IP6_HLEN, tlen) != 0)
		fault("a segment we sent has a wrong checksum");
	const uint8_t *th = &b[IP6_HLEN];
	const size_t thl = size_t(th[12] >> 4) * 4;
	if (thl < 20 || thl > tlen)
		fault("a segment we sent has a bad data offset");
	int who = -1;
	for (int i = 0; i < 2; i++)
		if (memcmp(&b[24], PEERS[i], 16) == 0)
			who = i;
	if (who < 0)
		return 0;
	last[who].note(th, uint32_t(tlen - thl));
	return 0;
}

socket *
tcp_socket(bool v6only)
{
	ip6_v6only = v6only ? 1 : 0;
	socket *so = tcp_socket_in(&inet6sw[2], tcp6_usrreqs, W.t->rtb_index);
	ip6_v6only = 0;
	return so;
}

sockaddr_in6
sin6(const uint8_t *a, uint16_t port)
{
	sockaddr_in6 s = {};
	s.sin6_len = sizeof s;
	s.sin6_family = AF_INET6;
	s.sin6_port = be16(port);
	if (a != nullptr)
		memcpy(s.sin6_addr, a, 16);
	return s;
}

socket *
listener(const uint8_t *addr, uint16_t port, bool v6only)
{
	return listen_at(tcp_socket(v6only), tcp6_usrreqs, sin6(addr, port));
}

void
tcp6_boot()
{
	boot();
	socket_layer_init();
	// The neighbours' next hop leaves by our unit, a link of 1500 bytes.
	W.fwd->rnh_output = capture;
	W.fwd->rnh_iff = &W.fam;
	W.fam.iff_mtu = 1500;
	// Our address is the table's own, the source of what we open.
	std::memcpy(static_cast<in6_rtb_aux *>(W.t->rtb_afdata)->sin6_addr, OURS, 16);
}

} // namespace

FUZZ_TARGET(tcp6_boot, 1, 8192)
{
	const uint8_t world = data[0];
	const input_world saved(world);
	last[0] = last[1] = sent_to{};
	socket *ls[2] = {listener(nullptr, 80, false), listener(nullptr, 179, true)};
	uint8_t ours[16];
	memcpy(ours, OURS, 16);
	socket *active = nullptr;
	if (world & 8) {
		active = tcp_socket(false);
		sockaddr_in6 p = sin6(PEERS[0], 4000);
		if (tcp6_usrreqs.pru_connect(active, reinterpret_cast<sockaddr *>(&p), nullptr) != 0)
			fault("no active open");
		// The segments go to the source the open chose.
		memcpy(ours, in6p_laddr(sotoinpcb(active)), 16);
	}

	for (size_t at = 1; at + 2 <= size;) {
		const uint8_t op = data[at];
		size_t n = data[at + 1];
		at += 2;
		if (n > size - at)
			n = size - at;
		const size_t ext = (op & 8) ? 8 : 0;
		const size_t off = IP6_HLEN + ext;
		std::vector<uint8_t> ip(off + (n < 20 ? 20 : n), 0);
		memcpy(&ip[off], data + at, n);
		at += n;
		const int who = (op & 4) ? 1 : 0;
		ip[0] = 0x60;
		be16_put(&ip[4], uint16_t(ip.size() - IP6_HLEN));
		ip[6] = ext ? 60 : IPPROTO_TCP;
		ip[7] = 64;
		memcpy(&ip[8], PEERS[who], 16);
		memcpy(&ip[24], ours, 16);
		if (ext) {
			// Next header TCP, length 0, a PadN option of four bytes.
			ip[IP6_HLEN] = IPPROTO_TCP;
			ip[IP6_HLEN + 2] = 1;
			ip[IP6_HLEN + 3] = 4;
		}
		uint8_t *th = &ip[off];
		if (active != nullptr && be16_get(th + 2) == 0 && active->so_pcb != nullptr)
			memcpy(th + 2, &sotoinpcb(active)->inp_lport, 2);
		if (op & 2) {
			be32_put(th + 4, be32_get(th + 4) + last[who].ack);
			be32_put(th + 8, be32_get(th + 8) + last[who].next);
		}
		if (op & 1) {
			th[16] = th[17] = 0;
			be16_put(th + 16, tcp6_sum(ip.data(), off, ip.size() - off));
		}
		mbuf *m = packet(ip.data(), ip.size(), (op & 128) ? 28 : 0, W.ifl_index());
		if (m == nullptr)
			break;
		const uint32_t before = tcpstat.tcps_rcvtotal;
		int o = int(off);
		(void)tcp6_input(&m, &o, IPPROTO_TCP);
		if (tcpstat.tcps_rcvtotal - before > 1)
			fault("a segment is counted received more than once");
		after_segment((op >> 4) & 7, ls, 2, active, tcp6_usrreqs, MHLEN);
	}

	close_all(ls, 2, active, tcp6_usrreqs);
	saved.restore_and_check();
}

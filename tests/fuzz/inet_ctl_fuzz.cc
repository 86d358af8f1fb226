// Fuzz target for the IPv4 and TCP socket options and the IPv4 control
// messages of a send: a UDP, a TCP and (for root) a raw socket of one
// sender, bound in the unit's table, take up to sixteen requests from the
// input. Bytes: flags (bit 0 an unprivileged sender, uid 1001), then
// records of [request][name (2)][length][value]. Request bits 0-1 the socket
// (UDP, TCP, raw, the TCP socket listening), bit 2 a get rather than a
// set, bits 3-4 the level (IPPROTO_IP, IPPROTO_TCP, SOL_SOCKET), or, with
// both bits, a datagram sent on the socket with the value as its control
// messages (the name then picks the destination: 10.7.0.5 or one of the
// unit's groups). Values are copied in and out of buffers of their exact
// length, so the sanitizers see any access past them. Once the sockets
// are closed every buffer, block and group record is back.

#include "../host/kern/cred_fixture.h"
#include "fuzz_once.h"
#include "inet_fuzz_boot.h"

#include "netinet/in_mcast.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet/udp/udp_var.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

constexpr int MAX_REQUESTS = 16;
const uint8_t peer[4] = {10, 7, 0, 5}, group[4] = {239, 1, 1, 1};
ucred *creds[2];

void
ctl_boot()
{
	boot();
	if (in_mtable == nullptr)
		in_mtable = itable32_create(0, 0);
	creds[0] = make_cred(0);
	creds[1] = make_cred(1001);
}

socket *
open_socket(int type, int proto, ucred *cr, uint16_t port)
{
	socket *so = soalloc(M_NOWAIT);
	so->so_type = short(type);
	so->so_proto = &inetsw[ip_protox[proto]];
	so->so_cred = crhold(cr);
	so->so_count = 1;
	if (so->so_proto->pr_usrreqs->pru_attach(so, proto, nullptr) != 0) {
		so->so_count = 0;
		so->so_state |= SS_NOFDREF;
		sofree(so);
		return nullptr;
	}
	sotoinpcb(so)->inp_rtbl_idx = W.t->rtb_index;
	if (port != 0) {
		sockaddr_in a = sin_of(our_ip, port);
		(void)so->so_proto->pr_usrreqs->pru_bind(so, reinterpret_cast<sockaddr *>(&a), nullptr);
	}
	return so;
}

// A datagram of 16 bytes with the value as its control data.
void
send_with_control(socket *so, uint16_t name, const uint8_t *v, size_t n)
{
	mbuf *control = nullptr;
	if (n > 0) {
		control = m_get(M_DONTWAIT, MT_CONTROL);
		if (control == nullptr)
			return;
		if (n > size_t(MLEN)) {
			m_clget(control, M_DONTWAIT);
			if (!(control->flags & M_EXT)) {
				m_free(control);
				return;
			}
		}
		memcpy(control->data, v, n);
		control->len = int32_t(n);
	}
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		m_freem(control);
		return;
	}
	memset(m->data, 'p', 16);
	m->len = m_pkthdr(m).len = 16;
	sockaddr_in to = sin_of(name & 1 ? group : peer, 53);
	(void)so->so_proto->pr_usrreqs->pru_send(so, 0, m, reinterpret_cast<sockaddr *>(&to),
	    control, nullptr);
}

void
close_socket(socket *so)
{
	if (so != nullptr)
		(void)soclose(so);
}

} // namespace

FUZZ_TARGET(ctl_boot, 1, 4096)
{
	ucred *cr = creds[data[0] & 1];
	const u_int mbufs = mbstat.m_mbufs;
	const u_int pcb = malloc_type_mem_used(M_PCB);
	const u_int records = malloc_type_mem_used(M_INGRENTRY) + malloc_type_mem_used(M_INIFMULTI);
	const uint32_t udps = udbinfo.ipi_count, tcps = tcbinfo.ipi_count;

	socket *socks[4] = {open_socket(SOCK_DGRAM, IPPROTO_UDP, cr, 5353),
	    open_socket(SOCK_STREAM, IPPROTO_TCP, cr, 0),
	    open_socket(SOCK_RAW, 255, cr, 0),
	    open_socket(SOCK_STREAM, IPPROTO_TCP, cr, 8080)};
	if (socks[3] != nullptr && solisten(socks[3], 4, nullptr) != 0)
		fault("no listener");

	int requests = 0;
	for (size_t at = 1; at + 4 <= size && requests < MAX_REQUESTS; requests++) {
		const uint8_t req = data[at];
		const uint16_t name = be16_get(data + at + 1);
		size_t n = data[at + 3];
		at += 4;
		const size_t given = n < size - at ? n : size - at;
		std::vector<uint8_t> in(data + at, data + at + given);
		at += given;
		socket *so = socks[req & 3];
		if (so == nullptr)
			continue;
		const int level = (req >> 3) & 3;
		if (level == 3) {
			if ((req & 3) != 1 && (req & 3) != 3)
				send_with_control(so, name, in.data(), in.size());
			continue;
		}
		static const int levels[3] = {0, IPPROTO_TCP, SOL_SOCKET};	// 0: IPv4
		// Exactly sized, on the heap: reads and writes past the value show.
		auto *v = static_cast<uint8_t *>(__builtin_malloc(n ? n : 1));
		if (!in.empty())
			memcpy(v, in.data(), in.size());
		memset(v + in.size(), 0, n - in.size());
		sockopt s = {(req & 4) ? SOPT_GET : SOPT_SET, levels[level], name, v, n, nullptr};
		const int error = (req & 4) ? sogetopt(so, &s) : sosetopt(so, &s);
		if ((req & 4) && error == 0 && s.sopt_valsize > n)
			fault("a get reports more than the buffer holds");
		__builtin_free(v);
		drain_all();
	}

	for (socket *so : socks)
		close_socket(so);
	drain_all();
	if (udbinfo.ipi_count != udps || tcbinfo.ipi_count != tcps)
		fault("a control block was left behind");
	if (malloc_type_mem_used(M_PCB) != pcb)
		fault("PCB memory was left behind");
	if (malloc_type_mem_used(M_INGRENTRY) + malloc_type_mem_used(M_INIFMULTI) != records)
		fault("a group record was left behind");
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
}

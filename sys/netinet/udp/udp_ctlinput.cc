// Errors ICMP reports about datagrams we sent: to the one socket of the
// quoted datagram, or to every socket of the peer when nothing is quoted.

#include "netinet/udp/udp_var.h"

#include "netinet/icmp/icmp_var.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_view.h"
#include "net/route/route.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "sys/socketvar.h"

namespace kernel {

inpcb *
udp_notify(inpcb *inp, int error)
{
	kassert(mtx_owned(&inp->inp_mtx));
	inp->inp_socket->so_error = u_short(error);
	sorwakeup(inp->inp_socket);
	sowwakeup(inp->inp_socket);
	return inp;
}

void
udp_ctlinput(int cmd, sockaddr *sa, void *arg)
{
	// ICMP hands over the short form (length 8).
	if (sa == nullptr || sa->sa_family != AF_INET || sa->sa_len < 8)
		return;
	uint32_t faddr;
	memcpy(&faddr, sa->sa_data + 2, 4);
	if (faddr == 0)
		return;
	if (cmd == PRC_HOSTDEAD)
		arg = nullptr;
	if (cmd < 0 || cmd >= PRC_NCMDS || inetctlerrmap[cmd] == 0)
		return;
	int error = inetctlerrmap[cmd];
	if (arg == nullptr) {
		in_pcbnotifyall(&udbinfo, faddr, error, udp_notify);
		return;
	}
	// The quote holds the header and at least 8 bytes behind it. The block
	// is looked for in the table the error arrived in (default 0).
	const auto *p = static_cast<const icmp_ctlparam *>(arg);
	const uint8_t *ip = p->ip;
	uint16_t key = p->table != nullptr ? p->table->rtb_index : 0;
	int hlen = ipv4_view(ip).hlen();
	// The ports in network order, as the control blocks keep them.
	const udp_view uh(ip + hlen);
	uint16_t sport = be16(uh.sport()), dport = be16(uh.dport());
	uint32_t laddr;
	memcpy(&laddr, ipv4_view(ip).src(), 4);
	mtx_guard info(&udbinfo.ipi_mtx);
	inpcb *inp = in_pcblookup_hash(&udbinfo, faddr, dport, laddr, sport, key, 0);
	if (inp != nullptr) {
		mtx_guard g(&inp->inp_mtx);
		if (inp->inp_socket != nullptr)
			udp_notify(inp, error);
	}
}

} // namespace kernel

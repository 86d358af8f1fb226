// The net.inet.tcp node with the settings of the common routines, the
// counters, the connection list and the credential query.

#include "netinet/tcp/tcp_var.h"

#include "netinet6/in6_pcb.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

// The control block as the list shows it: kernel addresses become the
// connection's identifier (the block's own) or 0.
void
tcpcb_image(const tcpcb *tp, uint32_t id, tcpcb *x)
{
	memcpy(static_cast<void *>(x), tp, sizeof *x);
	x->reass_queue = nullptr;
	x->rexmt_timer = x->persist_timer = x->keep_timer = x->msl2_timer = x->delack_timer =
	    nullptr;
	x->t_inpcb = reinterpret_cast<inpcb *>(uintptr_t(id));
	x->snd_holes_first = nullptr;
	x->snd_holes_last = nullptr;
	x->sack_nexthole = nullptr;
	x->sav = nullptr;
}

void
xtcpcb_fill(inpcb *inp, xtcpcb *xt, xinpcb *xi)
{
	*xt = xtcpcb{};
	xt->xt_len = sizeof(xtcpcb);
	in_pcbtoxinpcb(inp, xi);
	xt->xt_inp = xi->xi_inp;
	xt->xt_socket = xi->xi_socket;
	uint32_t id = uint32_t(inp->inp_gencnt);
	if (inp->inp_vflag & INP_TIMEWAIT) {
		xt->xt_tp.t_state = TCPS_TIME_WAIT;
	} else if (const tcpcb *tp = intotcpcb(inp)) {
		tcpcb_image(tp, id, &xt->xt_tp);
		xt->xt_inp.inp_ppcb = reinterpret_cast<void *>(uintptr_t(id));
	}
	if (inp->inp_socket == nullptr)
		xt->xt_socket.xso_protocol = IPPROTO_TCP;
}

bool
may_see(ucred *cred, inpcb *inp)
{
	if (cred == nullptr)
		return true;
	if (inp->inp_vflag & INP_TIMEWAIT) {
		const tcptw *tw = intotw(inp);
		return tw == nullptr || tw->tw_cred == nullptr || cr_cansee(cred, tw->tw_cred) == 0;
	}
	return inp->inp_socket == nullptr ||
	    cr_canseesocket(cred, inp->inp_socket->so_cred) == 0;
}

int
tcp_pcblist(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->oldptr == nullptr) {
		size_t n = tcbinfo.ipi_count;
		return SYSCTL_OUT(req, nullptr, 2 * sizeof(xinpgen) + (n + n / 8) * sizeof(xtcpcb));
	}
	if (req->newptr != nullptr)
		return EPERM;
	ucred *cred = req->td != nullptr ? req->td->td_ucred : nullptr;
	INP_INFO_LOCK(&tcbinfo);
	uint64_t gencnt = tcbinfo.ipi_gencnt;
	uint32_t n = tcbinfo.ipi_count;
	INP_INFO_UNLOCK(&tcbinfo);
	xinpgen xig = {sizeof(xinpgen), n, gencnt, so_gencnt};
	int error = SYSCTL_OUT(req, &xig, sizeof xig);
	if (error != 0)
		return error;
	auto **list = static_cast<inpcb **>(malloc((n + 1) * sizeof(inpcb *), M_TEMP, M_NOWAIT));
	if (list == nullptr)
		return ENOMEM;
	auto *xt = static_cast<xtcpcb *>(malloc(sizeof(xtcpcb), M_TEMP, M_NOWAIT | M_ZERO));
	auto *xi = static_cast<xinpcb *>(malloc(sizeof(xinpcb), M_TEMP, M_NOWAIT | M_ZERO));
	if (xt == nullptr || xi == nullptr) {
		free(list, M_TEMP);
		if (xt != nullptr)
			free(xt, M_TEMP);
		if (xi != nullptr)
			free(xi, M_TEMP);
		return ENOMEM;
	}
	uint32_t got = 0;
	INP_INFO_LOCK(&tcbinfo);
	for (inpcb *inp = tcb.first(); inp != nullptr && got < n; inp = inpcb_list::next(inp)) {
		INP_LOCK(inp);
		if (inp->inp_gencnt <= gencnt && may_see(cred, inp))
			list[got++] = inp;
		INP_UNLOCK(inp);
	}
	INP_INFO_UNLOCK(&tcbinfo);
	// The PCB zone never hands memory back, so a block freed meanwhile is
	// still readable; its generation tells it apart.
	for (uint32_t i = 0; i < got && error == 0; i++) {
		inpcb *inp = list[i];
		INP_INFO_LOCK(&tcbinfo);
		bool same = inp->inp_gencnt <= gencnt && inp->inp_vflag != 0;
		if (same)
			xtcpcb_fill(inp, xt, xi);
		INP_INFO_UNLOCK(&tcbinfo);
		if (same)
			error = SYSCTL_OUT(req, xt, sizeof *xt);
	}
	free(xi, M_TEMP);
	free(xt, M_TEMP);
	free(list, M_TEMP);
	if (error != 0)
		return error;
	INP_INFO_LOCK(&tcbinfo);
	xig = {sizeof(xinpgen), tcbinfo.ipi_count, tcbinfo.ipi_gencnt, so_gencnt};
	INP_INFO_UNLOCK(&tcbinfo);
	return SYSCTL_OUT(req, &xig, sizeof xig);
}

// The credential of a connection named by its local and foreign ends.
// lookup finds it under tcbinfo's lock.
template <typename Lookup>
int
getcred_of(ucred *cred, Lookup lookup, sysctl_req *req)
{
	xucred xuc = {};
	int error = 0;
	INP_INFO_LOCK(&tcbinfo);
	inpcb *inp = lookup();
	if (inp == nullptr || inp->inp_socket == nullptr)
		error = ENOENT;
	else if ((error = cr_canseesocket(cred, inp->inp_socket->so_cred)) == 0)
		cru2x(inp->inp_socket->so_cred, &xuc);
	INP_INFO_UNLOCK(&tcbinfo);
	return error != 0 ? error : SYSCTL_OUT(req, &xuc, sizeof xuc);
}

int
getcred_lookup(ucred *cred, uint32_t laddr, uint16_t lport, uint32_t faddr, uint16_t fport,
    sysctl_req *req)
{
	return getcred_of(cred, [&] {
		return in_pcblookup_hash(&tcbinfo, faddr, fport, laddr, lport, 0, 0);
	}, req);
}

ucred *
privileged_caller(sysctl_req *req, int *error)
{
	ucred *cred = req->td != nullptr ? req->td->td_ucred : nullptr;
	*error = cred == nullptr ? EPERM : suser_cred(cred, SUSER_ALLOWJAIL);
	return cred;
}

int
tcp_getcred(sysctl_oid *, void *, int, sysctl_req *req)
{
	int error;
	ucred *cred = privileged_caller(req, &error);
	if (error != 0)
		return error;
	sockaddr_in addrs[2];	// local, then foreign
	error = SYSCTL_IN(req, addrs, sizeof addrs);
	if (error != 0)
		return error;
	return getcred_lookup(cred, addrs[0].sin_addr, addrs[0].sin_port, addrs[1].sin_addr,
	    addrs[1].sin_port, req);
}

int
tcp6_getcred(sysctl_oid *, void *, int, sysctl_req *req)
{
	int error;
	ucred *cred = privileged_caller(req, &error);
	if (error != 0)
		return error;
	tcp_sockaddr6 addrs[2];
	error = SYSCTL_IN(req, addrs, sizeof addrs);
	if (error != 0)
		return error;
	bool m0 = tcp_sin6_is_mapped(addrs[0]), m1 = tcp_sin6_is_mapped(addrs[1]);
	if (m0 && !m1)
		return EINVAL;
	if (!m0)
		return getcred_of(cred, [&] {
			return in6_pcblookup_hash(&tcbinfo, addrs[1].sin6_addr, addrs[1].sin6_port,
			    addrs[0].sin6_addr, addrs[0].sin6_port, 0, 0);
		}, req);
	return getcred_lookup(cred, tcp_sin6_v4(addrs[0]), addrs[0].sin6_port,
	    tcp_sin6_v4(addrs[1]), addrs[1].sin6_port, req);
}

} // namespace

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_INT(_net_inet_tcp, 3, mssdflt, CTLFLAG_RW, &tcp_mssdflt, 0,
    "Default TCP Maximum Segment Size");
SYSCTL_INT(_net_inet_tcp, 13, v6mssdflt, CTLFLAG_RW, &tcp_v6mssdflt, 0,
    "Default TCP Maximum Segment Size for IPv6");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, minmss, CTLFLAG_RW, &tcp_minmss, 0,
    "Minmum TCP Maximum Segment Size");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, minmssoverload, CTLFLAG_RW, &tcp_minmssoverload, 0,
    "Number of TCP Segments per Second allowed tobe under the MINMSS Size");
SYSCTL_INT(_net_inet_tcp, 5, rttdflt, CTLFLAG_RW, &tcp_rttdflt, 0,
    "Default maximum TCP Round Trip Time");
SYSCTL_INT(_net_inet_tcp, 1, rfc1323, CTLFLAG_RW, &tcp_do_rfc1323, 0,
    "Enable rfc1323 (high performance TCP) extensions");
SYSCTL_INT(_net_inet_tcp, 17, send_mssdflt, CTLFLAG_RW, &tcp_send_mssdflt, 0, "");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, tcbhashsize, CTLFLAG_RD | CTLFLAG_TUN, &tcp_tcbhashsize, 0,
    "Size of TCP control-block hashtable");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, do_tcpdrain, CTLFLAG_RW, &do_tcpdrain, 0,
    "Enable tcp_drain routine for extra help when low on mbufs");
SYSCTL_UINT(_net_inet_tcp, OID_AUTO, pcbcount, CTLFLAG_RD, &tcbinfo.ipi_count, 0,
    "Number of active PCBs");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, icmp_may_rst, CTLFLAG_RW, &icmp_may_rst, 0,
    "Certain ICMP unreachable messages may abort connections in SYN_SENT");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, isn_reseed_interval, CTLFLAG_RW, &tcp_isn_reseed_interval,
    0, "Seconds between reseeding of ISN secret");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, source_quench, CTLFLAG_RW, &tcp_do_source_quench, 0,
    "React to ICMP Source Quench messages");
SYSCTL_STRUCT(_net_inet_tcp, 4, stats, CTLFLAG_RW, &tcpstat, tcpstat,
    "TCP statistics (struct tcpstat, netinet/tcp/tcp_var.h)");
SYSCTL_PROC(_net_inet_tcp, 11, pcblist, CTLFLAG_RD | CTLTYPE_OPAQUE, nullptr, 0, tcp_pcblist,
    "S,xtcpcb", "List of active TCP connections");
SYSCTL_PROC(_net_inet_tcp, OID_AUTO, getcred, CTLTYPE_OPAQUE | CTLFLAG_RW, nullptr, 0,
    tcp_getcred, "S,xucred", "Get the xucred of a TCP connection");

SYSCTL_NODE(_net_inet_tcp, OID_AUTO, inflight, CTLFLAG_RW, nullptr,
    "TCP inflight data limiting");
SYSCTL_INT(_net_inet_tcp_inflight, OID_AUTO, enable, CTLFLAG_RW, &tcp_inflight_enable, 0,
    "Enable automatic TCP inflight data limiting");
SYSCTL_INT(_net_inet_tcp_inflight, OID_AUTO, debug, CTLFLAG_RW, &tcp_inflight_debug, 0,
    "Debug TCP inflight calculations");
SYSCTL_PROC(_net_inet_tcp_inflight, OID_AUTO, rttthresh, CTLTYPE_INT | CTLFLAG_RW,
    &tcp_inflight_rttthresh, 0, sysctl_msec_to_ticks, "I",
    "RTT threshold below which inflight will deactivate itself");
SYSCTL_INT(_net_inet_tcp_inflight, OID_AUTO, min, CTLFLAG_RW, &tcp_inflight_min, 0,
    "Lower-bound for TCP inflight window");
SYSCTL_INT(_net_inet_tcp_inflight, OID_AUTO, max, CTLFLAG_RW, &tcp_inflight_max, 0,
    "Upper-bound for TCP inflight window");
SYSCTL_INT(_net_inet_tcp_inflight, OID_AUTO, stab, CTLFLAG_RW, &tcp_inflight_stab, 0,
    "Inflight Algorithm Stabilization 20 = 2 packets");

SYSCTL_DECL(_net_inet6);
SYSCTL_NODE(_net_inet6, IPPROTO_TCP, tcp6, CTLFLAG_RW, nullptr, "TCP6");
SYSCTL_PROC(_net_inet6_tcp6, OID_AUTO, getcred, CTLTYPE_OPAQUE | CTLFLAG_RW, nullptr, 0,
    tcp6_getcred, "S,xucred", "Get the xucred of a TCP6 connection");

} // namespace kernel

// net.inet.tcp.drop: an administrator ends one connection, named by its
// foreign and local ends. A listener is left alone; a time-wait record is
// closed at once.

#include "netinet/tcp/tcp_var.h"

#include "netinet6/in6_pcb.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr size_t DROP_SLOT = 128;	// one socket address per slot

struct drop_ends {
	uint32_t faddr, laddr;
	uint16_t fport, lport;
	bool v6;	// a true IPv6 pair, its addresses in faddr6 and laddr6
	uint8_t faddr6[16], laddr6[16];
};

// The pair named by the two slots: 0, or EINVAL for mixed or malformed
// families.
int
parse_ends(const uint8_t *fs, const uint8_t *ls, drop_ends *e)
{
	*e = drop_ends{};
	if (fs[1] == AF_INET && ls[1] == AF_INET && fs[0] == sizeof(sockaddr_in) &&
	    ls[0] == sizeof(sockaddr_in)) {
		sockaddr_in f, l;
		memcpy(&f, fs, sizeof f);
		memcpy(&l, ls, sizeof l);
		*e = {f.sin_addr, l.sin_addr, f.sin_port, l.sin_port, false};
		return 0;
	}
	if (fs[1] == AF_INET6 && ls[1] == AF_INET6 && fs[0] == sizeof(tcp_sockaddr6) &&
	    ls[0] == sizeof(tcp_sockaddr6)) {
		tcp_sockaddr6 f, l;
		memcpy(&f, fs, sizeof f);
		memcpy(&l, ls, sizeof l);
		if (tcp_sin6_is_mapped(f)) {
			if (!tcp_sin6_is_mapped(l))
				return EINVAL;
			*e = {tcp_sin6_v4(f), tcp_sin6_v4(l), f.sin6_port, l.sin6_port, false};
		} else {
			e->v6 = true;
			e->fport = f.sin6_port;
			e->lport = l.sin6_port;
			memcpy(e->faddr6, f.sin6_addr, 16);
			memcpy(e->laddr6, l.sin6_addr, 16);
		}
		return 0;
	}
	return EINVAL;
}

int
sysctl_drop(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->oldptr != nullptr || req->oldlen != 0)
		return EINVAL;
	if (req->newptr == nullptr)
		return EPERM;
	if (req->newlen < 2 * DROP_SLOT)
		return ENOMEM;
	uint8_t slots[2][DROP_SLOT];
	int error = SYSCTL_IN(req, slots, sizeof slots);
	if (error != 0)
		return error;
	drop_ends e;
	error = parse_ends(slots[0], slots[1], &e);
	if (error != 0)
		return error;
	INP_INFO_LOCK(&tcbinfo);
	inpcb *inp = e.v6 ?
	    in6_pcblookup_hash(&tcbinfo, e.faddr6, e.fport, e.laddr6, e.lport, 0, 0) :
	    in_pcblookup_hash(&tcbinfo, e.faddr, e.fport, e.laddr, e.lport, 0, 0);
	if (inp == nullptr) {
		error = ESRCH;
	} else {
		INP_LOCK(inp);
		if (inp->inp_vflag & INP_TIMEWAIT) {
			(void)tcp_twclose(intotw(inp), 0);
		} else if (tcpcb *tp = intotcpcb(inp); tp != nullptr && inp->inp_socket != nullptr &&
		    !(inp->inp_socket->so_options & SO_ACCEPTCONN)) {
			if (tcp_drop(tp, ECONNABORTED) != nullptr)
				INP_UNLOCK(inp);
		} else {
			INP_UNLOCK(inp);
		}
	}
	INP_INFO_UNLOCK(&tcbinfo);
	return error;
}

} // namespace

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_PROC(_net_inet_tcp, 15, drop, CTLTYPE_STRUCT | CTLFLAG_WR, nullptr, 0, sysctl_drop, "",
    "Drop TCP connection");

} // namespace kernel

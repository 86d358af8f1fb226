// The UDP table and its start-up, the net.inet.udp settings and counters,
// and the two table readers: the list of sockets and the credential of
// one connection.

#include "netinet/udp/udp_var.h"

#include "netinet/ip/ip_control.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/ucred.h"
#include "vm/uma.h"

namespace kernel {

// Keeps the state that UDP's paths share and exposes it through sysctl. udp_init must run first,
// since it builds the table and lock both readers use. udp_pcblist and udp_getcred gather what
// they need under the table lock and copy it out after releasing it, as a copy to user memory can
// sleep. The integer settings act on the next datagram; the two buffer sizes are read when a
// socket attaches.
struct udpstat udpstat;
inpcb_info udbinfo;
inpcb_list udb;
int udpcksum = 1;
int log_in_vain;
int blackhole;
u_long udp_sendspace = 9216;
u_long udp_recvspace = 42080;

namespace {

constexpr int UDP_HASHSIZE = 16;

int
udp_pcblist(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->oldptr == nullptr) {
		// A size probe gets an estimate with an eighth to spare: 80 blocks give room for 90
		// records, 7 give room for 7, plus the header and trailer.
		int n = int(udbinfo.ipi_count);
		return SYSCTL_OUT(req, nullptr, 2 * sizeof(xinpgen) + size_t(n + n / 8) * sizeof(xinpcb));
	}
	if (req->newptr != nullptr)
		return EPERM;
	ucred *cred = req->td != nullptr ? req->td->td_ucred : nullptr;
	mtx_lock(&udbinfo.ipi_mtx);
	uint64_t gencnt = udbinfo.ipi_gencnt;
	uint32_t n = udbinfo.ipi_count;
	mtx_unlock(&udbinfo.ipi_mtx);
	xinpgen xig = {sizeof(xinpgen), n, gencnt, so_gencnt};
	int error = SYSCTL_OUT(req, &xig, sizeof xig);
	if (error != 0)
		return error;
	// The extra slot keeps the size above zero for an empty table. M_WAITOK may sleep, so the lock
	// is dropped around it, and the walk below stops at n because the table can have grown since.
	auto **list = static_cast<inpcb **>(malloc((n + 1) * sizeof(inpcb *), M_TEMP, M_WAITOK));
	auto *xi = static_cast<xinpcb *>(malloc(sizeof(xinpcb), M_TEMP, M_WAITOK | M_ZERO));
	uint32_t got = 0;
	mtx_lock(&udbinfo.ipi_mtx);
	for (inpcb *inp = udb.first(); inp != nullptr && got < n; inp = inpcb_list::next(inp)) {
		mtx_lock(&inp->inp_mtx);
		// Blocks newer than the snapshot are left out. Without a credential nothing else is
		// filtered; the null tests must precede the read of so_cred.
		if (inp->inp_gencnt <= gencnt && (cred == nullptr || inp->inp_socket == nullptr ||
		    cr_canseesocket(cred, inp->inp_socket->so_cred) == 0))
			list[got++] = inp;
		mtx_unlock(&inp->inp_mtx);
	}
	mtx_unlock(&udbinfo.ipi_mtx);
	// The blocks' zone never hands memory back, so a block freed meanwhile
	// is still readable; its generation tells it apart.
	for (uint32_t i = 0; i < got && error == 0; i++) {
		inpcb *inp = list[i];
		mtx_lock(&udbinfo.ipi_mtx);
		bool same = inp->inp_gencnt <= gencnt && inp->inp_vflag != 0;
		if (same)
			in_pcbtoxinpcb(inp, xi);
		mtx_unlock(&udbinfo.ipi_mtx);
		if (same)
			error = SYSCTL_OUT(req, xi, sizeof *xi);
	}
	free(xi, M_TEMP);
	free(list, M_TEMP);
	if (error != 0)
		return error;
	mtx_lock(&udbinfo.ipi_mtx);
	// The trailer carries the generation as it is now; a reader that finds it different from the
	// header's knows the table changed during the copy.
	xig = {sizeof(xinpgen), udbinfo.ipi_count, udbinfo.ipi_gencnt, so_gencnt};
	mtx_unlock(&udbinfo.ipi_mtx);
	return SYSCTL_OUT(req, &xig, sizeof xig);
}

int
udp_getcred(sysctl_oid *, void *, int, sysctl_req *req)
{
	ucred *cred = req->td != nullptr ? req->td->td_ucred : nullptr;
	if (cred == nullptr)
		return EPERM;
	int error = suser_cred(cred, SUSER_ALLOWJAIL);
	if (error != 0)
		return error;
	sockaddr addrs[2];	// local, then foreign
	error = SYSCTL_IN(req, addrs, sizeof addrs);
	if (error != 0)
		return error;
	uint32_t laddr, faddr;
	uint16_t lport, fport;
	memcpy(&lport, addrs[0].sa_data, 2);
	memcpy(&laddr, addrs[0].sa_data + 2, 4);
	memcpy(&fport, addrs[1].sa_data, 2);
	memcpy(&faddr, addrs[1].sa_data + 2, 4);
	xucred xuc = {};
	mtx_lock(&udbinfo.ipi_mtx);
	inpcb *inp = in_pcblookup_hash(&udbinfo, faddr, fport, laddr, lport, 1, 0);
	// The credential is copied into xuc under the lock, because the socket may go away once it is
	// dropped. For a socket the caller may not see, the error of cr_canseesocket is returned and
	// no record.
	if (inp == nullptr || inp->inp_socket == nullptr)
		error = ENOENT;
	else if ((error = cr_canseesocket(cred, inp->inp_socket->so_cred)) == 0)
		cru2x(inp->inp_socket->so_cred, &xuc);
	mtx_unlock(&udbinfo.ipi_mtx);
	return error != 0 ? error : SYSCTL_OUT(req, &xuc, sizeof xuc);
}

} // namespace

SYSCTL_DECL(_net_inet_udp);
SYSCTL_INT(_net_inet_udp, 1, checksum, CTLFLAG_RW, &udpcksum, 0, "");
SYSCTL_INT(_net_inet_udp, OID_AUTO, log_in_vain, CTLFLAG_RW, &log_in_vain, 0,
    "Log all incoming UDP packets");
SYSCTL_INT(_net_inet_udp, OID_AUTO, blackhole, CTLFLAG_RW, &blackhole, 0,
    "Do not send port unreachables for refused connects");
SYSCTL_STRUCT(_net_inet_udp, 2, stats, CTLFLAG_RW, &udpstat, udpstat,
    "UDP statistics (struct udpstat, netinet/udp_var)");
SYSCTL_PROC(_net_inet_udp, 5, pcblist, CTLFLAG_RD | CTLTYPE_OPAQUE, nullptr, 0, udp_pcblist,
    "S,xinpcb", "List of active UDP sockets");
SYSCTL_PROC(_net_inet_udp, OID_AUTO, getcred, CTLTYPE_OPAQUE | CTLFLAG_RW, nullptr, 0,
    udp_getcred, "S,xucred", "Get the xucred of a UDP connection");
// Also the send reserve udp_attach gives a socket; udp_output itself checks a datagram against
// IP_MAXPACKET.
SYSCTL_ULONG(_net_inet_udp, 3, maxdgram, CTLFLAG_RW, &udp_sendspace, 0,
    "Maximum outgoing UDP datagram size");
SYSCTL_ULONG(_net_inet_udp, 4, recvspace, CTLFLAG_RW, &udp_recvspace, 0,
    "Maximum space for incoming UDP datagrams");

void
udp_init()
{
	// UMA_ZONE_NOFREE is what lets udp_pcblist read a block again after letting go of the lock.
	uma_zone_t zone = uma_zcreate("udpcb", sizeof(inpcb), nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
	uma_zone_set_max(zone, maxsockets);
	if (in_pcbinfo_init(&udbinfo, &udb, UDP_HASHSIZE, UDP_HASHSIZE, zone, "udp",
	    MTX_RECURSE) != 0)
		panic("%s: no memory for the UDP table", "udp_init");
	ip_recv_ra_pkt[IPPROTO_UDP] = udp_recv_ra_pkt;
}

} // namespace kernel

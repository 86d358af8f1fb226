// Raw IPv4 sockets: the control-block list, the user requests and the
// exported list of raw sockets. Input and output have files of their own.

#include "netinet/raw/raw_ip_var.h"

#include "netinet/in_pending.h"
#include "netinet/in_var.h"
#include "sys/domain.h"
#include "sys/systm.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mul_checked.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/ucred.h"

namespace kernel {

inpcb_info ripcbinfo;
inpcb_list ripcb;
u_long rip_sendspace = 8192;
u_long rip_recvspace = 8192;

SYSCTL_DECL(_net_inet_raw);
SYSCTL_ULONG(_net_inet_raw, OID_AUTO, sendspace, CTLFLAG_RW, &rip_sendspace, 0,
    "Maximum outgoing raw IP datagram size");
SYSCTL_ULONG(_net_inet_raw, OID_AUTO, recvspace, CTLFLAG_RW, &rip_recvspace, 0,
    "Maximum incoming raw IP datagram size");
SYSCTL_PROC(_net_inet_raw, OID_AUTO, pcblist, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0, rip_pcblist,
    "S,xinpcb", "List of active raw IP sockets");

namespace {

constexpr uint8_t IN_AF = 2;

// Ours and the same as the user's sockaddr_in.
struct sin_bytes {
	uint8_t len, family;
	uint16_t port;
	uint32_t addr;
	uint8_t zero[8];
};
static_assert(sizeof(sin_bytes) == 16);

// 0 with the address of a well-formed IPv4 socket address.
int
check_sin(const sockaddr *nam, uint32_t *addr)
{
	if (nam == nullptr || nam->sa_len != sizeof(sin_bytes))
		return EINVAL;
	if (nam->sa_family != IN_AF)
		return EAFNOSUPPORT;
	*addr = reinterpret_cast<const sin_bytes *>(nam)->addr;
	return 0;
}

void
release(mbuf *m, mbuf *control)
{
	if (m != nullptr)
		m_freem(m);
	if (control != nullptr)
		m_freem(control);
}

int
rip_control(socket *so, u_long cmd, caddr_t data, void *l, thread *)
{
	return in_control(so, cmd, data, static_cast<ifl *>(l));
}

} // namespace

// Empty slots get the socket layer's defaults at start-up.
pr_usrreqs rip_usrreqs = {
    {nullptr, nullptr}, rip_abort, nullptr, rip_attach, rip_bind, rip_connect, nullptr,
    rip_control, rip_detach, rip_disconnect, nullptr, rip_peeraddr, nullptr, nullptr,
    rip_send, nullptr, rip_shutdown, rip_sockaddr, nullptr, nullptr, nullptr,
    in_pcbsosetlabel,
};

void
rip_init()
{
	mtx_init(&ripcbinfo.ipi_mtx, "rip", nullptr, MTX_DEF | MTX_RECURSE);
	ripcb.init();
	ripcbinfo.listhead = &ripcb;
	// Raw sockets are never looked up by address: one bucket each.
	ripcbinfo.hashbase =
	    reinterpret_cast<inpcb_hash *>(hashinit(1, M_PCB, &ripcbinfo.hashmask));
	ripcbinfo.porthashbase =
	    reinterpret_cast<inpcb_porthash *>(hashinit(1, M_PCB, &ripcbinfo.porthashmask));
	ripcbinfo.ipi_zone = uma_zcreate("ripcb", sizeof(inpcb), nullptr, nullptr, nullptr,
	    nullptr, 3, UMA_ZONE_NOFREE);
	uma_zone_set_max(ripcbinfo.ipi_zone, maxsockets);
}

int
rip_attach(socket *so, int proto, thread *td)
{
	mtx_guard list(&ripcbinfo.ipi_mtx);
	if (sotoinpcb(so) != nullptr)
		return EINVAL;
	ucred *cred = td != nullptr ? td->td_ucred : so->so_cred;
	if (cred != nullptr && jailed(cred) && !jail_allow_raw_sockets)
		return EPERM;
	if (cred == nullptr)
		return EPERM;
	if (int e = priv_check_cred(cred, PRIV_NETINET_RAW, 1))
		return e;
	if (proto < 0 || proto >= 256)
		return EPROTONOSUPPORT;
	if (int e = soreserve(so, rip_sendspace, rip_recvspace))
		return e;
	if (int e = in_pcballoc(so, &ripcbinfo, "rawinp"))
		return e;
	inpcb *inp = sotoinpcb(so);
	mtx_guard g(&inp->inp_mtx);
	inp->inp_vflag |= INP_IPV4;
	inp->inp_ip_p = uint8_t(proto);
	inp->inp_ip_ttl = uint8_t(ip_defttl);
	return 0;
}

void
rip_pcbdetach(socket *so)
{
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		panic("rip_detach");
	if (inp->inp_flags & INP_RECVALL) {
		ip_recv_all[inp->inp_ip_p]--;
		inp->inp_flags &= ~INP_RECVALL;
	}
	in_pcbdetach(inp);
}

int
rip_detach(socket *so)
{
	mtx_guard list(&ripcbinfo.ipi_mtx);
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	mtx_lock(&inp->inp_mtx);
	rip_pcbdetach(so);
	return 0;
}

int
rip_abort(socket *so)
{
	mtx_guard list(&ripcbinfo.ipi_mtx);
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	mtx_lock(&inp->inp_mtx);
	soisdisconnected(so);
	if (so->so_state & SS_NOFDREF)
		rip_pcbdetach(so);
	else
		mtx_unlock(&inp->inp_mtx);
	return 0;
}

int
rip_disconnect(socket *so)
{
	if (!(so->so_state & SS_ISCONNECTED))
		return ENOTCONN;
	return rip_abort(so);
}

int
rip_shutdown(socket *so)
{
	mtx_guard list(&ripcbinfo.ipi_mtx);
	if (sotoinpcb(so) == nullptr)
		return EINVAL;
	socantsendmore(so);
	return 0;
}

namespace {

// Bind and connect: the checked name's address becomes the block's local
// or foreign one; a connect marks the socket connected as well.
int
set_address(socket *so, sockaddr *nam, in_addr_pcb inpcb::*which, bool connect)
{
	uint32_t addr;
	if (int e = check_sin(nam, &addr))
		return e;
	mtx_guard list(&ripcbinfo.ipi_mtx);
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	{
		mtx_guard g(&inp->inp_mtx);
		(inp->*which).ia4 = addr;
	}
	if (connect)
		soisconnected(so);
	return 0;
}

} // namespace

int
rip_bind(socket *so, sockaddr *nam, thread *)
{
	return set_address(so, nam, &inpcb::inp_laddr, false);
}

int
rip_connect(socket *so, sockaddr *nam, thread *)
{
	return set_address(so, nam, &inpcb::inp_faddr, true);
}

int
rip_send(socket *so, int, mbuf *m, sockaddr *nam, mbuf *control, thread *)
{
	mtx_guard list(&ripcbinfo.ipi_mtx);
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr) {
		release(m, control);
		return EINVAL;
	}
	uint32_t dst;
	if (so->so_state & SS_ISCONNECTED) {
		if (nam != nullptr) {
			release(m, control);
			return EISCONN;
		}
		dst = inp->inp_faddr.ia4;
	} else {
		if (nam == nullptr) {
			release(m, control);
			return ENOTCONN;
		}
		// The family and length were checked by the socket layer's
		// callers only loosely: a short address gives no destination.
		if (nam->sa_len < 8) {
			release(m, control);
			return EINVAL;
		}
		dst = reinterpret_cast<const sin_bytes *>(nam)->addr;
	}
	return rip_output(m, so, dst, control);
}

int
rip_sockaddr(socket *so, sockaddr **nam)
{
	return in_setsockaddr(so, nam, &ripcbinfo);
}

int
rip_peeraddr(socket *so, sockaddr **nam)
{
	return in_setpeeraddr(so, nam, &ripcbinfo);
}

int
rip_pcblist(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->oldptr == nullptr) {
		uint32_t n = ripcbinfo.ipi_count;
		return SYSCTL_OUT(req, nullptr, size_t(n + n / 8) * sizeof(xinpcb) + 2 * sizeof(xinpgen));
	}
	if (req->newptr != nullptr)
		return EPERM;
	xinpgen xig = {};
	uint64_t gencnt;
	uint32_t n;
	{
		mtx_guard list(&ripcbinfo.ipi_mtx);
		gencnt = ripcbinfo.ipi_gencnt;
		n = ripcbinfo.ipi_count;
	}
	xig.xig_len = sizeof xig;
	xig.xig_count = n;
	xig.xig_gen = gencnt;
	xig.xig_sogen = so_gencnt;
	if (int e = SYSCTL_OUT(req, &xig, sizeof xig))
		return e;
	if (n == 0)
		return 0;
	size_t bytes;
	if (!mul_checked(size_t(n), sizeof(inpcb *), &bytes))
		return ENOMEM;
	auto **list = static_cast<inpcb **>(malloc(bytes, M_TEMP, M_WAITOK));
	if (list == nullptr)
		return ENOMEM;
	ucred *cred = req->td != nullptr ? req->td->td_ucred : nullptr;
	uint32_t got = 0;
	{
		mtx_guard g(&ripcbinfo.ipi_mtx);
		for (inpcb *inp = ripcb.first(); inp != nullptr && got < n;
		     inp = inpcb_list::next(inp)) {
			if (inp->inp_gencnt > gencnt || inp->inp_socket == nullptr)
				continue;
			if (cred != nullptr && cr_canseesocket(cred, inp->inp_socket->so_cred) != 0)
				continue;
			list[got++] = inp;
		}
	}
	int error = 0;
	for (uint32_t i = 0; i < got && error == 0; i++) {
		inpcb *inp = list[i];
		mtx_guard g(&ripcbinfo.ipi_mtx);
		if (inp->inp_gencnt > gencnt)
			continue;
		auto *xi = static_cast<xinpcb *>(malloc(sizeof(xinpcb), M_TEMP, M_WAITOK | M_ZERO));
		if (xi == nullptr) {
			error = ENOMEM;
			break;
		}
		in_pcbtoxinpcb(inp, xi);
		error = SYSCTL_OUT(req, xi, sizeof *xi);
		free(xi, M_TEMP);
	}
	if (error == 0) {
		mtx_guard g(&ripcbinfo.ipi_mtx);
		xig.xig_gen = ripcbinfo.ipi_gencnt;
		xig.xig_sogen = so_gencnt;
		xig.xig_count = ripcbinfo.ipi_count;
		error = SYSCTL_OUT(req, &xig, sizeof xig);
	}
	free(list, M_TEMP);
	return error;
}

} // namespace kernel

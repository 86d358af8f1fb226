// The user requests and the domain of raw interface sockets. Every request
// but attach needs the socket's control block.

#include "net/raw_if.h"
#include "net/agg/if_802_3ad.h"
#include "net/ether/if_ether_oam.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/protosw.h"
#include "sys/raw_cb.h"
#include "sys/socket.h"
#include "sys/socketvar.h"

namespace kernel {

namespace {

constexpr u_long raw_if_space = 32768;

rawifcb *rifcb(socket *so) { return static_cast<rawifcb *>(so->so_pcb); }

void
raw_if_release(socket *so, rawifcb *rp)
{
	raw_sodetach(so);
	rawifcb_list.remove(rp);
	free(rp, M_PCB);
}

int
raw_if_usr_attach(socket *so, int proto, thread *td)
{
	if (so->so_type != SOCK_RAW || rifcb(so) != nullptr)
		return EINVAL;
	// Every protocol reads the link's control packets of every unit (PPP
	// authentication among them) and puts frames onto any device's wire.
	if (td != nullptr && suser(td) != 0)
		return EACCES;
	auto *rp = static_cast<rawifcb *>(malloc(sizeof(rawifcb), M_PCB, M_WAITOK | M_ZERO));
	if (rp == nullptr)
		return ENOBUFS;
	rp->rifcb_socket = so;
	rp->rifcb_proto = proto < 0 || proto > RAWIF_PROTO_MAX ? 0 : uint8_t(proto);
	so->so_pcb = rp;
	rawifcb_list.insert_head(rp);
	// Sends name their interface in a control message, never an address:
	// the socket counts as connected, or the socket layer would refuse
	// every send without a destination.
	soisconnected(so);
	return soreserve(so, raw_if_space, raw_if_space);
}

int
raw_if_usr_detach(socket *so)
{
	rawifcb *rp = rifcb(so);
	if (rp == nullptr)
		return EINVAL;
	raw_if_release(so, rp);
	return 0;
}

int
raw_if_usr_abort(socket *so)
{
	rawifcb *rp = rifcb(so);
	if (rp == nullptr)
		return EINVAL;
	soisdisconnected(so);
	raw_if_release(so, rp);
	return 0;
}

int
raw_if_usr_send(socket *so, int, mbuf *m, sockaddr *, mbuf *control, thread *)
{
	int error;
	if (rifcb(so) == nullptr) {
		m_freem(m);
		error = EINVAL;
	} else {
		error = raw_if_output(so, m, control);
	}
	if (control != nullptr)
		m_freem(control);
	return error;
}

int
raw_if_usr_shutdown(socket *so)
{
	if (rifcb(so) == nullptr)
		return EINVAL;
	socantsendmore(so);
	return 0;
}

int raw_if_usr_sense(socket *so, stat *) { return rifcb(so) ? 0 : EINVAL; }

int raw_if_usr_accept(socket *so, sockaddr **) { return rifcb(so) ? EOPNOTSUPP : EINVAL; }
int raw_if_usr_bind(socket *so, sockaddr *, thread *) { return rifcb(so) ? EOPNOTSUPP : EINVAL; }
int raw_if_usr_connect(socket *so, sockaddr *, thread *)
{
	return rifcb(so) ? EOPNOTSUPP : EINVAL;
}
int raw_if_usr_control(socket *so, u_long, caddr_t, void *, thread *)
{
	return rifcb(so) ? EOPNOTSUPP : EINVAL;
}
int raw_if_usr_disconnect(socket *so) { return rifcb(so) ? EOPNOTSUPP : EINVAL; }
int raw_if_usr_listen(socket *so, thread *) { return rifcb(so) ? EOPNOTSUPP : EINVAL; }
int raw_if_usr_peeraddr(socket *so, sockaddr **) { return rifcb(so) ? EOPNOTSUPP : EINVAL; }
int raw_if_usr_rcvd(socket *so, int) { return rifcb(so) ? EOPNOTSUPP : EINVAL; }
int raw_if_usr_rcvoob(socket *so, mbuf *, int) { return rifcb(so) ? EOPNOTSUPP : EINVAL; }
int raw_if_usr_sockaddr(socket *so, sockaddr **) { return rifcb(so) ? EOPNOTSUPP : EINVAL; }

} // namespace

pr_usrreqs raw_if_usrreqs = {
	{nullptr, nullptr},
	raw_if_usr_abort,
	raw_if_usr_accept,
	raw_if_usr_attach,
	raw_if_usr_bind,
	raw_if_usr_connect,
	pru_connect2_notsupp,
	raw_if_usr_control,
	raw_if_usr_detach,
	raw_if_usr_disconnect,
	raw_if_usr_listen,
	raw_if_usr_peeraddr,
	raw_if_usr_rcvd,
	raw_if_usr_rcvoob,
	raw_if_usr_send,
	raw_if_usr_sense,
	raw_if_usr_shutdown,
	raw_if_usr_sockaddr,
	sosend,
	soreceive,
	sopoll,
	nullptr,
};

// A protocol module's own sender takes the packets of its sockets; the
// protocols without one (PPPoE, user-space PPP here) go out through the device's output method.
#define RAWIF_ENTRY(proto, flags, output)                                     \
	{SOCK_RAW, &rawifdomain, proto, flags, nullptr, output, nullptr, nullptr, \
	    nullptr, nullptr, nullptr, nullptr, nullptr, &raw_if_usrreqs}

protosw rawifsw[9] = {
	RAWIF_ENTRY(RAWIF_PROTO_NONE, PR_ATOMIC | PR_ADDR, nullptr),
	RAWIF_ENTRY(RAWIF_PROTO_PPPOE, PR_ATOMIC, nullptr),
	RAWIF_ENTRY(RAWIF_PROTO_ISDN, PR_ATOMIC, nullptr),
	RAWIF_ENTRY(RAWIF_PROTO_3, PR_ATOMIC, nullptr),
	RAWIF_ENTRY(RAWIF_PROTO_UPPP, PR_ATOMIC, nullptr),
	RAWIF_ENTRY(RAWIF_PROTO_LACP, PR_ATOMIC, lacp_proto_output),
	RAWIF_ENTRY(RAWIF_PROTO_ETHOAM_LFM, PR_ATOMIC, ethoam_lfm_proto_output),
	RAWIF_ENTRY(RAWIF_PROTO_ETHOAM_CFM, PR_ATOMIC, ethoam_cfm_proto_output),
	RAWIF_ENTRY(RAWIF_PROTO_VRRP, PR_ATOMIC, vrrp_proto_output),
};

#undef RAWIF_ENTRY

domain rawifdomain = {AF_RAWIF, "rawif", raw_if_init, nullptr, nullptr, rawifsw,
	&rawifsw[sizeof(rawifsw) / sizeof(rawifsw[0])], nullptr, nullptr, 0, 0};
DOMAIN_SET(rawif);

} // namespace kernel

// The SNA domain's user requests, protocol switch and domain record (see
// sna.h). One socket at a time holds the control block; a later attach
// takes it over.

#include "netsna/sna.h"

#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sockbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

snacb the_snacb;

bool
ours(const socket *so)
{
	return so->so_pcb != nullptr && so->so_pcb == snacb_ptr;
}

int
sna_usr_attach(socket *so, int, thread *td)
{
	if (so->so_type != SOCK_RAW)
		return EINVAL;
	// The socket puts frames onto the wire.
	if (td != nullptr && suser(td) != 0)
		return EACCES;
	snacb_ptr = &the_snacb;
	so->so_pcb = snacb_ptr;
	int error = soreserve(so, sna_sendspace, sna_recvspace);
	memset(snacb_ptr, 0, sizeof(*snacb_ptr));
	snacb_ptr->snacb_socket = so;
	// Sends name their unit in control data, never an address.
	soisconnected(so);
	return error;
}

int
sna_release(socket *so)
{
	if (!ours(so))
		return EINVAL;
	so->so_pcb = nullptr;
	snacb_ptr->snacb_socket = nullptr;
	return 0;
}

int
sna_usr_detach(socket *so)
{
	return sna_release(so);
}

int
sna_usr_abort(socket *so)
{
	soisdisconnected(so);
	return sna_release(so);
}

int
sna_usr_send(socket *so, int, mbuf *m, sockaddr *, mbuf *control, thread *)
{
	int error;
	if (!ours(so)) {
		if (m != nullptr)
			m_freem(m);
		error = EINVAL;
	} else {
		error = sna_output(m, control);
	}
	if (control != nullptr)
		m_freem(control);
	return error;
}

int
sna_usr_sense(socket *so, stat *)
{
	return ours(so) ? 0 : EINVAL;
}

int
sna_usr_shutdown(socket *so)
{
	if (!ours(so))
		return EINVAL;
	socantsendmore(so);
	return 0;
}

} // namespace

pr_usrreqs sna_usrreqs = {
	{nullptr, nullptr},
	sna_usr_abort,
	pru_accept_notsupp,
	sna_usr_attach,
	pru_bind_notsupp,
	pru_connect_notsupp,
	pru_connect2_notsupp,
	pru_control_notsupp,
	sna_usr_detach,
	pru_disconnect_notsupp,
	pru_listen_notsupp,
	pru_peeraddr_notsupp,
	pru_rcvd_notsupp,
	pru_rcvoob_notsupp,
	sna_usr_send,
	sna_usr_sense,
	sna_usr_shutdown,
	pru_sockaddr_notsupp,
	sosend,
	soreceive,
	sopoll,
	nullptr,
};

protosw snasw[1] = {
	{SOCK_RAW, &snadomain, 0, PR_ATOMIC, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, &sna_usrreqs},
};

domain snadomain = {AF_SNA, "sna", sna_init, nullptr, nullptr, snasw, &snasw[1], nullptr, nullptr,
	0, 0};
DOMAIN_SET(sna);

} // namespace kernel

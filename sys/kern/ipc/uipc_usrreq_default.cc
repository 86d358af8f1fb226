// The default request routines a protocol's table falls back to.

#include "sys/errno.h"
#include "sys/protosw.h"

namespace kernel {

int pru_abort_notsupp(socket *) { return EOPNOTSUPP; }
int pru_accept_notsupp(socket *, sockaddr **) { return EOPNOTSUPP; }
int pru_attach_notsupp(socket *, int, thread *) { return EOPNOTSUPP; }
int pru_bind_notsupp(socket *, sockaddr *, thread *) { return EOPNOTSUPP; }
int pru_connect_notsupp(socket *, sockaddr *, thread *) { return EOPNOTSUPP; }
int pru_connect2_notsupp(socket *, socket *) { return EOPNOTSUPP; }
int pru_control_notsupp(socket *, u_long, caddr_t, void *, thread *) { return EOPNOTSUPP; }
int pru_detach_notsupp(socket *) { return EOPNOTSUPP; }
int pru_disconnect_notsupp(socket *) { return EOPNOTSUPP; }
int pru_listen_notsupp(socket *, thread *) { return EOPNOTSUPP; }
int pru_peeraddr_notsupp(socket *, sockaddr **) { return EOPNOTSUPP; }
int pru_rcvd_notsupp(socket *, int) { return EOPNOTSUPP; }
int pru_rcvoob_notsupp(socket *, mbuf *, int) { return EOPNOTSUPP; }
int pru_send_notsupp(socket *, int, mbuf *, sockaddr *, mbuf *, thread *) { return EOPNOTSUPP; }
int pru_shutdown_notsupp(socket *) { return EOPNOTSUPP; }
int pru_sockaddr_notsupp(socket *, sockaddr **) { return EOPNOTSUPP; }
int
pru_sosend_notsupp(socket *, sockaddr *, uio *, mbuf *, mbuf *, int, thread *)
{
	return EOPNOTSUPP;
}
int
pru_soreceive_notsupp(socket *, sockaddr **, uio *, mbuf **, mbuf **, int *)
{
	return EOPNOTSUPP;
}
int pru_sopoll_notsupp(socket *, int, ucred *, thread *) { return EOPNOTSUPP; }
// This one returns void and so cannot refuse; doing nothing is its whole answer.
void pru_sosetlabel_null(socket *) {}

// The table of a spacer slot.
pr_usrreqs nousrreqs;

} // namespace kernel

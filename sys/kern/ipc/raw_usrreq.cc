// The user requests of raw sockets: every request needs the family's
// control block; sends go to the protocol's output routine, with a
// destination given per send standing in as the foreign address.

#include "sys/raw_cb.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"

namespace kernel {

MALLOC_DECLARE(M_SONAME);

namespace {

rawcb *rcb(socket *so) { return static_cast<rawcb *>(so->so_pcb); }

int
raw_uabort(socket *so)
{
	rawcb *rp = rcb(so);
	if (rp == nullptr)
		return EINVAL;
	if (so->so_state & SS_NOFDREF) {
		raw_detach(rp);		// releases the socket when unreferenced
		return 0;
	}
	raw_disconnect(rp);
	soisdisconnected(so);
	ACCEPT_LOCK();
	SOCK_LOCK(so);
	if (so->so_count == 0) {
		sofree(so);
	} else {
		SOCK_UNLOCK(so);
		ACCEPT_UNLOCK();
	}
	return 0;
}

int raw_uaccept(socket *, sockaddr **) { return EOPNOTSUPP; }

int
raw_uattach(socket *so, int proto, thread *td)
{
	if (rcb(so) == nullptr)
		return EINVAL;
	if (td != nullptr)
		if (int error = suser(td))
			return error;
	return raw_attach(so, proto);
}

int raw_ubind(socket *, sockaddr *, thread *) { return EINVAL; }
int raw_uconnect(socket *, sockaddr *, thread *) { return EINVAL; }
int raw_ucontrol(socket *, u_long, caddr_t, void *, thread *) { return EOPNOTSUPP; }

int
raw_udetach(socket *so)
{
	rawcb *rp = rcb(so);
	if (rp == nullptr)
		return EINVAL;
	if (rp->rcb_faddr == nullptr)
		return ENOTCONN;
	raw_detach(rp);
	return 0;
}

int
raw_udisconnect(socket *so)
{
	rawcb *rp = rcb(so);
	if (rp == nullptr)
		return EINVAL;
	if (rp->rcb_faddr == nullptr)
		return ENOTCONN;
	raw_disconnect(rp);
	soisdisconnected(so);
	return 0;
}

int raw_ulisten(socket *so, thread *) { return rcb(so) ? EOPNOTSUPP : EINVAL; }

int
raw_upeeraddr(socket *so, sockaddr **nam)
{
	rawcb *rp = rcb(so);
	if (rp == nullptr)
		return EINVAL;
	if (rp->rcb_faddr == nullptr)
		return ENOTCONN;
	*nam = sodupsockaddr(rp->rcb_faddr, M_NOWAIT);
	return *nam != nullptr ? 0 : ENOMEM;
}

int raw_urcvd(socket *so, int) { return rcb(so) ? EOPNOTSUPP : EINVAL; }
int raw_urcvoob(socket *so, mbuf *, int) { return rcb(so) ? EOPNOTSUPP : EINVAL; }

int
raw_usend(socket *so, int, mbuf *m, sockaddr *nam, mbuf *control, thread *)
{
	rawcb *rp = rcb(so);
	int error;
	if (rp == nullptr) {
		error = EINVAL;
	} else if (control != nullptr && control->len != 0) {
		error = EOPNOTSUPP;
	} else if (nam != nullptr && rp->rcb_faddr != nullptr) {
		error = EISCONN;
	} else if (nam == nullptr && rp->rcb_faddr == nullptr) {
		error = ENOTCONN;
	} else if (so->so_proto->pr_output == nullptr) {
		error = EOPNOTSUPP;
	} else {
		// The destination of this send stands in as the foreign address.
		if (nam != nullptr)
			rp->rcb_faddr = nam;
		error = so->so_proto->pr_output(m, so);
		m = nullptr;
		if (nam != nullptr)
			rp->rcb_faddr = nullptr;
	}
	if (m != nullptr)
		m_freem(m);
	if (control != nullptr)
		m_freem(control);
	return error;
}

int raw_usense(socket *, stat *) { return 0; }

int
raw_ushutdown(socket *so)
{
	if (rcb(so) == nullptr)
		return EINVAL;
	socantsendmore(so);
	return 0;
}

int
raw_usockaddr(socket *so, sockaddr **nam)
{
	rawcb *rp = rcb(so);
	if (rp == nullptr)
		return EINVAL;
	if (rp->rcb_laddr == nullptr)
		return EINVAL;
	*nam = sodupsockaddr(rp->rcb_laddr, M_WAITOK);
	return *nam != nullptr ? 0 : ENOMEM;
}

void raw_usosetlabel(socket *) {}

} // namespace

void
raw_ctlinput(int, sockaddr *, void *)
{
}

pr_usrreqs raw_usrreqs = {
	{nullptr, nullptr},
	raw_uabort,
	raw_uaccept,
	raw_uattach,
	raw_ubind,
	raw_uconnect,
	pru_connect2_notsupp,
	raw_ucontrol,
	raw_udetach,
	raw_udisconnect,
	raw_ulisten,
	raw_upeeraddr,
	raw_urcvd,
	raw_urcvoob,
	raw_usend,
	raw_usense,
	raw_ushutdown,
	raw_usockaddr,
	sosend,
	soreceive,
	sopoll,
	raw_usosetlabel,
};

} // namespace kernel

// The VPLS domain's raw sockets: their control blocks, options and user
// requests. Making one needs privilege: a socket puts frames into any
// instance.

#include "netvpls/vpls_socket.h"

#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {

vpls_pcb *vpls_cb_list;

namespace {

constexpr u_long VPLS_SOCKBUF_SPACE = 32768;

vpls_pcb *
pcb_of(socket *so)
{
	return static_cast<vpls_pcb *>(so->so_pcb);
}

bool
privileged(socket *so, thread *td)
{
	if (td != nullptr)
		return suser(td) == 0;
	return so->so_cred != nullptr && so->so_cred->cr_uid == 0;
}

int
vpls_usr_attach(socket *so, int, thread *td)
{
	if (so->so_type != SOCK_RAW || so->so_pcb != nullptr)
		return EINVAL;
	if (!privileged(so, td))
		return EACCES;
	if (int error = soreserve(so, VPLS_SOCKBUF_SPACE, VPLS_SOCKBUF_SPACE); error != 0)
		return error;
	auto *p = static_cast<vpls_pcb *>(malloc(sizeof(vpls_pcb), M_PCB, M_NOWAIT | M_ZERO));
	if (p == nullptr)
		return ENOBUFS;
	p->vp_socket = so;
	p->vp_next = vpls_cb_list;
	if (vpls_cb_list != nullptr)
		vpls_cb_list->vp_prevp = &p->vp_next;
	p->vp_prevp = &vpls_cb_list;
	vpls_cb_list = p;
	so->so_pcb = p;
	return 0;
}

void
release_pcb(socket *so, vpls_pcb *p)
{
	ACCEPT_LOCK();
	SOCK_LOCK(so);
	so->so_pcb = nullptr;
	if (so->so_count == 0)
		sofree(so);	// releases both locks
	else {
		SOCK_UNLOCK(so);
		ACCEPT_UNLOCK();
	}
	*p->vp_prevp = p->vp_next;
	if (p->vp_next != nullptr)
		p->vp_next->vp_prevp = p->vp_prevp;
	if (p->vpls_vpn_interests != nullptr) {
		vpls_clear_snoop_flags(p);
		(void)itable16_destroy(p->vpls_vpn_interests);
	}
	free(p, M_PCB);
}

int
vpls_usr_detach(socket *so)
{
	vpls_pcb *p = pcb_of(so);
	if (p == nullptr)
		return EINVAL;
	release_pcb(so, p);
	return 0;
}

int
vpls_usr_abort(socket *so)
{
	vpls_pcb *p = pcb_of(so);
	if (p == nullptr)
		return EINVAL;
	soisdisconnected(so);
	release_pcb(so, p);
	return 0;
}

int
vpls_usr_send(socket *so, int, mbuf *m, sockaddr *, mbuf *control, thread *)
{
	int error;
	if (pcb_of(so) == nullptr) {
		if (m != nullptr)
			m_freem(m);
		error = EINVAL;
	} else {
		error = vpls_output(so, m, control);
	}
	if (control != nullptr)
		m_freem(control);
	return error;
}

int
vpls_usr_sense(socket *so, stat *)
{
	return pcb_of(so) != nullptr ? 0 : EINVAL;
}

int
vpls_usr_shutdown(socket *so)
{
	if (pcb_of(so) == nullptr)
		return EINVAL;
	socantsendmore(so);
	return 0;
}

int
set_flag(vpls_pcb *p, uint32_t bit, int v)
{
	if (v != 0)
		p->vp_flags |= bit;
	else
		p->vp_flags &= ~bit;
	return 0;
}

int
set_word(uint32_t *word, int v)
{
	if (v < 0)
		return EINVAL;
	*word = uint32_t(v);
	return 0;
}

int
get_option(vpls_pcb *p, sockopt *sopt)
{
	int v;
	switch (sopt->sopt_name) {
	case VPLS_SO_L2INFO:
		v = (p->vp_flags & VPLS_PCB_L2INFO) ? 1 : 0;
		break;
	case VPLS_SO_ALL_TABLES:
		v = (p->vp_flags & VPLS_PCB_ALL_TABLES) ? 1 : 0;
		break;
	case VPLS_SO_TABLE:
		v = int(p->vp_table);
		break;
	case VPLS_SO_KIND:
		v = int(p->vp_kind);
		break;
	case VPLS_SO_PROTO:
		v = int(p->vp_proto);
		break;
	default:
		return EINVAL;
	}
	return sooptcopyout(sopt, &v, sizeof(v));
}

int
set_option(vpls_pcb *p, sockopt *sopt)
{
	switch (sopt->sopt_name) {
	case VPLS_SO_L2INFO:
	case VPLS_SO_ALL_TABLES:
	case VPLS_SO_TABLE:
	case VPLS_SO_KIND:
	case VPLS_SO_PROTO:
	case VPLS_SO_ADD_TABLE:
	case VPLS_SO_DEL_TABLE:
		break;
	default:
		return EINVAL;
	}
	int v;
	if (int error = sooptcopyin(sopt, &v, sizeof(v), sizeof(v)); error != 0)
		return error;
	switch (sopt->sopt_name) {
	case VPLS_SO_L2INFO:
		return set_flag(p, VPLS_PCB_L2INFO, v);
	case VPLS_SO_ALL_TABLES:
		return set_flag(p, VPLS_PCB_ALL_TABLES, v);
	case VPLS_SO_TABLE:
		return set_word(&p->vp_table, v);
	case VPLS_SO_KIND:
		return set_word(&p->vp_kind, v);
	case VPLS_SO_PROTO:
		return set_word(&p->vp_proto, v);
	case VPLS_SO_ADD_TABLE:
		vpls_vpn_table_insert(p, uint16_t(v));
		return 0;
	default:
		vpls_vpn_table_delete(p, uint16_t(v));
		return 0;
	}
}

} // namespace

// The option level is not examined: the family has only its own options.
int
vpls_ctloutput(socket *so, sockopt *sopt)
{
	vpls_pcb *p = pcb_of(so);
	if (p == nullptr)
		return EINVAL;
	switch (sopt->sopt_dir) {
	case SOPT_GET:
		return get_option(p, sopt);
	case SOPT_SET:
		return set_option(p, sopt);
	default:
		return ENOPROTOOPT;
	}
}

pr_usrreqs vpls_usrreqs = {
	{nullptr, nullptr},
	vpls_usr_abort,
	pru_accept_notsupp,
	vpls_usr_attach,
	pru_bind_notsupp,
	pru_connect_notsupp,
	pru_connect2_notsupp,
	pru_control_notsupp,
	vpls_usr_detach,
	pru_disconnect_notsupp,
	pru_listen_notsupp,
	pru_peeraddr_notsupp,
	pru_rcvd_notsupp,
	pru_rcvoob_notsupp,
	vpls_usr_send,
	vpls_usr_sense,
	vpls_usr_shutdown,
	pru_sockaddr_notsupp,
	sosend,
	soreceive,
	sopoll,
	nullptr,
};

protosw vplssw[1] = {
	{SOCK_RAW, &vplsdomain, 0, PR_ATOMIC, nullptr, nullptr, nullptr, vpls_ctloutput, nullptr,
	    nullptr, nullptr, nullptr, nullptr, &vpls_usrreqs},
};

domain vplsdomain = {AF_VPLS, "vpls-domain", vpls_domain_init, nullptr, nullptr, vplssw,
	&vplssw[1], nullptr, nullptr, 0, 0};
DOMAIN_SET(vpls);

void
vpls_domain_init()
{
	vpls_cb_list = nullptr;
	vpls_init();
}

} // namespace kernel

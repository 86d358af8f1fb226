// The ATM control socket (family 30): the ILMI and OAM daemon's raw
// socket. Writes name a device, unit and circuit and carry an OAM cell or
// an ILMI message to send on it, and bind the socket to that circuit;
// the cells and messages circuits receive go to the first socket bound to
// them. Creating one takes privilege.

#include "netwan/atm/atm_usrreq.h"

#include "net/if_var.h"
#include "netwan/atm/atm_oamcell.h"
#include "netwan/atm/atm_var.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/raw_cb.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Carries OAM cells and ILMI messages between a privileged raw socket and ATM circuits. Attach
// hangs a block on the socket and on atmsocb_list, and detach takes it off again. A write runs
// from atm_usr_send through atm_output, which frees the buffer afterwards, to atm_output_request,
// which checks the head, records the binding and hands the payload to the device's OAM hook or to
// atm_send_ilmimsg. In the other direction atm_usr_deliver, installed as a hook by atms_init,
// searches the list for a matching binding.
tailq_head<atmsocb, &atmsocb::list> atmsocb_list;
u_long atm_sendspace = 1024, atm_recvspace = 1024;

namespace {

constexpr uint32_t IFF_ADMIN_DOWN = 0x2;
constexpr uint8_t IFM_ATM_MEDIA = 9;

atmsocb *cb_of(socket *so) { return static_cast<atmsocb *>(so->so_pcb); }

void
atms_init()
{
	// The list is set up before the hook, since delivery walks it.
	atmsocb_list.init();
	atm_usr_response = atm_usr_deliver;
}

int
atm_usr_attach(socket *so, int, thread *td)
{
	if (cb_of(so) != nullptr)
		return EISCONN;
	// It puts cells and management messages onto circuits.
	if (td != nullptr && suser(td) != 0)
		return EACCES;
	// Zeroed, so until a write binds it the socket matches only VPCI 0 with kind 0, besides the
	// ILMI circuit.
	auto *cb = static_cast<atmsocb *>(malloc(sizeof(atmsocb), M_PCB, M_WAITOK | M_ZERO));
	if (cb == nullptr)
		return ENOBUFS;
	cb->so = so;
	cb->pid = td != nullptr && td->td_proc != nullptr ? td->td_proc->p_pid : 0;
	// Buffer space is reserved before the block is published, so a failure only has to free the
	// block.
	if (int e = soreserve(so, atm_sendspace, atm_recvspace)) {
		free(cb, M_PCB);
		return e;
	}
	so->so_pcb = cb;
	atmsocb_list.insert_tail(cb);
	soisconnected(so);
	return 0;
}

int
atm_usr_detach(socket *so)
{
	atmsocb *cb = cb_of(so);
	if (cb == nullptr)
		return EINVAL;
	raw_sodetach(so);
	// Unlink before the free, or a later delivery would walk into released memory.
	atmsocb_list.remove(cb);
	free(cb, M_PCB);
	return 0;
}

int
atm_usr_disconnect(socket *so)
{
	if (cb_of(so) == nullptr)
		return EINVAL;
	soisdisconnected(so);
	// While references remain the block stays on the list, and a later detach removes it.
	if (so->so_count == 0)
		return atm_usr_detach(so);
	return 0;
}

int
atm_usr_abort(socket *so)
{
	// No listening sockets here: nothing to abort.
	return cb_of(so) != nullptr ? EOPNOTSUPP : EINVAL;
}

int
atm_usr_send(socket *so, int, mbuf *m, sockaddr *, mbuf *control, thread *)
{
	// Control data is refused. Both chains are freed here because atm_output, which would consume
	// m, is not reached.
	if (cb_of(so) == nullptr || control != nullptr) {
		m_freem(m);
		if (control != nullptr)
			m_freem(control);
		return EINVAL;
	}
	return atm_output(m, so);
}

int
atm_usr_shutdown(socket *so)
{
	if (cb_of(so) == nullptr)
		return EINVAL;
	socantsendmore(so);
	return 0;
}

int atm_usr_sense(socket *so, stat *) { return cb_of(so) != nullptr ? 0 : EINVAL; }
int atm_usr_accept(socket *, sockaddr **) { return EOPNOTSUPP; }
// Bind and connect are refused because each write names its circuit in its own head.
int atm_usr_bind(socket *, sockaddr *, thread *) { return EOPNOTSUPP; }
int atm_usr_connect(socket *, sockaddr *, thread *) { return EOPNOTSUPP; }
int atm_usr_control(socket *, u_long, caddr_t, void *, thread *) { return EOPNOTSUPP; }
int atm_usr_listen(socket *, thread *) { return EOPNOTSUPP; }
int atm_usr_peeraddr(socket *, sockaddr **) { return EOPNOTSUPP; }
int atm_usr_rcvd(socket *, int) { return EOPNOTSUPP; }
int atm_usr_rcvoob(socket *, mbuf *, int) { return EOPNOTSUPP; }
int atm_usr_sockaddr(socket *, sockaddr **) { return EOPNOTSUPP; }

} // namespace

void
atm_usr_deliver(ifd *, mbuf *m, uint32_t vpci, uint8_t kind)
{
	atmsocb *to = nullptr;
	for (atmsocb *cb = atmsocb_list.first(); cb != nullptr; cb = atmsocb_list.next(cb)) {
		// VPCI 16 goes to the first socket on the list whatever its binding; VPCI 0x10020 (VPI 1,
		// VCI 32) needs both circuit and kind to match.
		if (vpci == ATM_ILMI_VCI || (cb->bound_vpci == vpci && cb->bound_kind == kind)) {
			to = cb;
			break;
		}
	}
	if (to == nullptr) {
		m_freem(m);
		return;
	}
	socket *so = to->so;
	// A record is queued whole or dropped, never cut short.
	if (sbspace(&so->so_rcv) < m_pkthdr(m).len) {
		m_freem(m);
		return;
	}
	sbappendrecord(&so->so_rcv, m);
	sorwakeup(so);
}

int
atm_send_ilmimsg(ifd *d, ifl *l, mbuf *msg, const atm_ctl_hdr &h, vpci_node *n)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	const uint32_t hdrlen = n->vn_hdrlen != 0 ? n->vn_hdrlen : 4;
	const uint32_t len = hdrlen + h.ch_paylen;
	if (len > uint32_t(MHLEN)) {
		m_clget(m, M_DONTWAIT);
		// m_clget reports failure only by leaving M_EXT clear.
		if (!(m->flags & M_EXT) || len > uint32_t(MCLBYTES)) {
			m_freem(m);
			return ENOBUFS;
		}
	}
	uint8_t *p = mtod<uint8_t *>(m);
	memcpy(p, &n->vn_cookie, 4);
	if (hdrlen >= 8)
		memcpy(p + 4, &n->vn_cookie2, 4);
	// Skips the 44-byte control head, so the payload directly follows the cookie. The caller must
	// have checked ch_paylen against the write's length, as atm_output_request does.
	m_copydata(msg, ATM_CTL_HDR_LEN, int(h.ch_paylen), p + hdrlen);
	m->len = int32_t(len);
	m_pkthdr(m).len = int32_t(len);
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	m_pkthdr(m).rcv_ifl_index = 0;
	// Until the output hook is called m must be freed here; after the call it is not touched
	// again, even on error.
	if (d->ifd_m.output == nullptr) {
		m_freem(m);
		return ENOTCONN;
	}
	const int e = d->ifd_m.output(d, m);
	if (e == 0)
		atm_count_output(l, n, len - 1, 1);
	return e;
}

int
atm_output(mbuf *m, socket *so)
{
	const int e = atm_output_request(m, cb_of(so));
	m_freem(m);
	return e;
}

int
atm_output_request(mbuf *m, atmsocb *cb)
{
	// The head is copied straight from the first buffer, so that buffer alone must hold all 44
	// bytes, whatever the chain's total.
	if (m->len < int32_t(ATM_CTL_HDR_LEN))
		return ENOBUFS;
	atm_ctl_hdr h;
	memcpy(&h, mtod<const uint8_t *>(m), sizeof(h));
	if (int32_t(h.ch_len) != m_pkthdr(m).len)
		return EINVAL;
	if (h.ch_type != ATM_CTL_OAM && h.ch_type != ATM_CTL_ILMI && h.ch_type != ATM_CTL_BIND)
		return EINVAL;
	// The name is not terminated, so its length must stay within the 20-byte field. A 52-byte
	// payload needs a write of at least 96 bytes.
	if (h.ch_namelen > sizeof(h.ch_name) ||
	    uint32_t(h.ch_paylen) + ATM_CTL_HDR_LEN > uint32_t(m_pkthdr(m).len))
		return EINVAL;
	ifd *d = ifd_find(h.ch_name, h.ch_namelen);
	if (d == nullptr)
		return ENOENT;
	if (d->ifd_media[0] != IFM_ATM_MEDIA)
		return ENODEV;
	if (d->ifd_ifflags & IFF_ADMIN_DOWN)
		return ENOTCONN;
	// A socket holds one binding, replaced by each write that gets this far. It is set before the
	// unit and circuit lookups, so it stays even when those return ENOTCONN.
	if (cb != nullptr) {
		cb->bound_vpci = h.ch_vpci;
		cb->bound_kind = h.ch_kind;
	}
	ifl *l = ifl_find(d, h.ch_unit);
	if (l == nullptr)
		return ENOTCONN;
	vpci_node *n = atm_get_vcinode(l, h.ch_vpci);
	if (n == nullptr)
		return ENOTCONN;
	aifd *a = atm_ifd(d);
	// Second-generation circuits also need a valid cookie before anything is sent on them.
	if (a == nullptr || (n->vn_flags & VN_CLOSED) ||
	    (a->aifd_gen && !(n->vn_flags & VN_COOKIE_OK)))
		return ENOTCONN;
	switch (h.ch_type) {
	case ATM_CTL_OAM: {
		if (a->aifd_oam_output == nullptr)
			return EOPNOTSUPP;
		if (h.ch_paylen < ATM_CTL_CELL_LEN)
			return EINVAL;
		// Head and cell make 96 bytes. The length checks above ensure m holds that many, and
		// payload beyond the cell is not passed on.
		uint8_t rq[ATM_CTL_HDR_LEN + ATM_CTL_CELL_LEN];
		m_copydata(m, 0, int(sizeof(rq)), rq);
		return a->aifd_oam_output(d, rq, n);
	}
	case ATM_CTL_ILMI:
		return atm_send_ilmimsg(d, l, m, h, n);
	// Only ATM_CTL_BIND arrives here, and its work was done above.
	default:
		return 0;
	}
}

pr_usrreqs atm_usrreqs = {
	{nullptr, nullptr},
	atm_usr_abort,
	atm_usr_accept,
	atm_usr_attach,
	atm_usr_bind,
	atm_usr_connect,
	pru_connect2_notsupp,
	atm_usr_control,
	atm_usr_detach,
	atm_usr_disconnect,
	atm_usr_listen,
	atm_usr_peeraddr,
	atm_usr_rcvd,
	atm_usr_rcvoob,
	atm_usr_send,
	atm_usr_sense,
	atm_usr_shutdown,
	atm_usr_sockaddr,
	sosend,
	soreceive,
	sopoll,
	nullptr,
};

// PR_ATOMIC keeps each write in one piece, which the one-head-per-write format relies on.
protosw atmsw[1] = {
	{SOCK_RAW, &atmdomain, 0, PR_ATOMIC, nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, &atm_usrreqs},
};

domain atmdomain = {AF_ATM, "atm", atms_init, nullptr, nullptr, atmsw, &atmsw[1], nullptr,
	nullptr, 0, 0};
DOMAIN_SET(atm);

} // namespace kernel

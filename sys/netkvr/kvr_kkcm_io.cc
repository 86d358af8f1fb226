// The connection manager's queues and I/O: clients register, producers
// queue whole messages, and the thread sends and receives them whole.
//
// Locking: kkcm_mtx guards the queues, the registry, the blocked bits and
// the cleanup flag; it is never held across a call into the socket layer.
// The sockets themselves are used only by the thread.

#include "netkvr/kvr_event.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_prl.h"
#include "netkvr/kvr_psrm.h"
#include "netkvr/kvr_sdrl.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/selinfo.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

kkcm_client_info *kkcm_clients[KKCM_NCLIENTS];
namespace {

void
kvr_iha_start()
{
	if (kvr_iha_init() != 0)
		kvr_log(LOG_ERR, "%s: IHA could not start\n", "kvr_kkcm_clients_init");
}

} // namespace

// The clients' starts in client order; each fills its row as it lands.
void (*kkcm_client_inits[KKCM_NCLIENTS])() = {nullptr, kvr_iha_start, kvr_sdrl_init, kvr_psrm_init,
    kvr_prl_init};
socket *kvr_kkcm_sockets[2];
kkcm_outq kvr_kkcm_outqs[2];
uint32_t next_msg_lengths[2];
int kkcm_cleanup_pending, kkcm_cleanup_reason_pending;
int kkcm_clients_synced;
int kvr_enabled;
int kkcm_msg_log;
bool kkcm_conn_established;
int kkcm_accepted;
thread *kvr_kkcm_td;
socket *kkcm_listener_so;

namespace {

mtx kkcm_mtx;
bool kkcm_mtx_ready;
callout kkcm_periodic_callout;
bool kkcm_periodic_armed;

void
kkcm_periodic(void *)
{
	kvr_kkcm_mastership_check();
	for (int c = 1; c < KKCM_NCLIENTS; c++)
		if (kkcm_clients[c] != nullptr && kkcm_clients[c]->periodic != nullptr)
			kkcm_clients[c]->periodic();
	if (kkcm_periodic_armed)
		(void)callout_reset(&kkcm_periodic_callout, hz, kkcm_periodic, nullptr);
}

void
kkcm_periodic_arm()
{
	if (kkcm_periodic_armed)
		return;
	kkcm_periodic_armed = true;
	(void)callout_reset(&kkcm_periodic_callout, hz, kkcm_periodic, nullptr);
}

void
kkcm_periodic_stop()
{
	kkcm_periodic_armed = false;
	(void)callout_stop(&kkcm_periodic_callout);
}

// Writable: room at the low-water mark on a connected socket, or a
// state that ends the connection.
bool
kkcm_writable(socket *so, kkcm_outq *q)
{
	sockbuf *sb = &so->so_snd;
	long space = sbspace(sb);
	bool writable = (space >= sb->sb_lowat && (so->so_state & SS_ISCONNECTED)) ||
	    (sb->sb_state & SBS_CANTSENDMORE) || so->so_error != 0;
	if (!writable) {
		mtx_guard g(&kkcm_mtx);
		if (space < sb->sb_lowat || (space == 0 && sb->sb_lowat > 0))
			q->flags |= KKCM_OUTQ_BLOCKED;
		else
			q->flags &= ~KKCM_OUTQ_BLOCKED;
	}
	return writable;
}

void
kkcm_free_queue(kkcm_outq *q)
{
	for (;;) {
		kkcm_outq_entry *e;
		{
			mtx_guard g(&kkcm_mtx);
			e = q->q.first();
			if (e == nullptr)
				break;
			q->q.remove(e);
		}
		m_freem(e->m);
		free(e, M_KVR);
	}
	mtx_guard g(&kkcm_mtx);
	q->flags &= ~KKCM_OUTQ_BLOCKED;
}

int
kkcm_receive(socket *so, int len, mbuf **mp, int flags)
{
	uio auio = kernel_uio(nullptr, 0, 0, len, UIO_READ, curthread);
	int rcvflg = flags;
	int error = so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, &auio, mp, nullptr, &rcvflg);
	if (error == 0 && auio.uio_resid != 0)
		return -1;
	return error;
}

// Peeks the next header without consuming it.
int
kkcm_peek_header(socket *so, kkcm_hdr *h)
{
	iovec iov = {h, sizeof *h};
	uio auio = kernel_uio(&iov, 0, UIO_READ, curthread);
	int rcvflg = MSG_PEEK | MSG_DONTWAIT;
	int error = so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, &auio, nullptr, nullptr,
	    &rcvflg);
	if (error != 0) {
		kvr_log(LOG_INFO, "%s: error %d from soreceive()\n", "kvr_kkcm_input_pending", error);
		return error;
	}
	if (auio.uio_resid != 0) {
		kvr_log(LOG_ERR, "%s: couldn't read KVR IPC header %d\n", "kvr_kkcm_input_pending",
		    int(sizeof *h) - auio.uio_resid);
		return EIO;
	}
	return 0;
}

void
kvr_kkcm_forward_input(int conn, mbuf *m, uint32_t len)
{
	if (m->len < int(sizeof(kkcm_hdr)) && (m = m_pullup(m, sizeof(kkcm_hdr))) == nullptr) {
		kvr_log(LOG_ERR, "%s: m_pullup failed\n", "kvr_kkcm_forward_input");
		kvr_kkcm_mark_cleanup(KKCM_CLEANUP_CONN_ERROR);
		return;
	}
	const auto *h = mtod<const kkcm_hdr *>(m);
	uint8_t type = h->type, subtype = h->subtype;
	uint32_t next = kkcm_hdr_next(h);
	// A message read by the length its predecessor announced was never
	// checked as a header: its own length and type must agree.
	if (kkcm_hdr_total(h) != len || type > KVR_IPC_NONE) {
		kvr_log(LOG_ERR, "%s: invalid msg type %d subtype %d\n", "kvr_kkcm_forward_input",
		    type, subtype);
		m_freem(m);
		kvr_kkcm_mark_cleanup(KKCM_CLEANUP_CONN_ERROR);
		return;
	}
	// The announced length is checked as a header's would be.
	sockbuf *rb = &kvr_kkcm_sockets[conn]->so_rcv;
	if (next != 0 && (next < sizeof(kkcm_hdr) || next > rb->sb_hiwat)) {
		kvr_log(LOG_ERR, "%s: invalid KVR IPC length %d\n", "kvr_kkcm_forward_input",
		    int(next));
		m_freem(m);
		kvr_kkcm_mark_cleanup(KKCM_CLEANUP_CONN_ERROR);
		return;
	}
	next_msg_lengths[conn] = next;
	if (kkcm_msg_log)
		kern_log(LOG_INFO, "KKCM msg recv: type %d, subtype %d, length %u\n", type, subtype,
		    len);
	if (kvr_trace_ipc_event(KVR_EV_IPC_RECV, m) < 0) {
		m_freem(m);
		return;
	}
	int client = kvr_ipc_msg_to_client[type];
	kkcm_client_info *ci = client != KKCM_CLIENT_NONE ? kkcm_clients[client] : nullptr;
	if (ci == nullptr || ci->msg_handler == nullptr) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_INFO, "%s: no client for msg type %d subtype %d\n",
			    "kvr_kkcm_forward_input", type, subtype);
		m_freem(m);
		return;
	}
	(void)ci->msg_handler(m, type, subtype, len);
}

} // namespace

void
kvr_kkcm_queues_init()
{
	if (!kkcm_mtx_ready) {
		mtx_init(&kkcm_mtx, "kkcm", nullptr, MTX_DEF);
		kvr_callout_init(&kkcm_periodic_callout);
		kkcm_mtx_ready = true;
	}
	for (kkcm_outq &q : kvr_kkcm_outqs) {
		q.q.init();
		q.flags = 0;
	}
}

int
kvr_kkcm_client_register(int client, kkcm_client_info *info)
{
	if (client < 1 || client >= KKCM_NCLIENTS) {
		kvr_log(LOG_ERR, "%s: invalid client type %d\n", "kvr_kkcm_client_register", client);
		return 1;
	}
	mtx_lock(&kkcm_mtx);
	if (kkcm_clients[client] != nullptr) {
		mtx_unlock(&kkcm_mtx);
		kvr_log(LOG_ERR, "%s: client %d already registered\n", "kvr_kkcm_client_register",
		    client);
		return 1;
	}
	kkcm_clients[client] = info;
	mtx_unlock(&kkcm_mtx);
	if (info->periodic != nullptr)
		kkcm_periodic_arm();
	return 0;
}

void
kvr_kkcm_client_unregister(int client)
{
	if (client < 1 || client >= KKCM_NCLIENTS)
		return;
	mtx_guard g(&kkcm_mtx);
	kkcm_clients[client] = nullptr;
}

int
kvr_ipc_msg_send(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len, int can_wait)
{
	if (m == nullptr)
		return EINVAL;
	int conn = kkcm_conn_of(type);
	socket *so = kvr_kkcm_sockets[conn];
	if (so == nullptr) {
		kvr_log(LOG_INFO, "%s: no socket for msg type %d, msg dropped\n", "kvr_ipc_msg_send",
		    type);
		m_freem(m);
		return 0;
	}
	auto *e = static_cast<kkcm_outq_entry *>(
	    malloc(sizeof(kkcm_outq_entry), M_KVR, can_wait ? M_WAITOK : M_NOWAIT));
	if (e == nullptr) {
		kvr_log(LOG_INFO, "%s: ENOMEM, msg dropped (type %d, subtype %d, length %u)\n",
		    "kvr_ipc_msg_send", type, subtype, len);
		m_freem(m);
		return ENOMEM;
	}
	(void)kvr_trace_ipc_event(KVR_EV_IPC_SENT, m);
	e->m = m;
	bool blocked;
	{
		mtx_guard g(&kkcm_mtx);
		kvr_kkcm_outqs[conn].q.insert_tail(e);
		blocked = kvr_kkcm_outqs[conn].flags & KKCM_OUTQ_BLOCKED;
	}
	selwakeup(&so->so_snd.sb_sel);
	if (kkcm_msg_log)
		kern_log(LOG_INFO, "%s: type %d, subtype %d, length %u\n", "kvr_ipc_msg_send", type,
		    subtype, len);
	return blocked ? -1 : 0;
}

int
kvr_kkcm_output(int conn)
{
	socket *so = kvr_kkcm_sockets[conn];
	kkcm_outq *q = &kvr_kkcm_outqs[conn];
	for (int sent = 0; so != nullptr && sent < 3; sent++) {
		if (!kkcm_writable(so, q))
			break;
		if ((so->so_snd.sb_state & SBS_CANTSENDMORE) || so->so_error != 0) {
			kvr_kkcm_mark_cleanup(KKCM_CLEANUP_CONN_ERROR);
			break;
		}
		kkcm_outq_entry *e;
		uint32_t next = 0;
		{
			mtx_guard g(&kkcm_mtx);
			q->flags &= ~KKCM_OUTQ_BLOCKED;
			e = q->q.first();
			if (e == nullptr || kkcm_cleanup_pending)
				break;
			// A message is sent whole or not yet: a part sent into a
			// nearly full buffer would leave the stream cut mid-message.
			if (sbspace(&so->so_snd) < m_pkthdr(e->m).len) {
				q->flags |= KKCM_OUTQ_BLOCKED;
				break;
			}
			q->q.remove(e);
			if (kkcm_outq_entry *n = q->q.first(); n != nullptr)
				next = uint32_t(m_pkthdr(n->m).len);
		}
		mbuf *m = e->m;
		free(e, M_KVR);
		// The clients build the header in the first mbuf.
		auto *h = mtod<kkcm_hdr *>(m);
		kkcm_hdr_set_next(h, next);
		uint8_t type = h->type, subtype = h->subtype;
		uint32_t len = kkcm_hdr_total(h);
		int error = so->so_proto->pr_usrreqs->pru_sosend(so, nullptr, nullptr, m, nullptr,
		    MSG_DONTWAIT, curthread);
		if (error != 0) {
			if (kkcm_msg_log)
				kern_log(LOG_INFO,
				    "KKCM msg send failed: type %d, subtype %d, length %u error %d\n",
				    type, subtype, len, error);
			kvr_kkcm_mark_cleanup(KKCM_CLEANUP_CONN_ERROR);
			break;
		}
		if (kkcm_msg_log)
			kern_log(LOG_INFO, "KKCM msg sent: type %d, subtype %d, length %u\n", type,
			    subtype, len);
		uio_yield();
	}
	return kkcm_cleanup_pending;
}

bool
kvr_kkcm_input_pending(socket *so, uint32_t *next)
{
	sockbuf *rb = &so->so_rcv;
	bool readable = rb->sb_cc >= u_int(rb->sb_lowat) || (rb->sb_state & SBS_CANTRCVMORE) ||
	    so->so_error != 0;
	if (kkcm_cleanup_pending || !readable)
		return false;
	if (so->so_error != 0 || (rb->sb_state & SBS_CANTRCVMORE)) {
		kvr_kkcm_mark_cleanup(KKCM_CLEANUP_CONN_ERROR);
		return false;
	}
	if (*next != 0)
		return rb->sb_cc >= *next;
	if (rb->sb_cc <= sizeof(kkcm_hdr) - 1)
		return false;
	kkcm_hdr h;
	if (kkcm_peek_header(so, &h) != 0 || kkcm_hdr_check(&h, rb->sb_hiwat) != 0) {
		kvr_kkcm_mark_cleanup(KKCM_CLEANUP_CONN_ERROR);
		return false;
	}
	*next = kkcm_hdr_total(&h);
	return rb->sb_cc >= *next;
}

namespace {

// A message read from the stream begins wherever the connection's
// segments left it: its first mbuf may carry the packet header of a
// segment (counting that segment, not the message) or none at all. The
// clients check the header's length against the message's, so it is made
// to count the message; nullptr (the chain freed) without an mbuf for it.
mbuf *
kkcm_message_chain(mbuf *m, uint32_t len)
{
	if (!(m->flags & M_PKTHDR)) {
		mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
		if (h == nullptr) {
			m_freem(m);
			return nullptr;
		}
		h->len = 0;
		h->next = m;
		m = h;
	}
	m_pkthdr(m).len = int(len);
	return m;
}

} // namespace

int
kvr_kkcm_input(int conn)
{
	socket *so = kvr_kkcm_sockets[conn];
	for (int n = 0; so != nullptr && n < 3 && kvr_kkcm_input_pending(so, &next_msg_lengths[conn]);
	    n++) {
		uint32_t len = next_msg_lengths[conn];
		next_msg_lengths[conn] = 0;
		mbuf *m = nullptr;
		int error = kkcm_receive(so, int(len), &m, MSG_DONTWAIT);
		if (error != 0) {
			kvr_log(LOG_INFO, "%s: soreceive() error %d\n", "kvr_kkcm_input", error);
			if (m != nullptr)
				m_freem(m);
			kvr_kkcm_mark_cleanup(KKCM_CLEANUP_CONN_ERROR);
			break;
		}
		if ((m = kkcm_message_chain(m, len)) == nullptr) {
			kvr_log(LOG_ERR, "%s: no mbuf for a message header\n", "kvr_kkcm_input");
			kvr_kkcm_mark_cleanup(KKCM_CLEANUP_CONN_ERROR);
			break;
		}
		kvr_kkcm_forward_input(conn, m, len);
		uio_yield();
	}
	return kkcm_cleanup_pending;
}

bool
kvr_kkcm_has_work()
{
	for (int conn = 0; conn < 2; conn++) {
		socket *so = kvr_kkcm_sockets[conn];
		if (so == nullptr)
			continue;
		kkcm_outq *q = &kvr_kkcm_outqs[conn];
		if (kkcm_writable(so, q)) {
			if ((so->so_snd.sb_state & SBS_CANTSENDMORE) || so->so_error != 0) {
				kvr_kkcm_mark_cleanup(KKCM_CLEANUP_CONN_ERROR);
				return true;
			}
			mtx_guard g(&kkcm_mtx);
			if (!q->q.empty())
				return true;
		}
		if (kvr_kkcm_td != nullptr) {
			SOCKBUF_LOCK(&so->so_snd);
			selrecord(kvr_kkcm_td, &so->so_snd.sb_sel);
			so->so_snd.sb_flags |= SB_SEL;
			SOCKBUF_UNLOCK(&so->so_snd);
		}
		if (kvr_kkcm_input_pending(so, &next_msg_lengths[conn]))
			return true;
		if (kkcm_cleanup_pending)
			return true;
		if (kvr_kkcm_td != nullptr) {
			SOCKBUF_LOCK(&so->so_rcv);
			selrecord(kvr_kkcm_td, &so->so_rcv.sb_sel);
			so->so_rcv.sb_flags |= SB_SEL;
			SOCKBUF_UNLOCK(&so->so_rcv);
		}
	}
	return false;
}

void
kvr_kkcm_mark_cleanup(int reason)
{
	{
		mtx_guard g(&kkcm_mtx);
		if (kkcm_cleanup_pending)
			return;
		kkcm_cleanup_pending = 1;
		kkcm_cleanup_reason_pending = reason;
	}
	if (curthread != kvr_kkcm_td)
		wakeup_kkcm_thread();
}

void
wakeup_kkcm_thread()
{
	if (kvr_kkcm_td != nullptr)
		wakeup(kvr_kkcm_td);
	if (kkcm_listener_so != nullptr)
		wakeup(&kkcm_listener_so->so_timeo);
	for (socket *so : kvr_kkcm_sockets) {
		if (so == nullptr)
			continue;
		selwakeup(&so->so_snd.sb_sel);
		selwakeup(&so->so_rcv.sb_sel);
		wakeup(&so->so_timeo);
	}
}

bool
kvr_is_configured()
{
	return kvr_enabled != 0;
}

void
kvr_kkcm_clients_init()
{
	for (int c = 1; c < KKCM_NCLIENTS; c++)
		if (kkcm_client_inits[c] != nullptr)
			kkcm_client_inits[c]();
}

void
kvr_kkcm_cleanup(int reason)
{
	kvr_log(LOG_INFO, "%s: reason %d\n", "kvr_kkcm_cleanup", reason);
	if (kkcm_clients_initialized) {
		kkcm_periodic_stop();
		for (int c = 1; c < KKCM_NCLIENTS; c++)
			if (kkcm_clients[c] != nullptr && kkcm_clients[c]->cleanup != nullptr)
				kkcm_clients[c]->cleanup(reason);
		kkcm_clients_initialized = 0;
		kkcm_clients_synced = 0;
		kvr_event e = kvr_event_blank();
		e.kvr_status = uint32_t(reason);
		kvr_report(KVR_EV_CLEANUP, &e);
	}
	// The thread's select records point into the buffers about to go.
	if (curthread != nullptr)
		clear_selinfo_list(curthread);
	for (int conn = 0; conn < 2; conn++) {
		socket *so = kvr_kkcm_sockets[conn];
		kvr_kkcm_sockets[conn] = nullptr;
		if (so != nullptr)
			(void)soclose(so);
		next_msg_lengths[conn] = 0;
		kkcm_free_queue(&kvr_kkcm_outqs[conn]);
	}
	kkcm_accepted = 0;
	kkcm_conn_established = false;
	mtx_guard g(&kkcm_mtx);
	kkcm_cleanup_pending = 0;
}

} // namespace kernel

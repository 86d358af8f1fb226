// Setting up the two connections: the replication server listens on its
// internal address and keeps only the other engine's connections; the
// other engine connects to it.

#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp.h"
#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_kkcm_conn.h"
#include "netkvr/kvr_log.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/ucred.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_iri.h"
#include "vlx/vlx_mcluster.h"
#include "vlx/vlx_re.h"

namespace kernel {

MALLOC_DECLARE(M_SONAME);

extern int kkcm_accepted;
extern socket *kkcm_listener_so;

namespace {

constexpr int IPPROTO_IP_LEVEL = 0;
constexpr int IP_RTBL_INDEX_OPT = 109;
constexpr int kkcm_sb_efficiency = 2;

int
setopt(socket *so, int level, int name, const void *val, size_t size)
{
	sockopt s = {};
	s.sopt_dir = SOPT_SET;
	s.sopt_level = level;
	s.sopt_name = name;
	s.sopt_val = const_cast<void *>(val);
	s.sopt_valsize = size;
	s.sopt_td = nullptr;
	return sosetopt(so, &s);
}

sockaddr_in
kkcm_sin(uint32_t addr)
{
	sockaddr_in sin = {};
	sin.sin_len = sizeof sin;
	sin.sin_family = AF_INET;
	sin.sin_port = __builtin_bswap16(KKCM_PORT);
	sin.sin_addr = addr;
	return sin;
}

// The buffers get 16 times the adjusted limit, charged without the
// usual bound.
bool
kkcm_reserve(socket *so, sockbuf *sb, u_long size)
{
	mtx_guard g(&sb->sb_mtx);
	if (!chgsbsize(so->so_cred->cr_uidinfo, &sb->sb_hiwat, u_int(size), RLIM_INFINITY))
		return false;
	sb->sb_mbmax = u_int(size * kkcm_sb_efficiency);
	if (sb->sb_lowat > int(sb->sb_hiwat))
		sb->sb_lowat = int(sb->sb_hiwat);
	return true;
}

void
kkcm_conn_settings(socket *so)
{
	int on = 1;
	(void)setopt(so, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
	linger l = {1, 0};
	(void)setopt(so, SOL_SOCKET, SO_LINGER, &l, sizeof l);
	u_long size = 16 * sb_max_adj;
	if (!kkcm_reserve(so, &so->so_snd, size))
		kvr_log(LOG_ERR, "%s: failed to set snd buf size\n", "kvr_kkcm_conn_settings");
	if (!kkcm_reserve(so, &so->so_rcv, size))
		kvr_log(LOG_ERR, "%s: failed to set rcv buf size\n", "kvr_kkcm_conn_settings");
}

int
kkcm_socreate(socket **out)
{
	thread *td = curthread;
	int error = socreate(AF_INET, out, SOCK_STREAM, IPPROTO_TCP, td->td_ucred, td);
	if (error != 0) {
		kvr_log(LOG_ERR, "%s(): socreate error %d\n", "kkcm_socreate", error);
		return error;
	}
	int one = 1;
	error = setopt(*out, IPPROTO_IP_LEVEL, IP_RTBL_INDEX_OPT, &one, sizeof one);
	if (error != 0) {
		kvr_log(LOG_ERR, "%s(): sosetopt error %d\n", "kkcm_socreate", error);
		(void)soclose(*out);
		*out = nullptr;
	}
	return error;
}

// Takes the first completed connection off the listener's queue.
socket *
kkcm_take_completed(socket *head)
{
	ACCEPT_LOCK();
	socket *so = head->so_comp.first();
	if (so == nullptr) {
		ACCEPT_UNLOCK();
		return nullptr;
	}
	head->so_comp.remove(so);
	head->so_qlen--;
	so->so_qstate &= ~SQ_COMP;
	so->so_head = nullptr;
	SOCK_LOCK(so);
	soref(so);
	SOCK_UNLOCK(so);
	ACCEPT_UNLOCK();
	return so;
}

int
kkcm_listen()
{
	thread *td = curthread;
	socket *head;
	int error = kkcm_socreate(&head);
	if (error != 0)
		return error;
	kkcm_listener_so = head;
	sockaddr_in sin = kkcm_sin(kkcm_local_ipv4addr());
	error = sobind(head, reinterpret_cast<sockaddr *>(&sin), td);
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: sobind error %d\n", "kkcm_listen", error);
		goto out;
	}
	error = solisten(head, 1, td);
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: solisten error %d\n", "kkcm_listen", error);
		goto out;
	}
	while (kkcm_accepted < 2) {
		ACCEPT_LOCK();
		while (head->so_comp.empty() && head->so_error == 0 &&
		    !(head->so_rcv.sb_state & SBS_CANTRCVMORE) && !kkcm_cleanup_pending) {
			error = msleep(&head->so_timeo, &accept_mtx, PSOCK, "kkcm_listen", 0);
			if (error != 0)
				break;
		}
		ACCEPT_UNLOCK();
		if (kkcm_cleanup_pending) {
			error = ENOTCONN;
			goto out;
		}
		if (error != 0) {
			kvr_log(LOG_ERR, "%s: error %d while listening\n", "kkcm_listen", error);
			goto out;
		}
		if (head->so_error != 0 || (head->so_rcv.sb_state & SBS_CANTRCVMORE)) {
			error = head->so_error != 0 ? int(head->so_error) : int(ECONNABORTED);
			kvr_log(LOG_ERR, "%s: error %d listening for new KKCM connections\n",
			    "kkcm_listen", error);
			goto out;
		}
		socket *so = kkcm_take_completed(head);
		if (so == nullptr)
			continue;
		sockaddr *sa = nullptr;
		error = soaccept(so, &sa);
		uint32_t from = sa != nullptr && sa->sa_family == AF_INET ?
		    reinterpret_cast<sockaddr_in *>(sa)->sin_addr : 0;
		if (sa != nullptr)
			free(sa, M_SONAME);
		// Anyone who reaches the port could read or write every
		// replicated session: only the other engine is kept.
		if (error != 0 || from == 0 || from != kkcm_peer_ipv4addr()) {
			if (error == 0 && kvr_log_refusal_allowed()) {
				uint8_t *a = reinterpret_cast<uint8_t *>(&from);
				kvr_log(LOG_ERR,
				    "%s: connection from %u.%u.%u.%u refused: not the other routing engine\n",
				    "kkcm_listen", a[0], a[1], a[2], a[3]);
			}
			(void)soclose(so);
			error = 0;
			continue;
		}
		kkcm_conn_settings(so);
		kvr_kkcm_sockets[kkcm_accepted++] = so;
	}
	kvr_log(LOG_INFO, "KVR kkcm connections accepted\n");
out:
	kkcm_listener_so = nullptr;
	(void)soclose(head);
	return error;
}

int
kkcm_connect()
{
	thread *td = curthread;
	static const char *const names[2] = {"reads", "writes"};
	for (int conn = 0; conn < 2; conn++) {
		if (kvr_kkcm_sockets[conn] != nullptr)
			continue;
		socket *so;
		int error = kkcm_socreate(&so);
		if (error != 0)
			return error;
		sockaddr_in sin = kkcm_sin(kkcm_peer_ipv4addr());
		error = soconnect(so, reinterpret_cast<sockaddr *>(&sin), td);
		if (error == 0) {
			SOCKBUF_LOCK(&so->so_rcv);
			while ((so->so_state & SS_ISCONNECTING) && so->so_error == 0 &&
			    !kkcm_cleanup_pending)
				(void)msleep(&so->so_timeo, &so->so_rcv.sb_mtx, PSOCK, "kkcm_connect", 0);
			if (kkcm_cleanup_pending)
				error = ENOTCONN;
			else if (so->so_error != 0) {
				error = so->so_error;
				so->so_error = 0;
			} else if (!(so->so_state & SS_ISCONNECTED)) {
				error = ENOTCONN;
			}
			SOCKBUF_UNLOCK(&so->so_rcv);
		}
		if (error != 0) {
			(void)soclose(so);
			return error;
		}
		kkcm_conn_settings(so);
		kvr_kkcm_sockets[conn] = so;
		kvr_log(LOG_INFO, "KVR kkcm conn established for repl %s\n", names[conn]);
	}
	return 0;
}

} // namespace

uint32_t
kkcm_local_ipv4addr()
{
	return iri_ipv4addr_my_re();
}

uint32_t
kkcm_peer_ipv4addr()
{
	uint32_t a = vlx_get_kvr_server_ipv4addr();
	if (vlx_cap_p->kkcm_server || a == 0)
		a = iri_ipv4addr_local(vlx_re_chassis(), uint32_t(vlx_re_slotid), 1);
	return a;
}

int
kvr_kkcm_setup_connections()
{
	int error = vlx_cap_p->kkcm_server ? kkcm_listen() : kkcm_connect();
	if (error != 0) {
		uint32_t at = vlx_cap_p->kkcm_server ? kkcm_local_ipv4addr() : kkcm_peer_ipv4addr();
		const uint8_t *q = reinterpret_cast<const uint8_t *>(&at);
		kvr_log(LOG_INFO, "%s: %s %u.%u.%u.%u failed, error %d\n",
		    "kvr_kkcm_setup_connections",
		    vlx_cap_p->kkcm_server ? "listening on" : "connecting to", q[0], q[1], q[2], q[3],
		    error);
		for (socket *&so : kvr_kkcm_sockets)
			if (so != nullptr) {
				(void)soclose(so);
				so = nullptr;
			}
		kkcm_accepted = 0;
		return error;
	}
	kkcm_conn_established = true;
	return 0;
}

} // namespace kernel

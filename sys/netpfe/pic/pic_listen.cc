// The PIC listener: TCP port 6234 in route table 1, the accept loop, and
// the admission of each connection to its address-keyed peer record.

#include "netpfe/pic/pic_listen.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/pcb/in_pcb.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socket_giant.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_SONAME);

socket *pic_mgmt_socket;
uint32_t pic_listen_opens;
bool (*pic_peer_internal)(uint32_t addr) = pic_peer_internal_route;

namespace {

constexpr int PIC_IPPROTO_IP = 0, PIC_IP_RTBL_INDEX = 109;

bool
upgrade_window()
{
	return sysctl_issu_state >= 4 && sysctl_issu_state <= 11;
}

ucred *
listener_cred()
{
	proc *p = curproc;
	return p != nullptr && p->p_ucred != nullptr ? p->p_ucred : proc0.p_ucred;
}

void
free_addr(sockaddr *sa)
{
	if (sa != nullptr)
		free(sa, M_SONAME);
}

// The listener's end: the error, every PIC peer closed, the socket gone.
int
listener_end(int error)
{
	kern_log(LOG_ERR, "if_pic_open: error %d, closing all PIC connections\n", error);
	if_pic_close();
	if (pic_mgmt_socket != nullptr) {
		(void)soclose(pic_mgmt_socket);
		pic_mgmt_socket = nullptr;
	}
	return error;
}

// Creates, binds to table 1 and the wildcard address, and listens: 0 or
// the error, logged.
int
listener_socket(thread *td)
{
	socket *so = nullptr;
	int error = socreate(AF_INET, &so, SOCK_STREAM, 6, listener_cred(), td);
	if (error != 0) {
		kern_log(LOG_EMERG, "if_pic_open():socreate error %d , PIC will not come up\n", error);
		return error;
	}
	pic_mgmt_socket = so;
	int table = PIC_MGMT_RTABLE;
	error = so_setsockopt(so, PIC_IPPROTO_IP, PIC_IP_RTBL_INDEX, &table, sizeof(table));
	if (error != 0) {
		kern_log(LOG_EMERG, "if_pic_open(): sosetopt error %d, PIC will not come up\n", error);
		return error;
	}
	sockaddr_in sin = {sizeof(sockaddr_in), AF_INET, be16(PIC_MGMT_PORT), 0, {}};
	error = sobind(so, reinterpret_cast<sockaddr *>(&sin), td);
	if (error != 0) {
		kern_log(LOG_EMERG, "if_pic_open():sobind error %d, PIC will not come up\n", error);
		return error;
	}
	error = solisten(so, PIC_MGMT_BACKLOG, td);
	if (error != 0) {
		kern_log(LOG_EMERG, "if_pic_open():solisten error %d, PIC will not come up\n", error);
		return error;
	}
	kern_log(LOG_INFO, "%s: listening on TCP port %d in route table %d\n", "if_pic_open",
	    int(PIC_MGMT_PORT), int(PIC_MGMT_RTABLE));
	return 0;
}

// No record for a connection from addr: the range is full, memory is
// short, or the record still holds a connection.
int
no_record(uint32_t addr)
{
	kern_log(LOG_WARNING, "if_pic_open: connect from address 0x%x: too many open "
	    "connections\n", addr);
	return EAGAIN;
}

} // namespace

bool
pic_peer_internal_route(uint32_t addr)
{
	rtb *t = rt_table_find(AF_INET_RT, PIC_MGMT_RTABLE);
	if (t == nullptr)
		return false;
	uint8_t a[4];
	be32_put(a, addr);
	rt *r = ip_rtmatch(IP_MATCH_ANY, a, 0, t);
	rnh *nh = r != nullptr ? r->rt_nh : nullptr;
	if (nh == nullptr || (nh->rnh_type != RNH_RESOLVE && nh->rnh_type != RNH_UNICAST))
		return false;
	iff *f = nh->rnh_iff;
	return f != nullptr && rt_table_find(f->iff_af, f->iff_rtbindex) == t;
}

void
pic_peer_socket_close(pfe_peer *peer)
{
	peer_socket_close(peer);
}

void
if_pic_close()
{
	for (int i = 0; i < PFE_LISTENERS; i++) {
		pfe_peer *peer = pfe_listeners[i];
		if (peer == nullptr || peer->pfe_class != PFE_PEER_CLASS_PIC)
			continue;
		peer->pfe_close_reason = PFE_CLOSE_SOCKET_ERROR;
		pfe_peer_close(peer);
	}
}

int
pic_peer_admit(socket *so, uint32_t addr, sockaddr *sa, pfe_peer **out)
{
	*out = nullptr;
	if (!pfe_re_is_master && !upgrade_window()) {
		kern_log(LOG_WARNING, "%s: connect from ip 0x%08x: connection on slave while not in "
		    "issu window\n", "pic_listener_connect", addr);
		return ECONNREFUSED;
	}
	// The listener takes the wildcard address: only the internal network's
	// cards may be peers, and only they may displace a peer of theirs.
	if (!pic_peer_internal(addr)) {
		kern_log(LOG_WARNING, "%s: connect from ip 0x%08x: not on the internal network, "
		    "refused\n", "pic_listener_connect", addr);
		return ECONNREFUSED;
	}
	// A live peer of the address keeps its connection until the newcomer
	// has identified as the same card (pfe_msg_peer_info): the newcomer
	// waits in a record beside it.
	pfe_peer **beside = nullptr;
	if (pfe_peer **s = pfe_listener_find_by_address(addr); s != nullptr && !(*s)->pfe_by_type) {
		pfe_peer *old = *s;
		if (old->pfe_mgmt_state == PFE_STATE_VALID)
			pic_peer_socket_close(old);
		else if (old->pfe_mgmt_state != PFE_STATE_CLOSED) {
			kern_log(LOG_WARNING, "%s: connect from ip 0x%08x: its live peer stays "
			    "until the newcomer identifies\n", "pic_listener_connect", addr);
			beside = pfe_listener_alloc_beside(addr, old);
			if (beside == nullptr)
				return no_record(addr);
		}
	}
	pfe_peer *peer = beside != nullptr ? pfe_peer_alloc_in(beside, so, 0, 0, addr, false) :
	    pfe_peer_alloc(so, 0, 0, addr, false);
	if (peer == nullptr)
		return no_record(addr);
	// Until its peer information the connection is a PIC's: the receive
	// path takes from it only what a PIC may send.
	if (peer->pfe_attach_state != 1)
		peer->pfe_class = PFE_PEER_CLASS_PIC;
	free_addr(peer->pfe_peer_addr);
	peer->pfe_peer_addr = sa;
	if (!pfe_re_is_master && upgrade_window())
		peer->pfe_issu_peer = 1;
	*out = peer;
	kern_log(LOG_WARNING, "pic_listener_connect: conn established: listener idx=%d, "
	    "addr=0x%x\n", int(pfe_peer_listener_index(peer)), peer->pfe_tnpaddr);
	return 0;
}

int
pic_listener_connect(socket *so)
{
	ACCEPT_LOCK();
	SOCK_LOCK(so);
	soref(so);
	SOCK_UNLOCK(so);
	ACCEPT_UNLOCK();
	sockaddr *sa = nullptr;
	int error = soaccept(so, &sa);
	if (error != 0) {
		kern_log(LOG_ERR, "soaccept failed when trying accept connection, err=%d\n", error);
		free_addr(sa);
		(void)pfe_socket_close(so);
		return error;
	}
	uint32_t addr = 0;
	if (sa != nullptr && sa->sa_family == AF_INET)
		addr = be32(reinterpret_cast<sockaddr_in *>(sa)->sin_addr);
	pfe_peer *peer = nullptr;
	error = pic_peer_admit(so, addr, sa, &peer);
	if (error != 0) {
		free_addr(sa);
		(void)pfe_socket_close(so);
		return error;
	}
	// Reset, not drained, when closed; room for a burst of state.
	if (peer->pfe_so == so) {
		linger l = {1, 0};
		int sndbuf = PIC_PEER_SNDBUF;
		(void)so_setsockopt(so, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
		(void)so_setsockopt(so, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
	}
	return 0;
}

int
if_pic_open()
{
	thread *td = curthread;
	pic_listen_opens++;
	int error = listener_socket(td);
	if (error != 0)
		return listener_end(error);
	for (;;) {
		socket *lso = pic_mgmt_socket;
		if (lso == nullptr)
			return listener_end(ENOTCONN);
		ACCEPT_LOCK();
		if (lso->so_comp.empty() && lso->so_error == 0) {
			if (lso->so_rcv.sb_state & SBS_CANTRCVMORE) {
				ACCEPT_UNLOCK();
				return listener_end(ENOTCONN);
			}
			error = msleep(&lso->so_timeo, &accept_mtx, PSOCK | PCATCH, "picacc", 0);
			ACCEPT_UNLOCK();
			if (pic_mgmt_socket == nullptr)
				error = ENOTCONN;
			if (error != 0) {
				kern_log(LOG_EMERG, "if_pic_open(): error %d while listening\n", error);
				return listener_end(error);
			}
			continue;
		}
		socket *so = lso->so_comp.first();
		error = lso->so_error;
		if (error == 0 && so == nullptr)
			error = ENOTCONN;
		if (error != 0) {
			lso->so_error = 0;
			ACCEPT_UNLOCK();
			kern_log(LOG_ERR, "error %d when listening for new PIC connections\n", error);
			return listener_end(error);
		}
		lso->so_comp.remove(so);
		lso->so_qlen--;
		so->so_qstate &= ~SQ_COMP;
		so->so_head = nullptr;
		ACCEPT_UNLOCK();
		(void)pic_listener_connect(so);
	}
}

void
if_pic_listen(void *)
{
	if (!debug_mpsafenet)
		mtx_lock(&Giant);
	for (;;) {
		int error = if_pic_open();
		kern_log(LOG_WARNING, "if_pic_listen: listener ended (error %d), reopening in %d "
		    "seconds\n", error, PIC_LISTEN_RESTART_SECONDS);
		(void)tsleep(&pic_mgmt_socket, PSOCK, "picwait", hz * PIC_LISTEN_RESTART_SECONDS);
	}
}

namespace {

proc *if_pic_listen_proc;
const kproc_desc if_pic_listen_kp = {"if_pic_listen", if_pic_listen, &if_pic_listen_proc};

} // namespace

// Late in start-up, with the daemons: after the peer tables exist.
SYSINIT(if_pic_listen, SI_SUB_KTHREAD_ROUTER, SI_ORDER_ANY, kproc_start, &if_pic_listen_kp);

} // namespace kernel

#pragma once
// The protocol-independent socket and the socket layer's entry points.
//
// Locking: accept_mtx guards every listen queue and the queue fields of all
// sockets and comes before any socket lock; the socket lock is the receive
// buffer's mutex and also guards so_options and so_state; so_global_mtx
// guards numopensockets and so_gencnt. Without debug.mpsafenet the file
// operations and system calls run the socket layer under Giant.

#include <cstddef>

#include "sys/queue.h"
#include "sys/sockbuf.h"
#include "sys/socket.h"
#include "sys/signal.h"
#include "sys/types.h"
#include "vm/uma.h"

namespace kernel {

struct accept_filter;
struct file;
struct fileops;
struct kvr_sdrl;
struct mbuf;
struct protosw;
struct sigio;
struct sockopt;
struct thread;
struct ucred;
struct uio;

// The per-socket IPsec SA-information tree record (12 bytes, M_SECA).
struct ipsec_so_sainfo {
	void *st_root;
	uint32_t st_count;
	uint32_t st_flags;
};
static_assert(sizeof(ipsec_so_sainfo) == 12);

// A listening socket's selected accept filter (12 bytes, malloc "accf").
struct so_accf_sel {
	accept_filter *so_accept_filter;
	void *so_accept_filter_arg;	// the filter's state from its create routine
	char *so_accept_filter_str;	// the name the user gave, or null
};

struct socket;
using so_upcall_t = void(socket *so, void *arg, int waitflag);

struct socket {
	int so_count;		// references
	short so_type;
	int so_options;		// SO_* bits (socket lock)
	short so_linger;	// seconds
	short so_state;		// SS_* (socket lock)
	int so_qstate;		// SQ_* (accept_mtx)
	void *so_pcb;		// the protocol's
	protosw *so_proto;
	socket *so_head;	// the listener whose queue holds this one
	tailq_entry<socket> so_list;	// in the head's so_incomp or so_comp
	tailq_head<socket, &socket::so_list> so_incomp;
	tailq_head<socket, &socket::so_list> so_comp;
	u_short so_qlen;	// complete connections
	u_short so_incqlen;	// incomplete connections
	u_short so_qlimit;
	short so_timeo;		// connection time-out; the wait channel of connection waits
	u_short so_error;
	sigio *so_sigio;
	u_long so_oobmark;	// bytes to the out-of-band mark
	void *so_aiojobq;	// asynchronous-I/O jobs (none are queued yet)
	sockbuf so_rcv;
	sockbuf so_snd;
	so_upcall_t *so_upcall;
	void *so_upcallarg;
	ucred *so_cred;		// held
	uint64_t so_gencnt;
	int so_pktmark;		// 0..3, into mbuf flags 0x10..0x40
	so_accf_sel *so_accf;
	uint16_t so_rtblindex;	// 255 = none
	kvr_sdrl *so_kvr;	// replication state, null when not replicated
	socket *so_cod_next;	// close_on_disconnect_list
	socket **so_cod_prev;
	ipsec_so_sainfo *so_sainfo;
};

// so_state
enum : short {
	SS_NOFDREF = 0x1,
	SS_ISCONNECTED = 0x2,
	SS_ISCONNECTING = 0x4,
	SS_ISDISCONNECTING = 0x8,
	SS_NBIO = 0x100,
	SS_ASYNC = 0x200,
	SS_ISCONFIRMING = 0x400,
	SS_ISDISCONNECTED = 0x2000,
};
// so_qstate
enum : int { SQ_INCOMP = 0x800, SQ_COMP = 0x1000 };

inline constexpr uint16_t RTBLINDEX_NONE = 255;

// The session-replication record of a replicated socket; the replication
// service owns it, the socket layer reads these fields.
struct kvr_sdrl {
	uint64_t kvr_handle;
	uint16_t kvr_flags;
	uint8_t kvr_iha_state;
	int32_t kvr_reserve[2];	// send space kept back
	uint32_t kvr_rcvcalls;
};
enum : uint16_t {
	KVR_PRIMARY = 0x1 | 0x4,
	KVR_SECONDARY = 0x2 | 0x8,
	KVR_REPLICATED = 0x10,
	KVR_SNOOPING = 0x20,
	KVR_COUNTING = 0x40,
	KVR_BLOCKED = 0x200,
	KVR_THROTTLE_HANDLED = 0x400,
	KVR_DGRAM_BYPASS = 0x1000,
};

// The replication service's entry points; until it registers, a
// replicated socket sends through its protocol and teardown just forgets
// the state.
struct kvr_sdrl_hooks {
	int (*replicate)(socket *so, int reqflags, mbuf *m, sockaddr *addr, mbuf *control,
	    thread *td);
	void (*teardown)(socket *so, int notify);
	void (*test_throttle)(socket *so);
	void (*drain)(socket *so);
};
extern kvr_sdrl_hooks kvr_hooks;
int kvr_sdrl_replicate(socket *so, int reqflags, mbuf *m, sockaddr *addr, mbuf *control,
    thread *td);
void kvr_sdrl_teardown(socket *so, int notify);
// Before the protocol hears of a close or of the end of the send side:
// the records replication still holds for the socket reach the protocol
// first, so the stream ends behind every byte the application wrote. May
// sleep.
void kvr_sdrl_drain(socket *so);
void kvr_sdrl_test_throttle(socket *so);
// True while the replication handshake is in progress; panics on a state
// the record can never hold.
bool is_kvr_initinprogress(socket *so);
// The larger of the two send reserves (0 without replication).
long so_kvr_reserve(socket *so);
bool so_kvr_blocked(socket *so);

// The IPsec service's entry points on the per-socket tree.
struct ipsec_sainfo_hooks {
	void (*init)(ipsec_so_sainfo *t);
	void (*del)(ipsec_so_sainfo *t);
	int (*set)(socket *so, const void *rec);
};
extern ipsec_sainfo_hooks ipsec_hooks;
void ipsec_init_sainfo_tree(ipsec_so_sainfo *t);
void ipsec_delete_sainfo_tree(ipsec_so_sainfo *t);
int ipsec_set_sainfo_in_sock(socket *so, const void *rec);
inline constexpr int IPSEC_SAINFO_RECLEN = 60;

// The exported socket of the control-block list sysctls.
struct xsocket {
	uint32_t xso_len;	// 108
	uint32_t xso_so;
	short so_type;
	short so_options;
	short so_linger;
	short so_state;
	uint32_t so_pcb;
	uint32_t xso_protocol;
	uint32_t xso_family;
	u_short so_qlen;
	u_short so_incqlen;
	u_short so_qlimit;
	short so_timeo;
	u_short so_error;
	u_short xso_pad;
	uint32_t so_pgid;
	uint32_t so_oobmark;
	xsockbuf so_rcv;
	xsockbuf so_snd;
	uint32_t so_uid;
};
static_assert(sizeof(xsocket) == 108);

// The option request.
enum sopt_dir : int { SOPT_GET = 0, SOPT_SET = 1 };
struct sockopt {
	enum sopt_dir sopt_dir;
	int sopt_level;
	int sopt_name;
	void *sopt_val;
	size_t sopt_valsize;
	thread *sopt_td;	// null: the value is in kernel memory
};

extern uma_zone_t socket_zone;
extern int numopensockets;
extern uint64_t so_gencnt;
extern mtx so_global_mtx;
extern mtx accept_mtx;
extern int maxsockets;
extern int somaxconn;
extern socket *close_on_disconnect_list;
extern fileops socketops;

inline void ACCEPT_LOCK() { mtx_lock(&accept_mtx); }
inline void ACCEPT_UNLOCK() { mtx_unlock(&accept_mtx); }
inline void SOCK_LOCK(socket *so) { SOCKBUF_LOCK(&so->so_rcv); }
inline void SOCK_UNLOCK(socket *so) { SOCKBUF_UNLOCK(&so->so_rcv); }

// Start-up: the socket zone and the socket layer's locks (from domaininit).
void socket_layer_init();
void init_maxsockets(void *);

socket *soalloc(int how);
void sodealloc(socket *so);
[[nodiscard]] int socreate(int dom, socket **aso, int type, int proto, ucred *cred,
    thread *td);
[[nodiscard]] int sobind(socket *so, sockaddr *nam, thread *td);
[[nodiscard]] int soconnect(socket *so, sockaddr *nam, thread *td);
[[nodiscard]] int soconnect2(socket *so1, socket *so2);
[[nodiscard]] int solisten(socket *so, int backlog, thread *td);
int solisten_proto_check(socket *so);
void solisten_proto(socket *so);
int sodisconnect(socket *so);
int soaccept(socket *so, sockaddr **nam);
int soabort(socket *so);
int soclose(socket *so);
void sofree(socket *so);	// accept_mtx and the socket lock held; both released
int soshutdown(socket *so, int how);
int soreceive_rcvoob(socket *so, uio *uio, int flags);
void sorflush(socket *so);
void sohasoutofband(socket *so);
void sowakeup(socket *so, sockbuf *sb);	// sb_mtx held; released
void close_re_sockets();
int socheckuid(socket *so, uid_t uid);
sockaddr *sodupsockaddr(const sockaddr *sa, int how);
void sotoxsocket(socket *so, xsocket *xso);
[[nodiscard]] int soreserve(socket *so, u_long sndcc, u_long rcvcc);

inline void soref(socket *so) { so->so_count++; }
// Drops a reference; at 0 the socket is released (sofree). Wants
// accept_mtx and the socket lock; both are released.
void sorele(socket *so);
// The file reference is gone: mark it and drop the reference (same locks).
void sotryfree(socket *so);

void soisconnecting(socket *so);
void soisconnected(socket *so);
void soisdisconnecting(socket *so);
void soisdisconnected(socket *so);
void socantsendmore(socket *so);
void socantsendmore_locked(socket *so);
void socantrcvmore(socket *so);
void socantrcvmore_locked(socket *so);
socket *sonewconn(socket *head, int connstatus);

inline void sorwakeup_locked(socket *so)
{
	if (so->so_rcv.sb_flags & SB_NOTIFY)
		sowakeup(so, &so->so_rcv);
	else
		SOCKBUF_UNLOCK(&so->so_rcv);
}
inline void sowwakeup_locked(socket *so)
{
	if (so->so_snd.sb_flags & SB_NOTIFY)
		sowakeup(so, &so->so_snd);
	else
		SOCKBUF_UNLOCK(&so->so_snd);
}
inline void sorwakeup(socket *so) { SOCKBUF_LOCK(&so->so_rcv); sorwakeup_locked(so); }
inline void sowwakeup(socket *so) { SOCKBUF_LOCK(&so->so_snd); sowwakeup_locked(so); }

// Options.
[[nodiscard]] int sosetopt(socket *so, sockopt *sopt);
[[nodiscard]] int sogetopt(socket *so, sockopt *sopt);
[[nodiscard]] int so_setsockopt(socket *so, int level, int optname, void *optval,
    size_t optlen);
[[nodiscard]] int sooptcopyin(sockopt *sopt, void *buf, size_t len, size_t minlen);
[[nodiscard]] int sooptcopyout(sockopt *sopt, const void *buf, size_t len);
[[nodiscard]] int soopt_getm(sockopt *sopt, mbuf **mp);
[[nodiscard]] int soopt_mcopyin(sockopt *sopt, mbuf *m);
[[nodiscard]] int soopt_mcopyout(sockopt *sopt, mbuf *m);

// Accept filters.
struct accept_filter {
	char accf_name[16];
	void (*accf_callback)(socket *so, void *arg, int waitflag);
	void *(*accf_create)(socket *so, char *arg);
	void (*accf_destroy)(socket *so);
	accept_filter *accf_next;
};
[[nodiscard]] int accept_filt_add(accept_filter *filt);
[[nodiscard]] int accept_filt_del(const char *name);
accept_filter *accept_filt_get(const char *name);
struct module;
int accept_filt_generic_mod_event(module *mod, int event, void *data);
[[nodiscard]] int do_setopt_accept_filter(socket *so, sockopt *sopt);
[[nodiscard]] int do_getopt_accept_filter(socket *so, sockopt *sopt);
extern int accept_filt_unloadable;

// File operations. soo_kqfilter hangs read notes (listen notes on a
// listening socket) on the receive buffer and write notes on the send buffer.
struct knote;
struct stat;
int soo_read(file *fp, uio *uio, ucred *cred, int flags, thread *td);
int soo_write(file *fp, uio *uio, ucred *cred, int flags, thread *td);
int soo_ioctl(file *fp, u_long cmd, void *data, ucred *cred, thread *td);
int soo_poll(file *fp, int events, ucred *cred, thread *td);
int soo_kqfilter(file *fp, struct knote *kn);
int soo_stat(file *fp, stat *ub, ucred *cred, thread *td);
int soo_close(file *fp, thread *td);
struct filterops;
extern filterops soread_filtops, sowrite_filtops, solisten_filtops;
// The routing socket's ifstate mode answers here whether an interface-state
// record waits for so; unset, no record ever does.
extern int (*rts_ifstate_ready_hook)(socket *so);

} // namespace kernel

#pragma once
// The version 2/3 client's transport: one socket per mount, one queue of
// outstanding calls, replies matched by identifier in the socket upcalls,
// a timer that retransmits on datagram sockets and the reconnection of
// stream sockets.

#include "nfsclient/nfs.h"
#include "nfsclient/nfsmount.h"
#include "nfs/rpc_rexmit.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/signal.h"

namespace kernel {

struct socket;
struct sockaddr;

using nfs_reqq_t = tailq_head<nfsreq, &nfsreq::queue_link>;
extern nfs_reqq_t nfs_reqq;
extern mtx nfs_reqq_mtx;	// "NFS reqq lock"
extern mtx nfs_reply_mtx;	// "Synch NFS reply posting"
extern int nfs_ticks;		// clock ticks in one 10 ms timer tick

// Timer class of each procedure (0: fixed time-out, not timed).
extern const int nfs_proct[NFS_NPROCS];
extern const int nfs_backoff[8];

// Tunables (vfs.nfs.*).
extern int nfs_bufpackets, nfs_reconnects, nfs3_jukebox_delay, nfs_ip_paranoia;
extern int nfs_downdelayinitial, nfs_downdelayinterval, nfs_realign_test,
    nfs_realign_count;

// Congestion accounting, in units of one request.
inline constexpr int NFS_CWNDSCALE = REXMIT_CWNDSCALE;
inline constexpr int NFS_MAXCWND = REXMIT_MAXCWND;
static_assert(NFS_MAXREXMIT == REXMIT_MAXREXMIT && NFS_TIMER_CLASSES == REXMIT_TIMER_CLASSES);
inline constexpr int NFS_INITCWND = NFS_CWNDSCALE * 16;
inline constexpr int NFS_MAXBACKOFF = 8;
// The largest record a stream server may send: header allowance and data.
inline constexpr int NFS_MAXPACKET = 404 + 32768;
inline constexpr int NFSERR_TRYLATER = 10008;

// Prepares the queue, its locks and the timer tick; a second call changes
// nothing.
void nfs_socket_init();
// Stops the retransmit timer at the file system's teardown (no mount is
// left, so no call is queued); the locks and the queue stay for a later
// nfs_socket_init.
void nfs_socket_uninit();

[[nodiscard]] int nfs_connect(nfsmount *nmp, nfsreq *rep);
[[nodiscard]] int nfs_reconnect(nfsreq *rep);
void nfs_disconnect(nfsmount *nmp);
void nfs_safedisconnect(nfsmount *nmp);
[[nodiscard]] int nfs_send(socket *so, sockaddr *nam, mbuf *top, nfsreq *rep);
[[nodiscard]] int nfs_request(vnode *vp, mbuf *mrest, int procnum, thread *td,
    ucred *cred, mbuf **mrp, mbuf **mdp, caddr_t *dposp);
[[nodiscard]] int nfs_reply(nfsreq *rep);
void nfs_timer(void *arg);
[[nodiscard]] int nfs_nmcancelreqs(nfsmount *nmp);

// Receiving.
void nfs_clnt_udp_soupcall(socket *so, void *arg, int waitflag);
void nfs_clnt_tcp_soupcall(socket *so, void *arg, int waitflag);
void nfs_clnt_match_xid(socket *so, nfsmount *nmp, mbuf *mrep);
void nfs_mark_for_reconnect(nfsmount *nmp);
// Whether a stream record of this length can be a reply.
inline bool nfs_record_len_ok(uint32_t len) { return len != 0 && len <= NFS_MAXPACKET; }
[[nodiscard]] int nfs_realign(mbuf **pm);

// The time-out of a queued request in timer ticks, back-off included.
int nfs_request_timeout(const nfsmount *nmp, const nfsreq *rep);
// The request and its mount as the shared retransmit bookkeeping sees
// them.
rexmit_view nfs_rexmit_view(nfsreq *rep);

// Signals, termination and the send lock.
[[nodiscard]] int nfs_sigintr(nfsmount *nmp, nfsreq *rep, thread *td);
void nfs_set_sigmask(thread *td, sigset_t *oldset);
void nfs_restore_sigmask(thread *td, sigset_t *set);
[[nodiscard]] int nfs_msleep(thread *td, void *ident, mtx *m, int priority,
    const char *wmesg, int timo);
[[nodiscard]] int nfs_tsleep(thread *td, void *ident, int priority, const char *wmesg,
    int timo);
[[nodiscard]] int nfs_sndlock(nfsreq *rep);
void nfs_sndunlock(nfsreq *rep);

// Server-state messages.
void nfs_msg(thread *td, const char *server, const char *msg, int error);
void nfs_down(nfsreq *rep, nfsmount *nmp, thread *td, const char *msg, int error,
    uint32_t flags);
void nfs_up(nfsreq *rep, nfsmount *nmp, thread *td, const char *msg, uint32_t flags);

} // namespace kernel

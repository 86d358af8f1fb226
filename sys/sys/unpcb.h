#pragma once
// The local-socket protocol control block. Every block and link is
// guarded by the one local-socket mutex unp_mtx.

#include <cstddef>

#include "sys/queue.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"
#include "sys/un.h"

namespace kernel {

struct vnode;

struct unpcb {
	list_entry<unpcb> unp_link;	// the stream or datagram list
	struct socket *unp_socket;
	vnode *unp_vnode;		// bound to, null when unbound
	uint32_t unp_ino;		// fstat's inode number, 0 until asked
	unpcb *unp_conn;		// the connected peer
	list_entry<unpcb> unp_reflink;	// in the peer's unp_refs
	list_head<unpcb, &unpcb::unp_reflink> unp_refs;	// datagram blocks connected to this one
	sockaddr_un *unp_addr;		// own address, or null
	u_int unp_cc;			// receive bytes as flow control last saw them
	u_int unp_mbcnt;		// receive mbuf storage as flow control last saw it
	uint64_t unp_gencnt;
	uint32_t unp_flags;
	xucred unp_peercred;
};

enum : uint32_t {
	UNP_HAVEPC = 0x1,	// unp_peercred is valid
	UNP_HAVEPCCACHED = 0x2,	// the listener's credentials are cached
	UNP_WANTCRED = 0x4,	// credentials go with received data
	UNP_CONNWAIT = 0x8,	// connect leaves the socket connecting
};

inline unpcb *sotounpcb(struct socket *so) { return static_cast<unpcb *>(so->so_pcb); }

// The exported block of the pcblist sysctls and the generation record
// around the list.
struct xunpcb {
	uint32_t xu_len;	// 776
	uint32_t xu_unpp;
	uint8_t xu_unp[140];
	uint8_t xu_addr[256];
	uint8_t xu_caddr[256];
	xsocket xu_socket;
	uint8_t xu_pad[8];
};
static_assert(offsetof(xunpcb, xu_addr) == 148 && offsetof(xunpcb, xu_caddr) == 404 &&
    offsetof(xunpcb, xu_socket) == 660 && sizeof(xunpcb) == 768 + 8);

struct xunpgen {
	uint32_t xug_len;	// 24
	uint32_t xug_count;
	uint64_t xug_gen;
	uint64_t xug_sogen;
};
static_assert(sizeof(xunpgen) == 24);

extern mtx unp_mtx;
extern u_long unpst_sendspace, unpst_recvspace, unpdg_sendspace, unpdg_recvspace;
extern int unp_rights;
extern int unp_taskcount;
extern int unp_recycled;
extern int unp_count;

void unp_init();
int unp_externalize(mbuf *control, mbuf **controlp);
void unp_dispose(mbuf *m);
[[nodiscard]] int unp_internalize(mbuf **controlp, thread *td);
mbuf *unp_addsockcred(thread *td, mbuf *control);
void unp_gc(void *arg, int pending);
// Queues the collector (after a block died with descriptors in flight).
void unp_gc_schedule();

} // namespace kernel

#pragma once
// Raw protocol control blocks: a datagram service for socket families
// whose sockets take every packet of their family and protocol. Each
// socket's block is on one global list, guarded by rawcb_mtx during
// attach, detach and input; deliveries take each socket's buffer lock.

#include "sys/domain.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;
struct sockaddr;
struct pr_usrreqs;


struct sockproto {
	uint16_t sp_family;
	uint16_t sp_protocol;	// 0 takes every protocol of the family
};

// Owned by its socket's protocol control-block pointer (malloc "pcb").
struct rawcb {
	list_entry<rawcb> list;
	struct socket *rcb_socket;
	sockaddr *rcb_faddr;	// foreign address, or null
	sockaddr *rcb_laddr;	// local address, or null
	sockproto rcb_proto;
};

extern list_head<rawcb, &rawcb::list> rawcb_list;
extern mtx rawcb_mtx;
constexpr u_long raw_sendspace = 8192;
constexpr u_long raw_recvspace = 8192;

void raw_init();
// The family has put its block in so_pcb; ENOBUFS otherwise.
[[nodiscard]] int raw_attach(struct socket *so, int proto);
void raw_detach(rawcb *rp);
// Takes the block off its socket, and the socket goes too once nothing
// refers to it: the detach of every raw layer.
void raw_sodetach(struct socket *so);
void raw_disconnect(rawcb *rp);
// Delivers to every matching block: copies to all but the last, the
// packet itself to the last; released when none matches.
void raw_input(mbuf *m, const sockproto *proto, const sockaddr *src, const sockaddr *dst);
// Control input: raw sockets take no notices.
void raw_ctlinput(int cmd, sockaddr *sa, void *arg);
// The user requests of raw sockets.
extern pr_usrreqs raw_usrreqs;

} // namespace kernel

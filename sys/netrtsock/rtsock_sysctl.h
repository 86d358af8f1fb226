#pragma once
// The routing socket's sysctl dumps (net.routetable): routes of one table,
// interface devices with their logical interfaces, families and addresses,
// route tables, and next hops, each as a run of IDR-encoded messages.

#include "netrtsock/rtsock_rt_msg.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct mbuf;
struct rnh;
struct rt;
struct rtb;
struct sysctl_req;

// Requests (word 2 of the name after the node).
enum : int {
	RTS_DUMP_ROUTES = 1,
	RTS_DUMP_IFLIST = 3,
	RTS_DUMP_TABLES = 5,
	RTS_DUMP_NEXTHOPS = 6,
};

// Table-dump flags: 0x2000 the tables, 0x80 the routes of each; route
// classes 0x80 plain, 0x100 type 9, 0x200 clones, 0x400 via type-13 next
// hops.
enum : uint32_t {
	RTS_DUMP_RT_PLAIN = 0x80,
	RTS_DUMP_RT_T9 = 0x100,
	RTS_DUMP_RT_CLONE = 0x200,
	RTS_DUMP_RT_NH13 = 0x400,
	RTS_DUMP_RTB = 0x2000,
};

struct rts_walkarg {
	int w_op;		// the request
	int w_family;
	uint32_t w_flags;
	uint32_t w_count;	// messages written: the next sequence is count + 1
	int w_error;		// the first error stops the walk
	uint8_t *w_tmem;	// M_SYSCTL, a power of two
	int w_tmemsize;
	int w_tmemused;		// encoded records in w_tmem not yet copied out
	sysctl_req *w_req;
	rtb *w_table;		// the table being walked
	uint32_t w_adder;	// next-hop dump: only next hops of this adder
	uint8_t w_nhfamily;	// next-hop dump with flag 1: only this family byte
	rts_rtm_lens w_lens;	// the size probe's route lengths by shape
};

// Grows the walk's buffer to the next power of two holding len; 55 (and
// the walk's error) when memory is short.
int sysctl_grow_tmem(rts_walkarg *w, int len);
// Encodes one message of a dump after the records gathered in the walk's
// buffer (copied out first when it does not fit; a size probe only counts
// its length): the encoded length, or 0 with the walk's error set.
int sysctl_rts_msg_encode_idl(mbuf *msg, rts_walkarg *w);
// Encodes each message of list, copies it out (or counts its size) and
// frees the list. Records are gathered in w_tmem and copied out a chunk
// at a time: rts_walk_flush copies out the rest.
int rts_walk_emit(rts_walkarg *w, mbuf *list);
int rts_walk_flush(rts_walkarg *w);

int sysctl_dumpentry(void *walker, rt *r);
int sysctl_dumprtb(void *walker, int af, rtb *t);
int sysctl_dumpnh_by_adder(void *walker, rnh *nh);
void sysctl_dumpifd(void *walker, ifd *d);

// The handler of net.routetable: name = {0, family, request, flags, ...}.
int sysctl_rtsock(struct sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

} // namespace kernel

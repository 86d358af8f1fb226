#pragma once
// Raw interface sockets (family 41, "rawif"): daemons exchange link-level
// control packets with logical interfaces. A socket takes every packet its
// protocol's module hands up, with the receiving logical interface as a
// control message, and sends out of the logical interface a control
// message names. The block list has no lock of its own: attach, detach and
// input run under Giant; deliveries take each socket's buffer lock.

#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/queue.h"
#include "sys/socket.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;
struct domain;
struct protosw;
struct pr_usrreqs;

// Link-control protocols.
enum : uint8_t {
	RAWIF_PROTO_NONE = 0,
	RAWIF_PROTO_PPPOE = 1,
	RAWIF_PROTO_ISDN = 2,
	RAWIF_PROTO_3 = 3,
	RAWIF_PROTO_UPPP = 4,
	RAWIF_PROTO_LACP = 5,
	RAWIF_PROTO_VRRP = 6,
	RAWIF_PROTO_ETHOAM_LFM = 8,
	RAWIF_PROTO_ETHOAM_CFM = 9,
	RAWIF_PROTO_MAX = 14,
};
constexpr int RAWIF_NPROTO = RAWIF_PROTO_MAX + 1;

// Owned by its socket's protocol control-block pointer (malloc "pcb").
struct rawifcb {
	list_entry<rawifcb> list;
	socket *rifcb_socket;
	uint8_t rifcb_proto;	// 0..14
};

extern list_head<rawifcb, &rawifcb::list> rawifcb_list;

// The counters, exported in this order.
struct raw_if_stat {
	uint32_t rifs_input[RAWIF_NPROTO];	// delivered, per protocol
	uint32_t rifs_input_proto0;
	uint32_t rifs_nobufs;		// no buffer for the control message or a copy
	uint32_t rifs_full;		// a receive buffer was full
	uint32_t rifs_nosock;		// no socket for the protocol
	uint32_t rifs_output[RAWIF_NPROTO];	// sent, per protocol
	uint32_t rifs_output_errors;
};
static_assert(sizeof(raw_if_stat) == 35 * 4);
static_assert(offsetof(raw_if_stat, rifs_input_proto0) == 15 * 4);
static_assert(offsetof(raw_if_stat, rifs_output) == 19 * 4);
extern raw_if_stat raw_if_stats;

// Control messages at level 0.
enum : int32_t { RAWIF_CMSG_IFL = 20, RAWIF_CMSG_FLOOD = 21 };
constexpr uint32_t RAWIF_CMSG_IFL_LEN = 20;	// head, u32 logical-interface index, zero word
constexpr uint16_t RAWIF_FLOOD_KIND = 1;
constexpr int RAWIF_FLOOD_TAG = 41;		// tag type (cookie 0) of a flood block
constexpr int32_t RAWIF_M_FLOOD = 0x100;	// packet flag: a flood tag is present

// A flood block found in a control chain: kind and length from its 4-byte
// head, which starts off bytes into src; len bytes of data follow the head.
struct rawif_flood {
	uint16_t kind;
	uint16_t len;
	const mbuf *src;
	int off;
};

// Walks the control messages of a chain: fn(header, offset of the
// message in the chain) for each, stopping at the first nonzero result,
// which it returns; EMSGSIZE for a message shorter than its header or
// running past the chain. Fewer bytes left than a header end the walk.
template <typename F>
int
cmsg_walk(const mbuf *control, F fn)
{
	int total = 0;
	for (const mbuf *n = control; n != nullptr; n = n->next)
		total += n->len;
	int off = 0;
	while (total - off >= int(sizeof(cmsghdr))) {
		cmsghdr c;
		m_copydata(control, off, sizeof(c), &c);
		if (c.cmsg_len < sizeof(cmsghdr) || c.cmsg_len > uint32_t(total - off))
			return EMSGSIZE;
		if (int r = fn(c, off))
			return r;
		off += int(CMSG_ALIGN(c.cmsg_len));
	}
	return 0;
}

void raw_if_init();
// Hands a received control packet to every socket of protocol; the packet
// is always consumed.
void raw_if_input(mbuf *m, int protocol);
// Sends out of the logical interface the control messages name; the packet
// is always consumed, control is left to the caller.
[[nodiscard]] int raw_if_output(socket *so, mbuf *m, mbuf *control);
// The VRRP protocol's sender: out of the unit in the packet header, with a
// logical tunnel's link header or an IRB unit's bridge tags added; the
// packet is always consumed. 0, ENOENT, ENOBUFS, ENETDOWN or the device's
// error.
[[nodiscard]] int vrrp_proto_output(mbuf *m, socket *so);

// Writes the logical-interface message into an empty buffer.
void make_raw_if_control(mbuf *m, uint32_t iflidx);
// 0 or 40; an absent index is left at 0, an absent flood block at kind 0.
[[nodiscard]] int parse_raw_if_control(const mbuf *control, uint32_t *iflidx,
    rawif_flood *flood);
// Puts a kind-1 flood block on the packet as a tag: 0, 22 or 55.
[[nodiscard]] int parse_raw_if_flood_info(mbuf *m, const rawif_flood *flood);

extern pr_usrreqs raw_if_usrreqs;
extern protosw rawifsw[9];
extern domain rawifdomain;

} // namespace kernel

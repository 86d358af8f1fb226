#pragma once
// Next-hop messages (type 10) and composite next-hop messages (type 83):
// builders, handlers and deletion messages. Builders append one message
// chain to the caller's list and return 0, or ENOBUFS leaving it as it was.

#include "idl/rnh_idl.h"
#include "idl/rnhc_idl.h"
#include "net/net_report.h"
#include "net/rnh/rnh.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "sys/mbuf.h"

namespace kernel {

struct rnh;
struct rtcb;

constexpr uint8_t RTS_RNH_TYPE = 10;
constexpr uint8_t RTS_RNH_VERSION = 96;
constexpr uint8_t RTS_NHC_TYPE = 83;
constexpr uint8_t RTS_NHC_VERSION = 88;

// Info kinds of a next-hop message's info block.
enum : uint8_t {
	RNH_INFO_NONE = 0,
	RNH_INFO_IFLIST = 1,
	RNH_INFO_LIST = 3,
	RNH_INFO_INDEXED = 4,
	RNH_INFO_SERVICE = 5,
	RNH_INFO_FLOOD = 6,
};

// Generic info TLVs of the kind-255 item: the option TLVs of a next-hop
// request, RNH_TLV_* (net/rnh/rnh.h).

// rts_rnhmputgeneric and rts_rnhdelmput (from the deletion identity of a
// detached next hop's record; composite ones get a type-83 message) are
// declared with the other builders.
[[nodiscard]] int rts_rnhmput(int op, uint32_t seq, rnh *nh, int for_backup, mbuf **list);
[[nodiscard]] int rts_rnh_comp_delmput(rts_ifstate *record, mbuf **list);

struct iflist;
struct if_info;
// Object-array slots of a next-hop message beyond the route's: the
// interface list's index and its flags (RTS_RNH_OBJ_FLAG_BRIDGING marks a
// bridging list).
enum : uint32_t { RTS_RNH_OBJ_LIST = 2, RTS_RNH_OBJ_FLAGS = 3 };
constexpr uint32_t RTS_RNH_OBJ_FLAG_BRIDGING = 0x40;
// Bit 0 of a request's list-flags byte: its interface list is a bridging
// list.
constexpr uint8_t RTS_RNH_LISTFLAG_BRIDGING = 0x1;
// The interface list of a multicast request, found or made in the list
// space from the message's unit indexes; one reference for the caller to
// give back. A replicating backup takes the master's list index and
// bridging mark from the request's object array.
[[nodiscard]] int rts_rnhmproc_iflist_idl(int space, iflist **out, const rnh_msg *msg);
// The same for the len bytes of unit indexes at off in a packet chain (a
// replicating backup reads the object-index entries of info, null: none;
// a block that cannot be read is logged and its error returned).
[[nodiscard]] int rts_rnhmproc_iflist(int space, mbuf *m, int len, int off, iflist **out,
    const if_info *info);

// The handler of type 10: 0 (the reply of a get on the list) or an error.
int rts_rnhmproc(void *message, mbuf **reply, rtcb *cb);

// Composite next hops: the builder (hdr16 is the header word at offset 16).
[[nodiscard]] int rts_nhc_mput(int op, uint32_t seq, uint32_t hdr16, rnh *nh, int flag,
    mbuf **list);
int rts_nh_composite_mproc(void *message, mbuf **reply, rtcb *cb);

} // namespace kernel

#pragma once
// The next hops of a table that end inside the router or refuse a packet
// (receive, broadcast and all-hosts multicast, multicast discard, reject
// and prohibit), for every family alike. The family names its receive
// path, its header's shape and the errors a refusal sends; this piece
// keeps the choice of the unit a packet leaves or is accepted on. No state
// and no lock; each output consumes its packet.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;

// Why a reject next hop refused a received packet.
enum class rnh_refusal : uint8_t { EXPIRED, UNREACHABLE, PROHIBITED };

// What one family's special next hops differ in.
struct rnh_special_family {
	int af;				// the route family of the units
	// Receive accepts only flags exactly 1 (else bit 0 alone).
	bool recv_exact;
	// Received packets of a receive next hop are marked as link
	// broadcasts, as those of the broadcast next hop are.
	bool recv_marks_link;
	int32_t link_flag;		// the packet flag of a link broadcast
	uint16_t hdrlen;		// the fixed header
	uint16_t hoplimit_off;		// its hop-limit byte
	// Bytes a sent multicast carries in its first buffer (0: any).
	uint16_t mcast_pullup;
	int (*input)(rnh *nh, mbuf *m, int flags);
	// Sends the error the refusal earns; takes the packet.
	void (*refuse)(mbuf *m, rnh_refusal why);
	// Counts a received packet for an address or group the arrival unit
	// does not hold (null: not counted).
	void (*not_member)();
};

// Flags bit 0: the packet was received; clear, the router sends it.
int rnh_special_recv(const rnh_special_family *fam, rnh *nh, mbuf *m, int flags);
int rnh_special_bmcast(const rnh_special_family *fam, rnh *nh, mbuf *m, int flags);
int rnh_special_mdiscard(const rnh_special_family *fam, rnh *nh, mbuf *m, int flags);
int rnh_special_reject(const rnh_special_family *fam, rnh *nh, mbuf *m, int flags);

} // namespace kernel

#pragma once
// Multicast-group messages (type 13, encoded form): daemons read and
// change a family's multicast group routes through the family's group
// procedure, and listeners hear group changes (report bit 10). Also the
// per-socket interface multicast membership (socket option 2).

#include "idl/mgr_idl.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_var.h"

namespace kernel {

constexpr uint8_t RTS_MGR_TYPE = 13, RTS_MGR_VERSION = 89;
constexpr uint8_t RTS_MGR_BIT = 10;

// One group message for the route, appended to the list: 0, or 55.
int rts_mgrmput(int op, uint32_t seq, int family, const rt *r, mbuf **chain);
// The deletion message of a group route from its ifstate record's
// identity: op 3, sequence 0.
int rts_mgrdelmput(rts_ifstate *record, mbuf **chain);
int rts_mgrmproc(void *message, mbuf **reply, rtcb *cb);
// The listeners' reporter (registered with rts_mgrregister).
void rts_mgrreporter(void *arg, int op, uint8_t family, rt *r);

// The membership option: a logical-interface index and 1 join / 0 leave.
struct rts_ifmulti_opt {
	uint32_t iflidx;
	uint16_t join;
	uint16_t spare;
};
static_assert(sizeof(rts_ifmulti_opt) == 8);
constexpr uint32_t RTS_IFMULTI_PER_MBUF = 58;

[[nodiscard]] int rts_setifmulti(rtcb *cb, const rts_ifmulti_opt *opt);
// Leaves every interface the socket joined (socket detach).
void rts_delifmulti(rtcb *cb);
// The joined indexes in order, up to max of them; how many there are.
uint32_t rts_ifmulti_list(const rtcb *cb, uint32_t *out, uint32_t max);

} // namespace kernel

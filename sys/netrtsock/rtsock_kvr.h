#pragma once
// Session-replication requests and events on the routing socket (type 80):
// a daemon's request names one of the replication actions and is
// answered in the same layout; the replication layer's events reach the
// sockets listening for report bit 36 that selected them, each in its own
// listen mode.

#include <cstddef>

#include "netkvr/kvr_event.h"
#include "netrtsock/rtsock_registry.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;
struct rts_listener;

constexpr uint8_t RTS_KVR_TYPE = 80, RTS_KVR_VERSION = 88;
constexpr uint32_t RTS_KVR_MSGLEN = 80;
// kvr_code of kernel-built events, kvr_event of request replies.
constexpr uint32_t RTS_KVR_CODE_EVENT = 10, RTS_KVR_EVENT_REPLY = 16;

// The type-80 message, host byte order but for the two handles, which are
// big-endian in requests and in the events that convert them.
struct rts_kvrm {
	rts_msghdr hdr;			// rtm_fixlen: 80
	uint32_t kvr_code;
	uint32_t kvr_event;
	uint32_t kvr_pid;
	uint32_t kvr_arg1;
	uint32_t kvr_arg2;
	uint32_t kvr_time[2];		// seconds, microseconds
	uint64_t kvr_pri_handle;
	uint64_t kvr_sec_handle;
	uint32_t kvr_sock_id;
	uint32_t kvr_status;
	uint8_t kvr_ipc_type;
	uint8_t kvr_ipc_subtype;
	uint8_t kvr_pad[2];
};
static_assert(sizeof(rts_kvrm) == RTS_KVR_MSGLEN);
static_assert(offsetof(rts_kvrm, kvr_code) == 24 && offsetof(rts_kvrm, kvr_event) == 28);
static_assert(offsetof(rts_kvrm, kvr_time) == 44 && offsetof(rts_kvrm, kvr_pri_handle) == 52);
static_assert(offsetof(rts_kvrm, kvr_sock_id) == 68 && offsetof(rts_kvrm, kvr_ipc_type) == 76);

// Listen modes of a socket's selection: the top four bits of its mode word.
enum : uint32_t { RTS_KVR_MODE_NONE = 0, RTS_KVR_MODE_OWN = 1, RTS_KVR_MODE_ALL = 2 };
constexpr uint32_t RTS_KVR_MODE_SHIFT = 28;

// A socket's selection as the subtypes option carries it for bit 36: the
// low word of the mask selects events, the high word is the mode word.
inline uint32_t
rts_kvr_mode_of(uint64_t subtypes)
{
	return uint32_t(subtypes >> 32) >> RTS_KVR_MODE_SHIFT;
}

// One node of an event's listener list (M_KVR).
struct rts_kvr_event_rtcb {
	rts_kvr_event_rtcb *next;
	rts_listener *entry;
	uint32_t mode;
};
static_assert(sizeof(rts_kvr_event_rtcb) == 12);
extern rts_kvr_event_rtcb *rts_kvr_event_rtcbl[KVR_EV_COUNT];

// The dispatch entry of type 80 (it checks permission itself): 40 or 22
// for malformed messages, 1 for a socket without privilege, 45 for other
// operations, the action's error; -1 with the reply in *reply for the
// reading operations.
int rts_kvrmproc(void *message, mbuf **reply, rtcb *cb);
[[nodiscard]] int rts_kvr_request(const rts_kvrm *msg, kvr_event *rec, pid_t requester);
constexpr uint32_t
rts_kvrmlen()
{
	return RTS_KVR_MSGLEN;
}
// Builds the message of rec into buffer (80 + data bytes): the total length.
uint32_t rts_kvrmput(int op, uint32_t seq, uint32_t code, uint32_t event, const kvr_event *rec,
    uint32_t status, uint8_t *buffer);

// The registry of listen kind 36: reporters are called as
// reporter(argument, event, record).
using rts_kvr_reporter_t = void (*)(void *list, int event, kvr_event *rec);
extern rts_reporter_slot rts_kvrreporters[RTS_MAX_REPORTERS];
extern uint32_t rts_kvrlisteners;
int rts_kvrregister(int flag, void *fn, void *arg);
int rts_kvrreport(int event, kvr_event *rec);
void rts_kvrreporter(void *list, int event, kvr_event *rec);

// Sets the socket's event selection from the subtypes mask (low word
// events, high word mode word); removing drops it. 22 for events above 15
// or an unknown mode, with nothing changed.
[[nodiscard]] int rts_kvrsetevents(uint64_t subtypes, rts_listener *entry, bool removing);
// 0, or 22 for a type above 15.
[[nodiscard]] int rts_kvr_event_rtcbl_add(int type, rts_kvr_event_rtcb *node, rts_listener *entry,
    uint32_t mode);
rts_kvr_event_rtcb *rts_kvr_event_rtcbl_delete(int type, rts_listener *entry);

// Installs the report hooks of session replication (start-up).
void rts_kvr_init(void *);

} // namespace kernel

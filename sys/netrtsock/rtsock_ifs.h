#pragma once
// The two messages that describe the ifstate queue itself: ifs (type 47),
// one record, and ifscli (type 85), one client; the end-of-replay marker is
// an ifscli message of operation 2 with value 0.

#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_msg.h"

namespace kernel {

struct rts_ifstate;
struct rts_ifstate_ident;

struct rts_ifs_msg {
	rts_msghdr ifsm_hdr;	// aux byte: the record's ifstate type
	uint32_t ifsm_spare[2];
	uint32_t ifsm_add;	// pending masks, low 32 client bits
	uint32_t ifsm_chg;
	uint32_t ifsm_del;
	uint16_t ifsm_refcnt;
	uint8_t ifsm_rtsid;
	uint8_t ifsm_pad;
	uint32_t ifsm_pid;
	uint16_t ifsm_infolen;
	uint16_t ifsm_pad2;
	// the record's information block follows, padded to 4
};
static_assert(sizeof(rts_ifs_msg) == 56);
static_assert(offsetof(rts_ifs_msg, ifsm_add) == 32 && offsetof(rts_ifs_msg, ifsm_refcnt) == 44);
static_assert(offsetof(rts_ifs_msg, ifsm_rtsid) == 46 && offsetof(rts_ifs_msg, ifsm_pid) == 48);
static_assert(offsetof(rts_ifs_msg, ifsm_infolen) == 52);
constexpr uint16_t RTS_IFS_FIXLEN = 56;

struct rts_ifscli_msg {
	rts_msghdr ifcm_hdr;
	uint32_t ifcm_value;	// 0 in the end marker
	uint32_t ifcm_namelen;	// with its terminating zero; 0 without a client
	// the client's name follows, padded to 4
};
static_assert(sizeof(rts_ifscli_msg) == 32);
constexpr uint16_t RTS_IFSCLI_FIXLEN = 32;

int rts_inputifstate(mbuf *m, rts_ifstate_ident *ident, rtcb *cb);
int rts_ifsmlen(rts_ifstate *record);
int rts_ifsmput(int op, uint32_t seq, rts_ifstate *record, uint8_t *msg);
int rts_ifstrace_after(rts_ifstate_ident *ident, rtcb *cb, uint32_t origin);
int rts_ifsclimlen(rts_ifstate_client *c);
int rts_ifsclimput(int op, uint32_t seq, rts_ifstate_client *c, uint32_t value, uint8_t *msg);
[[nodiscard]] int rts_send_ifscli_msg(int op, rtcb *cb, rts_ifstate_client *c, int refuse);
// Drops the ifstate clients marked as holding too much (outside queue code).
void rts_reap_overruns();

} // namespace kernel

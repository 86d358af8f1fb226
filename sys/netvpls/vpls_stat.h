#pragma once
// The VPLS event counters: read only through a memory dump, so one plain
// record of 64-bit counters (two 32-bit words on this machine, the high
// word carried by the compiler).

#include "sys/types.h"

namespace kernel {

struct vpls_stat_rec {
	uint64_t vs_queued;		// queued to or taken from the VPLS input queue
	uint64_t vs_short;		// short or empty buffer
	uint64_t vs_no_ifl;
	uint64_t vs_no_iff;
	uint64_t vs_no_rtb;
	uint64_t vs_no_rtb_aux;
	uint64_t vs_ve_nh;		// lsi and vt next-hop requests
	uint64_t vs_learn_req;
	uint64_t vs_learn_installed;
	uint64_t vs_learn_same;
	uint64_t vs_learn_status_down;
	uint64_t vs_learn_limit;	// also random age-outs
	uint64_t vs_moves;
	uint64_t vs_learn_static;
	uint64_t vs_age_req;
	uint64_t vs_aged;
	uint64_t vs_msg_unknown;
	uint64_t vs_del_static;
	uint64_t vs_del_query_pending;
	uint64_t vs_query_started;
	uint64_t vs_acks;
	uint64_t vs_nacks;
	uint64_t vs_query_timeouts;
	uint64_t vs_query_too_many;
	uint64_t vs_query_no_engine;
	uint64_t vs_query_send_failed;
	uint64_t vs_l3_no_inet;
	uint64_t vs_l3_no_local;
	uint64_t vs_mcast_snooped;
	uint64_t vs_mcast_not;
	uint64_t vs_intercept_untaken;
	uint64_t vs_bad_smac;		// a group or all-zero source address
	uint64_t vs_bridge_drop;	// not bridged: punt type, discard route, own unit
};
static_assert(sizeof(vpls_stat_rec) == 33 * 8);

extern vpls_stat_rec vpls_stat;

} // namespace kernel

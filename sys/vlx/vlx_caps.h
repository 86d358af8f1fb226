#pragma once
// The system-state record: what this routing engine is (master or backup,
// in which chassis of a multichassis system or cluster, replicating or
// not), folded from the failover, multichassis, TNP and cluster inputs into
// one row of boolean words. The rest of the kernel reads single words
// through vlx_cap_p instead of working the role out again.

#include "sys/types.h"

namespace kernel {

struct vlx_kernel_caps {
	int32_t is_main_chassis;	// single chassis or the switch chassis
	int32_t is_multichassis;
	int32_t is_main_master;
	int32_t is_lcc_master;
	int32_t is_master;
	int32_t is_backup_synced;	// a backup kept in step with the master
	int32_t is_lcc_master_mc;
	int32_t is_main_master_mc;
	int32_t is_state_replica;	// takes its state from another engine
	int32_t unused9;		// never set
	int32_t has_slave_peers;
	int32_t special_linklocal;
	int32_t is_lcc;
	int32_t is_lcc_backup;
	int32_t not_backup_synced;
	int32_t lcc_relay;
	int32_t ttp_owner;
	int32_t is_primary_master;
	int32_t is_primary_backup;
	int32_t peer_master;
	int32_t commit_master;
	int32_t kkcm_server;		// this engine serves session replication
};
static_assert(sizeof(vlx_kernel_caps) == 22 * 4);
static_assert(offsetof(vlx_kernel_caps, is_master) == 4 * 4);
static_assert(offsetof(vlx_kernel_caps, is_state_replica) == 8 * 4);
static_assert(offsetof(vlx_kernel_caps, has_slave_peers) == 10 * 4);
static_assert(offsetof(vlx_kernel_caps, ttp_owner) == 16 * 4);
static_assert(offsetof(vlx_kernel_caps, is_primary_backup) == 18 * 4);
static_assert(offsetof(vlx_kernel_caps, kkcm_server) == 21 * 4);

// Points at the one record for the life of the kernel.
extern vlx_kernel_caps *vlx_cap_p;

// Inputs set by the management software (hw.re.failover and
// hw.re.multichassis).
extern int32_t vlx_failover_state;
extern int32_t vlx_multichassis_state;

// This chassis's identity, whose low byte product identification may
// force, and the master routing engine's slot (-1 until known): the
// board's state follows both, and TNP forms this engine's addresses from
// them. Each setter recomputes the record.
extern uint32_t tnp_chassis_id;
extern int tnp_master_re;
void tnp_sys_set_cid(uint32_t cid);
void tnp_set_master_re(int re);

// Recomputes the record from the TNP chassis id and master flag, the
// failover and multichassis states, the slave peers and the cluster record.
void vlx_update_system_state();

// The peer code tells whether a slave routing-engine peer is connected;
// the record follows at once.
void vlx_set_slave_peers(int present);

// Decides whether this engine is the session-replication server.
void vlx_setup_kkcm_server_cap();

// The session-replication code's switchover function, null until it
// registers: 1 when this engine becomes master, 0 when it gives mastership
// up or leaves a cluster state.
extern void (*kvr_switchover_callback)(int becomes_master);

} // namespace kernel

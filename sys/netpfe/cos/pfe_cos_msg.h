#pragma once
// Class-of-service messages to the forwarding engines and services PICs
// (IPC type 15): one big-endian payload per CoS record, built only for a
// peer that takes its subtype. Each builder returns 0 when it sent the
// message or the peer does not need it, ENOMEM without memory, or the
// send's error.

#include "sys/types.h"

namespace kernel {

struct pfe_peer;
struct cos_class_entry;
struct cos_rewrt_entry;
struct cos_fragmap_entry;
struct cos_red_entry;
struct cos_fabric_entry;
struct cos_policy_queue;
struct cos_adaptive_shaper;
struct cos_global_container;

inline constexpr uint16_t IPC_MSG_TYPE_COS = 15;

enum : uint16_t {
	COS_IPC_GET_CAPABILITIES = 1,
	COS_IPC_CLEAR_CONFIG = 2,
	COS_IPC_CLASS_TABLE_UPDATE = 3,
	COS_IPC_CLASS_TO_IFL = 4,
	COS_IPC_SCHED_POLICY_DEF = 5,
	COS_IPC_RED_DROP_DEF = 6,
	COS_IPC_REWRITE_TABLE = 7,
	COS_IPC_REWRITE_TABLE_ASSIGN = 8,
	COS_IPC_FIXED_CLASSIFICATION = 9,
	COS_IPC_FABRIC_TABLE = 10,
	COS_IPC_FQSTATS = 11,
	COS_IPC_FQSTATS_RELAY = 24,	// to the line-card chassis' routing engines
	COS_IPC_POLICER = 12,
	COS_IPC_SHAPER = 13,
	COS_IPC_GLOBAL_CONFIG = 22,
	COS_IPC_FRAGMAP_TABLE_UPDATE = 25,
	COS_IPC_FRAGMAP_TO_IFL = 26,
	COS_IPC_POLICY_GET = 27,
	COS_IPC_POLICY_RELAY = 28,	// to the line-card chassis' routing engines
	COS_IPC_RED_GET = 29,
	COS_IPC_RED_RELAY = 30,		// likewise
};

// The action a message carries for an ifstate operation: add 0,
// change 2, delete 1; -1 for anything else.
int rtm_op_to_pfe_cos_action(int op);
// Installs the engines' half of the CoS questions (start-up).
void pfe_cos_query_install(void *);
const char *cos_ipc_get_subtype_string(uint32_t subtype);

// A scheduler policy as the engines are told it.
struct cos_policy_args {
	uint32_t ifdidx, iflidx, vcidx;
	uint32_t policy_id;
	uint32_t isfabric;
	uint32_t srvc, srvc_inst;
	uint64_t guaranteed_rate, delay_buffer_rate, delay_buffer_time;
	uint64_t rem_shaping_rate, rem_guaranteed_rate, rem_delay_buffer_rate;
	uint8_t rem_sh_type, rem_dbr_type;
	uint32_t exc_bw_type;
	uint64_t exc_bw_rate;
	uint32_t num_entries, num_adap_shapers;
	uint64_t shaping_rate;
	uint32_t shaping_value;
	uint8_t shaping_type;
	uint16_t policy_value;
	const cos_policy_queue *queues;
	const cos_adaptive_shaper *shapers;
	uint32_t trailer_type;
	uint16_t trailer_value;
};

int cos_msg_clear_config(pfe_peer *peer);
int cos_msg_fabric_table_update(int action, uint32_t count, const cos_fabric_entry *e,
    pfe_peer *peer);
int cos_msg_class_table_update(uint16_t table_id, uint16_t type, int action, uint32_t count,
    const cos_class_entry *e, pfe_peer *peer);
int cos_msg_class_to_ifl(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    uint16_t table_type, uint16_t value, uint16_t table_id, int action, pfe_peer *peer);
int cos_msg_fixed_class(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    uint16_t table_id, int action, pfe_peer *peer);
int cos_msg_sched_policy_def(const cos_policy_args &p, uint16_t address, int action,
    pfe_peer *peer);
int cos_msg_red_drop_def(uint16_t profile_id, int action, uint32_t count,
    const cos_red_entry *e, pfe_peer *peer);
int cos_msg_rewrite_table(uint16_t table_id, uint16_t type, int action, uint32_t count,
    const cos_rewrt_entry *e, pfe_peer *peer);
int cos_msg_rewrite_table_assign(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    uint16_t table_type, uint16_t proto, uint16_t value, uint16_t table_id, int action,
    pfe_peer *peer);
int cos_msg_policer_to_ifl(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    int action, uint32_t bandwidth, uint32_t burst, pfe_peer *peer);
int cos_msg_shaper_to_ifl(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    int action, uint32_t bandwidth, uint32_t burst, pfe_peer *peer);
int cos_msg_global_update(int action, const cos_global_container *g, pfe_peer *peer);
int cos_msg_fragmap_table_update(uint16_t table_id, int action, uint32_t count,
    const cos_fragmap_entry *e, pfe_peer *peer);
int cos_msg_fragmap_to_ifl(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    uint16_t table_id, int action, pfe_peer *peer);

} // namespace kernel

#pragma once
// Next hops to the forwarding engines: the engines' protocol code, flags
// and MPLS label words of a next hop; the next-hop messages (PFE IPC type
// 6) and their builders; the peer update routine of next-hop records
// (ifstate type 6), which holds a unicast next hop back from a peer until
// the engine owning its outgoing port has it; and the handler of the
// next-hop messages the engines send back.

#include "ifjournal/ifs_peer_report.h"
#include "net/net_report.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/types.h"

namespace kernel {

struct ipc_msg_hdr;
struct iflist;
struct pfe_peer;
struct rnh;
struct rt;
struct rts_ifstate;
struct rts_rnh_del_ident;

// ----- protocol, flags and label words

uint8_t rt_pfe_nh_af_to_proto(uint8_t family, uint8_t iff_family, const uint8_t *tag, rnh *nh);
uint32_t nh_gen_tag_label(uint32_t label, uint32_t exp, bool bottom, uint32_t ttl);
void rt_pfe_gen_tags(const uint8_t *tag, uint32_t labels[3], uint8_t *count, uint16_t *flags);
// The engines' flags of a next hop standing in the family and interface
// (pfe_report_hooks::get_nh_flags).
uint16_t rt_pfe_get_nh_flags(rnh *nh, uint32_t ifl_index, uint8_t family);
uint16_t rt_pfe_get_tcc_nh_flags(rnh *nh);
void rt_pfe_set_unilist_nh_flags(rnh *unilist, rnh *member);

// ----- derived next hops of composites

struct rnh_comp_list;
// The chip's derived next hops of a composite (requested indices in ids,
// or null): *derived gets the new list, each entry holding one reference;
// *required tells whether the composite must have one. EOPNOTSUPP on a
// product without them.
[[nodiscard]] int rt_pfe_rnh_comp_alloc_derived_nh(int op, rnh *comp,
    const rnh_comp_list *ids, uint8_t *required, rnh_comp_list **derived);
[[nodiscard]] int rnh_comp_ulmet_derived_nh_alloc(int op, rnh *comp, const rnh_comp_list *ids,
    uint8_t *required, rnh_comp_list **derived);
[[nodiscard]] int rnh_comp_fabric_distr_nh_alloc(int op, rnh *comp, const rnh_comp_list *ids,
    uint8_t *required, rnh_comp_list **derived);
[[nodiscard]] int rnh_comp_quenn_derived_nh_alloc(int op, rnh *comp, const rnh_comp_list *ids,
    uint8_t *required, rnh_comp_list **derived);
[[nodiscard]] int rnh_comp_ostrik_derived_nh_alloc(int op, rnh *comp, const rnh_comp_list *ids,
    uint8_t *required, rnh_comp_list **derived);
// Installs the derivation as the composite layer's hook.
void rt_pfe_nh_derived_init();

// ----- bulk statistics

struct pfestat_req;
struct socket;
// A next-hop statistics request: the table's request head, then what the
// reply needs and the sums of the engines' totals.
struct rnhs_req {
	pfestat_req head;
	uint32_t index;		// the next hop asked about
	socket *so;		// the asking socket, checked again before the reply
	uint32_t seq;
	uint64_t counter_b;
	uint64_t counter_a;
	uint16_t last_msgno;	// of the messages sent, numbered from 1
	// The asker's builder of the reply (rts_asker::nh_reply).
	void (*reply)(socket *so, rnh *nh, const uint64_t sums[2], uint32_t seq);
};
// EINVAL without an asker: only a routing-socket request is answered.
[[nodiscard]] int nh_pfestats_req_alloc(const rts_asker *asker, rnhs_req **request);
// Asks the engines for the statistics of nh at count next-hop indices
// (peer_route_ops::nh_get_stats).
[[nodiscard]] int rt_pfe_nh_get_stats(const rts_asker *asker, uint16_t count, rnh *nh,
    const uint32_t *indices, uint64_t counter_a, uint64_t counter_b);
void rnh_pfestat_postprocess(pfestat_req *req, void *arg);
void rnh_pfestat_destroy(pfestat_req *req, void *arg);
// An engine's reply to one message of a request: 0, or ENOENT when no
// request has its id, EINVAL when it is short.
int rt_pfe_nh_stats_reply(const ipc_msg_hdr *hdr, const uint8_t *payload, uint32_t plen,
    uint32_t peer_index);

// ----- messages

enum : uint16_t {
	NH_IPC_ADD = 1, NH_IPC_CHANGE = 2, NH_IPC_ADD_RESOLVE = 3, NH_IPC_ADD_MCAST = 5,
	NH_IPC_CHANGE_MCAST = 6, NH_IPC_ADD_UNILIST = 7, NH_IPC_DELETE = 11,
	NH_IPC_RESOLVE_ADDR = 14, NH_IPC_RESOLVE_TO_HOLD = 15, NH_IPC_RESOLVE_FWD = 17,
	NH_IPC_ADD_IFL_LIST = 18, NH_IPC_DELETE_IFL_LIST = 19, NH_IPC_ADD_IDXD = 21,
	NH_IPC_ADD_TABLE = 23, NH_IPC_CHANGE_TABLE = 24, NH_IPC_ADD_INDIRECT = 28,
	NH_IPC_CHANGE_INDIRECT = 29, NH_IPC_BULK_STATS = 30, NH_IPC_ADD_SAMPLE = 33,
	NH_IPC_L2ADDR = 36, NH_IPC_STATS = 38, NH_IPC_PROBE = 39, NH_IPC_COMPOSITE = 40,
	NH_IPC_ADD_AGGREGATE = 25, NH_IPC_DELETE_AGGREGATE = 26, NH_IPC_CHANGE_AGGREGATE = 27,
	NH_IPC_ADD_CRYPTO = 31, NH_IPC_ADD_FLOOD = 34, NH_IPC_CHANGE_FLOOD = 35,
	NH_IPC_ADD_SERVICE = 37,
};

constexpr int NH_IPC_MAX_MEMBERS = 16;

struct nh_ipc_member {
	uint32_t index;
	uint32_t flags;
};
static_assert(sizeof(nh_ipc_member) == 8);

struct nh_ipc_label {
	uint32_t word;
	uint8_t b0, b1;
	uint8_t reserved[2];
};
static_assert(sizeof(nh_ipc_label) == 8);

// Unicast add and change; the variable part follows.
struct nh_ipc_unicast {
	uint32_t values[3];
	uint8_t addr[32];
	uint32_t index;
	uint32_t value32;
	uint32_t ifl_index;
	uint32_t sub_ifl_index;
	uint16_t channel;
	uint16_t flags;
	uint16_t fwd_word;
	uint16_t label_op;
	uint16_t member_count;
	uint16_t fwd_word2;
	uint32_t tag_word1;
	uint32_t tag_word2;
	nh_ipc_member members[16];
	nh_ipc_label labels[8];
	uint16_t addr_bits;
	uint8_t nh_type;
	uint8_t proto;
	uint8_t var_len;
	uint8_t value_count;
	uint8_t tag_kind;
	uint8_t var[1];
};
static_assert(offsetof(nh_ipc_unicast, addr) == 12 && offsetof(nh_ipc_unicast, index) == 44);
static_assert(offsetof(nh_ipc_unicast, ifl_index) == 52 && offsetof(nh_ipc_unicast, channel) == 60);
static_assert(offsetof(nh_ipc_unicast, member_count) == 68 && offsetof(nh_ipc_unicast, tag_word1) == 72);
static_assert(offsetof(nh_ipc_unicast, members) == 80 && offsetof(nh_ipc_unicast, labels) == 208);
static_assert(offsetof(nh_ipc_unicast, addr_bits) == 272 && offsetof(nh_ipc_unicast, var) == 279);
constexpr uint32_t NH_IPC_UNICAST_LEN = 279;

struct nh_ipc_mcast {
	uint32_t index;
	uint32_t members[32];
	uint16_t proto;
	uint16_t has_source;
	uint16_t list_id;
	uint16_t reserved;
	uint32_t member_count;
};
static_assert(sizeof(nh_ipc_mcast) == 144 && offsetof(nh_ipc_mcast, proto) == 132);

struct nh_ipc_list_entry {
	uint32_t index;
	uint16_t param1;
	uint16_t param2;
};
static_assert(sizeof(nh_ipc_list_entry) == 8);

struct nh_ipc_unilist {
	uint32_t index;
	uint16_t count;
	uint16_t flags;
	uint8_t proto;
	uint8_t reserved[3];
	nh_ipc_list_entry entries[];
};
static_assert(sizeof(nh_ipc_unilist) == 12);

struct nh_ipc_idxd {
	uint32_t index;
	uint16_t count;
	uint8_t proto;
	uint8_t selector;
	uint32_t selectors[256];
	uint32_t members[];
};
static_assert(sizeof(nh_ipc_idxd) == 1032);

struct nh_ipc_indirect {
	uint32_t index;
	uint32_t target;
	uint32_t attribute;
	uint16_t flags;
	uint8_t proto;
	uint8_t reserved;
};
static_assert(sizeof(nh_ipc_indirect) == 16);

struct nh_ipc_ifl_list {
	uint16_t kind;
	uint16_t id;
	uint16_t count;
	uint16_t reserved;
	uint32_t ifls[];
};
static_assert(sizeof(nh_ipc_ifl_list) == 8);

struct nh_ipc_ifl_list_delete {
	uint16_t kind;
	uint16_t id;
	uint8_t proto;
	uint8_t reserved[3];
};
static_assert(sizeof(nh_ipc_ifl_list_delete) == 8);

struct nh_ipc_table {
	uint32_t index;
	uint16_t table_id;
	uint8_t proto;
	uint8_t reserved[5];
};
static_assert(sizeof(nh_ipc_table) == 12);

// ADD CRYPTO NEXTHOP: the crypto next hop, the encrypting next hop it
// hands packets to, and the security association's name with its NUL.
struct nh_ipc_crypto {
	uint32_t index;
	uint32_t encrypt_index;
	uint8_t name_len;	// the name's length + 1
	uint8_t reserved[3];
	char name[];
};
static_assert(sizeof(nh_ipc_crypto) == 12);
static_assert(offsetof(nh_ipc_crypto, name_len) == 8);
static_assert(offsetof(nh_ipc_crypto, name) == 12);

struct nh_ipc_sample {
	uint32_t index;
	uint16_t count;
	uint8_t proto;
	uint8_t reserved0;
	uint8_t param;
	char name[128];
	uint8_t reserved1[3];
	uint32_t members[];
};
static_assert(sizeof(nh_ipc_sample) == 140 && offsetof(nh_ipc_sample, name) == 9);

struct nh_ipc_comp_head {
	uint32_t index;
	uint16_t length;
	uint8_t op;
	uint8_t proto;
	uint16_t table_id;
	uint16_t reserved;
};
static_assert(sizeof(nh_ipc_comp_head) == 12);

// Resolve next hop; the route's key follows, rounded up to 4 bytes.
struct nh_ipc_resolve {
	uint32_t index;
	uint32_t ifl_index;
	uint16_t resolve_word;
	uint16_t plen;
	uint16_t fwd_word;
	uint8_t proto;
	uint8_t reserved;
	uint8_t key[];
};
static_assert(sizeof(nh_ipc_resolve) == 16 && offsetof(nh_ipc_resolve, fwd_word) == 12);

// The answers to an engine's address request; the key follows.
struct nh_ipc_resolve_fwd {
	uint32_t index;
	uint16_t plen;
	uint8_t key[];
};
static_assert(offsetof(nh_ipc_resolve_fwd, key) == 6);

// RESOLVE ADDR, from an engine: the resolve next hop, the argument its
// family's resolver gets, and the address.
struct nh_ipc_resolve_addr {
	uint32_t index;
	uint32_t arg;
	uint16_t plen;
	uint16_t reserved;
	uint8_t addr[];
};
static_assert(sizeof(nh_ipc_resolve_addr) == 12 && offsetof(nh_ipc_resolve_addr, plen) == 8);
constexpr uint32_t NH_RESOLVE_MAX_ADDR = 20;	// the longest family address, in bytes

struct nh_ipc_resolve_hold {
	uint32_t index;
	uint32_t hold_index;
	uint16_t reserved;
	uint16_t plen;
	uint8_t key[];
};
static_assert(sizeof(nh_ipc_resolve_hold) == 12 && offsetof(nh_ipc_resolve_hold, plen) == 10);

struct nh_ipc_aggregate {
	uint32_t ifl_index;
	uint32_t index;
	uint16_t count;
	uint8_t proto;
	uint8_t reserved;
	nh_ipc_list_entry entries[];
};
static_assert(sizeof(nh_ipc_aggregate) == 12);

struct nh_ipc_aggregate_delete {
	uint32_t index;
	uint16_t count;
	uint16_t reserved;
	uint32_t members[];
};
static_assert(sizeof(nh_ipc_aggregate_delete) == 8);

struct nh_ipc_flood {
	uint32_t index;
	uint16_t count;
	uint16_t fwd_word2;
	nh_ipc_label labels[8];
	uint32_t members[];
};
static_assert(sizeof(nh_ipc_flood) == 72 && offsetof(nh_ipc_flood, labels) == 8);

// Service next hop (subtype 37): the head, then the name and its NUL.
struct nh_ipc_service {
	uint32_t index;
	uint32_t table_index;	// the service's table next hop, 0 without one
	uint32_t word;		// the service word
	uint8_t proto;
	uint8_t byte1;
	uint8_t byte2;
	char name[];
};
static_assert(sizeof(nh_ipc_service) == 16 && offsetof(nh_ipc_service, name) == 15);

// One entry of a layer-2 address request, as the caller gives it.
struct nh_l2addr_entry {
	uint32_t key;
	uint16_t len;
	uint8_t kind;
	const uint8_t *data;
};

const char *nh_ipc_get_subtype_string(uint32_t subtype);

// Builders: 0 when sent, or when the peer does not take the subtype;
// ENOMEM when the message cannot be built; otherwise peer_send's result.
[[nodiscard]] int rt_msg_nh_internal(pfe_peer *peer, uint16_t subtype, uint8_t proto,
    uint8_t l2_len, const uint8_t *l2_header, rnh *nh, uint8_t nh_type, uint32_t ifl,
    const uint32_t *values, uint8_t value_count, uint16_t flags, uint32_t value32,
    uint16_t member_count, const nh_ipc_member *members);
[[nodiscard]] int rt_msg_add_nh(pfe_peer *peer, uint8_t proto, rnh *nh, uint8_t nh_type,
    uint32_t ifl, uint16_t member_count, const nh_ipc_member *members);
[[nodiscard]] int rt_msg_change_nh(pfe_peer *peer, uint8_t proto, rnh *nh, uint8_t nh_type,
    uint32_t ifl, uint16_t member_count, const nh_ipc_member *members);
[[nodiscard]] int rt_msg_add_l2_nh(pfe_peer *peer, uint8_t proto, uint8_t l2_len,
    const uint8_t *l2_header, rnh *nh, uint32_t ifl, const uint32_t *values,
    uint8_t value_count, uint16_t flags, uint16_t member_count, const nh_ipc_member *members);
[[nodiscard]] int rt_msg_change_l2_nh(pfe_peer *peer, uint8_t proto, uint8_t l2_len,
    const uint8_t *l2_header, rnh *nh, uint32_t ifl, const uint32_t *values,
    uint8_t value_count, uint16_t flags, uint16_t member_count, const nh_ipc_member *members);
[[nodiscard]] int rt_msg_add_mgroup_nh(pfe_peer *peer, rnh *nh, uint32_t ifl, uint32_t group);
[[nodiscard]] int rt_msg_change_mgroup_nh(pfe_peer *peer, rnh *nh, uint32_t ifl,
    uint32_t group);
[[nodiscard]] int rt_msg_add_mcast_nh(pfe_peer *peer, int op, rnh *nh, uint8_t proto);
[[nodiscard]] int rt_msg_add_unilist_nh(pfe_peer *peer, uint32_t index, uint16_t n, rnh *nh);
[[nodiscard]] int rt_msg_add_unilist_nh2(pfe_peer *peer, uint32_t index, uint16_t n,
    const uint32_t *member_indexes, const uint16_t *parameter2s, const uint16_t *parameter1s);
[[nodiscard]] int rt_msg_add_idxd_nh(pfe_peer *peer, uint32_t index, uint16_t n, rnh *nh);
[[nodiscard]] int rt_msg_add_indirect_nh(pfe_peer *peer, uint32_t index, uint32_t target,
    uint8_t flags, uint32_t attribute);
[[nodiscard]] int rt_msg_change_indirect_nh(pfe_peer *peer, uint32_t index, uint32_t target,
    uint8_t flags, uint32_t attribute);
[[nodiscard]] int rt_msg_delete_nh(pfe_peer *peer, uint32_t index);
[[nodiscard]] int rt_msg_add_ifl_list(pfe_peer *peer, const iflist *list, rnh *nh,
    uint16_t kind);
[[nodiscard]] int rt_msg_delete_ifl_list(pfe_peer *peer, uint8_t proto, uint16_t list_id,
    uint16_t kind);
[[nodiscard]] int rt_msg_add_table_nh(pfe_peer *peer, rnh *nh);
[[nodiscard]] int rt_msg_change_table_nh(pfe_peer *peer, rnh *nh);
[[nodiscard]] int rt_msg_add_sample_nh(pfe_peer *peer, uint32_t index, uint16_t n, rnh *nh);
[[nodiscard]] int rt_msg_add_crypto_nh(pfe_peer *peer, uint32_t index, rnh *nh);
[[nodiscard]] int rt_msg_send_comp_nh(pfe_peer *peer, int op, rnh *nh);
bool rt_pfe_can_send_num_ifls(uint32_t n);
[[nodiscard]] int rt_msg_add_resolve_nh(pfe_peer *peer, uint8_t proto, rt *r, rnh *nh);
[[nodiscard]] int rt_msg_resolve_to_forward(pfe_peer *peer, rt *r, uint32_t index);
[[nodiscard]] int rt_msg_resolve_to_hold(pfe_peer *peer, rt *r, rnh *hold, uint32_t index);
[[nodiscard]] int rt_msg_add_aggregate_nh(pfe_peer *peer, uint32_t index, uint16_t n,
    uint32_t agg_ifl, uint8_t proto, const uint32_t *members, const uint16_t *p1,
    const uint16_t *p2);
[[nodiscard]] int rt_msg_change_aggregate_nh(pfe_peer *peer, uint32_t index, uint16_t n,
    uint32_t agg_ifl, uint8_t proto, const uint32_t *members, const uint16_t *p1,
    const uint16_t *p2);
[[nodiscard]] int rt_msg_delete_agg_nh(pfe_peer *peer, uint32_t index, uint16_t n,
    const uint32_t *members);
// Nothing is sent (0) for a flood next hop without components, or an op
// other than 1 and 2.
[[nodiscard]] int rt_msg_send_flood_nh(pfe_peer *peer, int op, rnh *nh);
// The op is not used: a service next hop is only ever added.
[[nodiscard]] int rt_msg_send_service_nh(pfe_peer *peer, uint8_t proto, int op, rnh *nh);
// Packs entries in order while the message stays below the IPC limit;
// *sent says how many, also when there is no peer (EINVAL).
[[nodiscard]] int rt_msg_send_l2addr_nhmsg(pfe_peer *peer, const nh_l2addr_entry *entries,
    uint32_t count, uint32_t *sent);
extern int vpls_debug;

// ----- propagation

extern int rnh_home_fpc_deadlock_detect;
extern int rnh_unicast_pause_interval;
extern int rnh_lcc_unicast_pause_interval;
// The platform's home engine of a peer type and slot; null: no home waits.
extern pfe_peer *(*rt_pfe_nh_home_peer)(uint32_t type, uint32_t slot);

int rt_pfe_nh_update(pfe_peer *peer, int op, void *record, void *handle);
[[nodiscard]] int rt_pfe_nh_update_add(pfe_peer *peer, rnh *nh, void *owner, uint8_t family);
[[nodiscard]] int rt_pfe_nh_update_change(pfe_peer *peer, rnh *nh, void *owner,
    uint8_t family);
[[nodiscard]] int rt_pfe_nh_delete(pfe_peer *peer, const rts_rnh_del_ident *ident);

// Next hops on PPPoE (device type 67) and dialer (68) units wait as discard
// next hops until the unit below them is known. The PPPoE and dialer layers
// install these lookups (null: no such layer): the unit under a session or
// dialer unit, or null while none is bound or its state flag is clear.
extern ifl *(*pppoe_uintf_find)(ifl *session);
extern ifl *(*dialer_subordinate_find)(ifl *dialer);
[[nodiscard]] int rt_pfe_nh_pseudo_ifstate_pre_op(int op, rnh *nh);
bool is_pseudo_resolved(const rnh *nh);
[[nodiscard]] int rt_pfe_multirt_nh_update(pfe_peer *peer, int op, rnh *nh, uint8_t family);
[[nodiscard]] int rt_pfe_nh_home_fpc_check(pfe_peer *peer, rnh *nh, uint32_t slot);
// For line-card-chassis peers: 0 to send, 35 while the chassis serving the
// next hop's slot has not got it (or, once it has, for one pause).
[[nodiscard]] int rt_pfe_nh_home_lcc_check(pfe_peer *peer, rnh *nh);
// Whether the peers must wait for the next hop's home chassis or engine.
bool rnh_needs_home_check(rnh *nh);
void rt_pfe_set_has_nh(pfe_peer *peer, rnh *nh);
bool rt_pfe_peer_has_nh(const pfe_peer *peer, rnh *nh);
int rnh_slave_re_update(pfe_peer *peer, int op, void *record, void *handle);
int rt_pfe_nh_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen);
// The engines' layer-2 address messages (L2ADDR REQUEST, payload in network
// order, converted in place): the VPLS layer installs its handler at its
// start-up; null until then, and such messages are dropped. Returns the
// number of entries that failed.
extern int (*rt_pfe_nh_l2addr_hook)(pfe_peer *peer, uint8_t *payload, size_t plen);
// An engine's RESOLVE ADDR (payload in network order): 0 when handled or
// nothing is to be done, ENOENT for an unknown next-hop index, EINVAL for a
// short or malformed request or an index that names no resolve next hop.
[[nodiscard]] int rt_pfe_nh_resolve_prefix(pfe_peer *peer, const uint8_t *payload,
    uint32_t plen);
// Answers what the engines asked about the route's address, once the route
// goes to the peer: the first answer error, else 0.
[[nodiscard]] int rt_pfe_nh_resolve_ifstate_update(pfe_peer *peer, rt *r, rnh *nh);
// Registers the type-6 handler.
void rt_pfe_nh_init();

} // namespace kernel

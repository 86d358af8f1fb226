#pragma once
// The VLAN-id tree of an Ethernet device: its VLAN units by key, in a
// bit-indexed trie in which every node is also a leaf, so that a received
// frame finds its unit in a few bit tests and the media modules find the
// channel the card gave a VLAN.
//
// A node carries the unit's statistics block (the unit's counter reference
// points into it), its copy of the unit's configuration record and the
// card channel. The tree lives in the device's Ethernet part and runs
// under the network stack's lock; one walk at a time.

#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct net_request;

// The VLAN part of a unit's configuration record: byte 12 on of the
// record, whose first byte is its length. Big-endian.
struct ether_vlan_part {
	uint8_t ev_outer[2];	// outer VLAN id, 0 to 4094
	uint8_t ev_inner[2];	// inner VLAN id; 4095 for single-tagged units
	uint8_t ev_pad1[2];
	uint8_t ev_native[2];	// native VLAN id, 0 none
	uint8_t ev_pad2[2];
	uint8_t ev_outer_tpid[2];
	uint8_t ev_inner_tpid[2];
	uint8_t ev_tags[2];	// 0, 1 or 2
};
static_assert(sizeof(ether_vlan_part) == 16);
static_assert(offsetof(ether_vlan_part, ev_outer_tpid) == 10);
static_assert(offsetof(ether_vlan_part, ev_tags) == 14);

constexpr int ETHER_VLAN_PART_OFF = 12;
constexpr int ETHER_VLAN_CFG_MINLEN = ETHER_VLAN_PART_OFF + int(sizeof(ether_vlan_part));
constexpr uint16_t ETHER_VLAN_MAX = 4094;
constexpr uint16_t ETHER_VLAN_ANY_INNER = 4095;
constexpr uint16_t ETHER_VLAN_NOCHAN = 0xFFFF;
constexpr uint8_t VN_BOTTOM = 255;
constexpr int VN_STACK_DEPTH = 31;
constexpr int ETHER_VLAN_EBUSY = 48;	// the key belongs to another unit
constexpr uint32_t ETHER_VLAN_STATS_LEN = 140;
constexpr uint32_t VN_STATS_EMBEDDED = 5;	// kind: a block inside another record

struct vlan_node {
	uint8_t vn_stats[ETHER_VLAN_STATS_LEN];
	uint8_t vn_bit;		// key bit tested here; VN_BOTTOM for the bottom node
	vlan_node *vn_left;	// bit 0
	vlan_node *vn_right;	// bit 1
	uint32_t vn_vid;
	uint32_t vn_chan;	// the card's channel; the low 16 bits are looked up
	uint8_t *vn_cfg;	// copy of the unit's configuration record (M_RNODE)
	ifl *vn_ifl;
	uint32_t vn_stats_kind;	// VN_STATS_EMBEDDED: kept across statistics clears
	void *vn_card;		// the card hook's own record of the node, or null
};

// What the card hook is told of an added (op 1) or removed (op 2) node.
struct ether_vlan_desc {
	uint32_t key;
	uint32_t *chan;		// the hook may set it on add
	vlan_node *node;
};
enum : int { ETHER_VLAN_HOOK_ADD = 1, ETHER_VLAN_HOOK_DELETE = 2 };
// Unit flag: the card took the unit's VLAN (set on a master engine).
constexpr uint32_t IFL_VLAN_CARD = 0x4000;

uint16_t ether_vlan_be16(const uint8_t *p);
// The node key of a VLAN part: outer | inner << 16 when tagged, else the
// outer id alone.
uint32_t ether_vid_key(const ether_vlan_part *v);
// The unit's VLAN part, or null when it has no VLAN configuration.
const ether_vlan_part *ether_ifl_vlan(const ifl *l);

// Registers the unit's VLAN in its device's tree; cfg is the request's
// whole configuration record (first byte: its length, at least
// ETHER_VLAN_CFG_MINLEN). 0; 48 when the key belongs to another unit,
// EEXIST when the unit holds it already (a change keeping both ids
// changes the unit's copy instead); 12;
// 22 for a record too short or a replicated request without its
// replication information; or the card hook's error. On success the
// unit's configuration copy and counter reference point into the node.
// A failure leaves the tree and the unit as they were.
[[nodiscard]] int ether_vid_add(ifl *l, const uint8_t *cfg, const net_request *req);
// Removes the node of the key, which must belong to the unit. 0; ENOENT
// when the device has no such node (nothing changes).
[[nodiscard]] int ether_vid_delete(ifl *l, const ether_vlan_part *v);
// The 16-bit channel of the key's node, or ETHER_VLAN_NOCHAN.
uint16_t ether_vid_find(const ifd *d, const ether_vlan_part *v);
// The node a descent by key ends on, or null for an empty tree. The
// caller compares what it needs (the input compares the outer id alone
// for single-tagged frames).
vlan_node *ether_vid_lookup(const ifd *d, uint32_t key);

// After a device change with any of bits 0x2, 0x4, 0x8: ether_do_ifchange
// on the unit of every node, or on the root unit of an untagged device.
void ether_ifchange(ifd *d, uint32_t change);
// Copies a changed device MTU into the unit (ifl_change 8, extra += 8)
// and tells each family's ifchange procedure.
void ether_do_ifchange(ifd *d, ifl *l, uint32_t change, uint32_t extra);
using ether_vlan_fn = int (*)(ifd *d, vlan_node *node, void *arg, void *peer, int op);
// fn(d, node, arg, peer, 1) on every node with a unit, in walk order; the
// first nonzero result stops the walk and is returned.
int ether_vlan_resync(ifd *d, void *arg, void *peer, ether_vlan_fn fn);
// The channel of a node added on a replicating engine, from the request's
// replication information. 0 without it; EINVAL when a request of the
// unit kind claims replication information that is not installed.
[[nodiscard]] int ether_set_vlan_chan_from_info(vlan_node *node, const net_request *req);

// The walk state (one walk at a time, under the network stack's lock).
extern vlan_node *vn_stack[VN_STACK_DEPTH];
extern int vn_top;
extern uint32_t vn_state;

} // namespace kernel

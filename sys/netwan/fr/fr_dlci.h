#pragma once
// The DLCIs of a frame-relay device, kept in one PATRICIA tree in which
// every node carries a key. A DLCI arrives as a Q.922 address of 2, 3 or
// 4 bytes; the system holds it as an address word with the first byte in
// the low bits (transmission order in memory). The tree's key is that
// address read big-endian with the C/R, FECN, BECN and DE bits and the
// bytes past the address cleared, so that key order is DLCI order and a
// frame with congestion bits set finds the same node.
//
// The tree core below touches only the nodes: host tests and the fuzz
// targets run it as it is. The node is also the unit's circuit record
// (first member), so the circuit layer files and reports it.

#include "net/if_fr_dlci.h"
#include "net/if_vc.h"
#include "sys/types.h"

namespace kernel {

struct rts_ifstate_substruct;

// Node flags.
enum : uint16_t {
	FR_DLCI_ACTIVE = 0x0002,
	FR_DLCI_MULTICAST = 0x0100,
	FR_DLCI_CCCDOWN = 0x0200,
	FR_DLCI_REPORTED = 0x8000,	// in the peer's last full status
};
constexpr uint8_t FR_DLCI_LEAF = 255;	// bit index of the node that only is a leaf
constexpr uint16_t FR_DLCI_MAXREFS = 255;

struct fr_dlci {
	ifvc dn_vc;		// the unit's circuit record (first)
	dlci_node dn;		// key, unit, channel: what the engines' ioctl sees
	fr_dlci *dn_left, *dn_right;
	uint32_t dn_inactive_secs;	// accumulated inactive time
	uint32_t dn_inactive_since;	// wall-clock seconds of the last deactivation
	uint16_t dn_flags;
	uint16_t dn_refs;	// adds by the owning unit
	uint8_t dn_bit;		// key bit tested as a branch (0 least significant)
	// The multipoint entry queued for the engines while it travels; the
	// ifstate layer owns it (fr_mpt.cc).
	rts_ifstate_substruct *dn_mpt;
};
static_assert(offsetof(fr_dlci, dn_vc) == 0, "a DLCI node is its circuit record");

// Address forms.
constexpr uint32_t FR_KEY_MASK2 = 0xFDF10000, FR_KEY_MASK3 = 0xFDF1FF00,
    FR_KEY_MASK4 = 0xFDF1FFFF;
constexpr uint32_t FR_LMI_KEY = 0x00010000;	// DLCI 0, 2-byte address

// Address length (2, 3, 4) of a key, judged on its extension bits.
constexpr int
fr_key_len(uint32_t key)
{
	return (key & 0x00010000) ? 2 : (key & 0x00000100) ? 3 : 4;
}
// Key of an address word (first byte in the low bits).
constexpr uint32_t
fr_dlci_key(uint32_t hdlci)
{
	const uint32_t be = (hdlci & 0xff) << 24 | (hdlci & 0xff00) << 8 | (hdlci >> 8 & 0xff00) |
	    hdlci >> 24;
	const int n = fr_key_len(be);
	return be & (n == 2 ? FR_KEY_MASK2 : n == 3 ? FR_KEY_MASK3 : FR_KEY_MASK4);
}
// The address word of a key.
constexpr uint32_t
fr_key_hdlci(uint32_t key)
{
	return (key & 0xff) << 24 | (key & 0xff00) << 8 | (key >> 8 & 0xff00) | key >> 24;
}
// The DLCI number of a key: 10 bits of the 2-byte form, 16 of the
// 3-byte form, 23 of the 4-byte form (Q.922).
constexpr uint32_t
fr_key_dlci(uint32_t key)
{
	const uint32_t hi = (key >> 26) << 4 | (key >> 20 & 0xf);
	switch (fr_key_len(key)) {
	case 2:
		return hi;
	case 3:
		return hi << 6 | (key >> 10 & 0x3f);
	default:
		return (hi << 7 | (key >> 9 & 0x7f)) << 6 | (key >> 2 & 0x3f);
	}
}
// The key of a 2-byte address for a DLCI number below 1024.
constexpr uint32_t
fr_dlci_key_of(uint32_t dlci)
{
	return (dlci >> 4) << 26 | (dlci & 0xf) << 20 | 0x10000;
}
// Size of a DLCI's PVC status element in a full status report.
constexpr uint16_t
fr_key_elemsize(uint32_t key)
{
	return uint16_t(fr_key_len(key) + 3);
}

// The node reached by the search for key (the one that carries it, or
// the one whose key shares the most leading bits), null in an empty tree.
fr_dlci *fr_tree_search(fr_dlci *root, uint32_t key);
// The node of key, or null.
fr_dlci *fr_tree_find(fr_dlci *root, uint32_t key);
// Links n (its key set, not yet in the tree) into the tree; its bit and
// links are set here. The key must not be in the tree.
void fr_tree_insert(fr_dlci **root, fr_dlci *n);
// Unlinks x, which must be in the tree.
void fr_tree_remove(fr_dlci **root, fr_dlci *x);
// fn(arg, node) for every node in key order, each once, until fn returns
// non-zero (that result is returned; 0 after the last node). fn may change
// the nodes' state but not the tree.
// The walk's state is the system's one (the nodes on the path, the depth,
// a bit per depth set once its right side is taken): 0 deep between walks.
int fr_tree_walk(fr_dlci *root, int (*fn)(void *arg, fr_dlci *n), void *arg);
constexpr int FR_WALK_DEPTH = 31;
extern fr_dlci *dn_stack[FR_WALK_DEPTH];
extern int dn_top;
extern uint32_t dn_state;

} // namespace kernel

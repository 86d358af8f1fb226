#pragma once
// The label descriptor: what a labelled next hop does with a packet's label
// stack and the labels it uses. It arrives in next-hop requests and is kept
// byte for byte behind the next hop's base record; multi-byte fields are in
// host order. Pure functions over it, shared by the next-hop tree and
// output.

#include "sys/types.h"

namespace kernel {

enum : uint8_t {
	TAGOP_NONE = 0,
	TAGOP_IP = 1,
	TAGOP_PUSH = 2,
	TAGOP_PUSH2 = 3,
	TAGOP_PUSH3 = 4,
	TAGOP_SWAP = 5,
	TAGOP_SWAP_PUSH = 6,
	TAGOP_SWAP_PUSH2 = 7,
	TAGOP_POP = 8,
	TAGOP_POP_INNER = 9,
};

struct tagt {
	uint8_t tagt_op;
	// Low nibble the TTL mode (TAGT_TTL_NOPROPAGATE), high nibble the EXP
	// source (0: from the packet, else tagt_exp).
	uint8_t tagt_flags;
	uint8_t tagt_exp;
	uint8_t tagt_pad0;
	uint8_t tagt_labels[8];	// three 20-bit labels, a little-endian bit string
	uint8_t tagt_policer_flags;
	uint8_t tagt_pad1[3];
	uint32_t tagt_group;
	uint32_t tagt_parent_group;
	uint32_t tagt_mtu;
	uint8_t tagt_policers[48];	// 8 classes of 6 bytes; byte 5 the action
};
static_assert(sizeof(tagt) == 76);
static_assert(offsetof(tagt, tagt_labels) == 4 && offsetof(tagt, tagt_policer_flags) == 12);
static_assert(offsetof(tagt, tagt_group) == 16 && offsetof(tagt, tagt_parent_group) == 20);
static_assert(offsetof(tagt, tagt_mtu) == 24 && offsetof(tagt, tagt_policers) == 28);

constexpr uint8_t TAGT_TTL_NOPROPAGATE = 2;
constexpr uint8_t TAGT_AUTO_POLICER = 0x2;
constexpr int TAGT_POLICER_CLASSES = 8;
constexpr uint32_t TAG_LABEL_MAX = 0xfffff;

inline bool
tagt_valid(const tagt *t)
{
	return t != nullptr && t->tagt_op >= TAGOP_IP && t->tagt_op <= TAGOP_POP_INNER;
}

// Label i (0 to 2) of the descriptor.
inline uint32_t
tagt_label(const tagt *t, int i)
{
	uint64_t bits = 0;
	for (int b = 7; b >= 0; b--)
		bits = bits << 8 | t->tagt_labels[b];
	return uint32_t(bits >> (20 * i)) & TAG_LABEL_MAX;
}

inline void
tagt_set_label(tagt *t, int i, uint32_t label)
{
	uint64_t bits = 0;
	for (int b = 7; b >= 0; b--)
		bits = bits << 8 | t->tagt_labels[b];
	uint64_t mask = uint64_t(TAG_LABEL_MAX) << (20 * i);
	bits = (bits & ~mask) | (uint64_t(label & TAG_LABEL_MAX) << (20 * i));
	for (int b = 0; b < 8; b++, bits >>= 8)
		t->tagt_labels[b] = uint8_t(bits);
}

// The labels an operation adds to the stack, for MTU arithmetic; also
// the labels it takes from the descriptor.
constexpr int
tag_labels_added(uint8_t op)
{
	switch (op) {
	case TAGOP_PUSH: case TAGOP_SWAP: return 1;
	case TAGOP_PUSH2: case TAGOP_SWAP_PUSH: return 2;
	case TAGOP_PUSH3: case TAGOP_SWAP_PUSH2: return 3;
	default: return 0;
	}
}

// A raw send's label instructions (raw and UDP sockets): the operation,
// the number of entries, and up to three label stack entries as they are
// to be sent, pushed in order so that the last one given is on top.
struct tag_raw_desc {
	uint8_t op;
	uint8_t count;
	uint8_t pad[2];
	uint8_t entries[12];
};
static_assert(sizeof(tag_raw_desc) == 16 && offsetof(tag_raw_desc, entries) == 4);
constexpr int TAG_RAW_ENTRIES = 3;

// The PE-CE operations pop toward the customer: 0 for them, 45 otherwise.
int tag_valid_pe_ce_op(const tagt *t);
int tag_valid_uhp_op(const tagt *t);

} // namespace kernel

#pragma once
// Services-PIC configuration blobs and their ifstate records (type 28).
// The routing socket keeps the blobs (netrtsock/rtsock_kelvad.h) and
// writes the records; the peers read the layouts here to relay them.

#include "ifjournal/rtsock_ifstate.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_KELVAD);

constexpr int IFS_TYPE_KELVAD_CFG = 28;
constexpr uint32_t KELVAD_BLOB_MAX = 512000;
// A deletion blob's length travels in 16 bits.
constexpr uint32_t KELVAD_DEL_BLOB_MAX = 0xffff;
constexpr uint32_t KELVAD_KEY_LEN = 4;

// One blob (M_KELVAD, zeroed), keyed in the tree by {cfg_type, cfg_id}
// written most significant byte first, so key order is numeric order.
struct kelvad_node {
	patnode kelvad_patnode;
	uint8_t kelvad_key[KELVAD_KEY_LEN];
	uint32_t kelvad_len;
	uint8_t *kelvad_blob;		// M_KELVAD, or none for an empty blob
	uint16_t kelvad_pic;		// its low byte names the card
	uint16_t kelvad_cfg_type;
	uint16_t kelvad_cfg_id;
	uint16_t kelvad_cfg_spare;
	rts_ifstate *kelvad_ifstate;
};
static_assert(sizeof(void *) != 4 || sizeof(kelvad_node) == 36);
static_assert(offsetof(kelvad_node, kelvad_key) == sizeof(patnode));

// What a deleted blob leaves in its record until every client saw the
// delete (M_IFSTATE): the key, the card and what the deleting request
// passed along.
struct kelvad_del_ident {
	uint16_t pic;
	uint16_t cfg_type;
	uint16_t cfg_id;
	uint16_t len;
	uint8_t *blob;			// M_KELVAD, or none
};
static_assert(sizeof(void *) != 4 || sizeof(kelvad_del_ident) == 12);

struct rts_kelvad_ifstate {
	rts_ifstate ifs;
	kelvad_del_ident *del;
};
static_assert(sizeof(void *) != 4 || sizeof(rts_kelvad_ifstate) == 64);

inline kelvad_node *
kelvad_node_of(rts_ifstate *record)
{
	if (record == nullptr || record->rts_ifs_ptr == nullptr)
		return nullptr;
	return reinterpret_cast<kelvad_node *>(reinterpret_cast<char *>(record->rts_ifs_ptr) -
	    offsetof(kelvad_node, kelvad_ifstate));
}

// A blob as the peers send it: the live node's, or for a delete the
// identity's.
struct kelvad_cfg_node {
	uint32_t kc_len;
	const uint8_t *kc_data;
	uint16_t kc_slot;
	uint16_t kc_kind;
	uint16_t kc_value;
};

// The view of a record for an operation (3: its deletion identity);
// false when the record holds neither.
inline bool
kelvad_cfg_view(rts_ifstate *record, int op, kelvad_cfg_node *out)
{
	if (op == IFS_OP_DEL) {
		const kelvad_del_ident *id = record != nullptr ?
		    reinterpret_cast<rts_kelvad_ifstate *>(record)->del : nullptr;
		if (id == nullptr)
			return false;
		*out = {id->len, id->blob, id->pic, id->cfg_type, id->cfg_id};
		return true;
	}
	const kelvad_node *n = kelvad_node_of(record);
	if (n == nullptr)
		return false;
	*out = {n->kelvad_len, n->kelvad_blob, n->kelvad_pic, n->kelvad_cfg_type,
	    n->kelvad_cfg_id};
	return true;
}

} // namespace kernel

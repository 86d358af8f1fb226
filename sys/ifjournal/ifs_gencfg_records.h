#pragma once
// Generic-configuration blobs and their ifstate records (type 39). The
// routing socket keeps the blobs (netrtsock/rtsock_gencfg.h), serves their
// messages (type 72) and writes their records; the peers read the layouts
// here to relay them.

#include "ifjournal/rtsock_ifstate.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_GENCFG);

constexpr int IFS_TYPE_GENCFG = 39;
constexpr uint8_t RTS_GENCFG_TYPE = 72, RTS_GENCFG_VERSION = 91;
constexpr uint32_t GENCFG_KEY_MAX = 255;
constexpr uint32_t GENCFG_KEY_PREFIX = 4;	// major and minor before the key bytes
constexpr uint8_t GENCFG_DEP_END = 255;
constexpr uint8_t GENCFG_DEP_TYPE_MAX = 43;

// Blob flags, the same in the record and the message.
enum : uint32_t {
	GENCFG_F_INDEX = 0x1,
	GENCFG_F_KEY = 0x2,
	GENCFG_F_DEPS = 0x4,
	GENCFG_F_NO_PFE = 0x8,
	GENCFG_F_NO_BACKUP = 0x10,
	GENCFG_F_REFS = 0x20,
	GENCFG_F_KEPT = 0x40,
	GENCFG_F_WALK_ALL = 0x80,
	GENCFG_F_WALK_MAJOR = 0x100,
	GENCFG_F_KEEP_BLOB = 0x200,
};
// Dependency flags.
enum : uint8_t { GENCFG_DEP_BY_INDEX = 0x1, GENCFG_DEP_BY_KEY = 0x2, GENCFG_DEP_REF = 0x20 };

struct gencfg_t;

// One dependency of a blob (M_GENCFG), in an array ended by type 255.
struct gencfg_dep {
	uint8_t flags;
	uint8_t type;		// ifstate type depended on: 0 ifd, 1 ifl, 6 next hop, 39 blob
	uint16_t major;
	uint16_t minor;
	gencfg_t *resolved;	// reference entries only
	uint8_t *key;		// owned copy
	uint32_t key_len;
};

// The statistics the engines keep for a blob (M_GENCFG).
struct gencfg_stats_block {
	uint8_t *cur;
	uint8_t *base;
	uint32_t cur_len;
	uint32_t base_len;
};

// A blob (M_GENCFG, zeroed). Socket filter programs see it as "gencfg_t".
struct gencfg_t {
	uint8_t *gencfg_blob;		// owned, or none
	rts_ifstate *gencfg_ifstate;
	uint32_t gencfg_index;		// valid with GENCFG_F_INDEX
	uint16_t gencfg_dep_count;
	gencfg_dep *gencfg_deps;	// count + 1 entries, with GENCFG_F_DEPS
	uint32_t gencfg_flags;
	uint32_t gencfg_blob_len;
	uint8_t gencfg_key_len;
	uint16_t gencfg_major_type;
	uint16_t gencfg_minor_type;
	patnode gencfg_node;		// in gencfg_root, keyed by gencfg_keybuf
	uint8_t *gencfg_keybuf;		// {major, minor, key bytes, 0}: key length + 5 bytes
	uint16_t gencfg_target_slot;
	uint16_t gencfg_ipc_param;
	uint8_t gencfg_target_classes;
	uint8_t gencfg_dependents;	// other blobs' lists that reference this one
	gencfg_stats_block *gencfg_stats;
};
static_assert(offsetof(gencfg_t, gencfg_keybuf) ==
    offsetof(gencfg_t, gencfg_node) + sizeof(patnode));

// What a deleted blob leaves in its record until every client saw the
// delete (M_IFSTATE, zeroed).
struct gencfg_del_ident {
	uint16_t major;
	uint16_t minor;
	uint32_t blob_len;
	uint32_t index;
	uint32_t flags;
	uint8_t *blob;		// taken over from the blob
	uint8_t *keybuf;	// taken over, with GENCFG_F_KEY
	uint16_t target_slot;
	uint16_t ipc_param;
	uint8_t target_classes;
	uint8_t key_len;
};

struct rts_gencfg_ifstate {
	rts_ifstate ifs;
	uint64_t ackmask;
	gencfg_del_ident *del;
};

inline gencfg_t *
gencfg_of(rts_ifstate *record)
{
	if (record == nullptr || record->rts_ifs_ptr == nullptr)
		return nullptr;
	return reinterpret_cast<gencfg_t *>(reinterpret_cast<char *>(record->rts_ifs_ptr) -
	    offsetof(gencfg_t, gencfg_ifstate));
}

// The clients a blob goes to: bit n for client type n.
inline uint64_t
rts_gencfg_calcu_peer_mask(const gencfg_t *g)
{
	uint64_t m = 15;
	if (g->gencfg_flags & GENCFG_F_NO_BACKUP)
		m &= ~2ull;
	if (g->gencfg_flags & GENCFG_F_NO_PFE)
		m &= ~4ull;
	return m;
}

// The backup's message of a record: the blob's type-72 message (the
// operation, sequence 0), or a deleted blob's from its identity, appended
// to the list: 0 or the builder's error. Installed by the routing socket;
// null: nothing to build.
struct mbuf;
struct rts_gencfg_re_ops {
	int (*mput)(int op, rts_ifstate *record, mbuf **list);
};
extern const rts_gencfg_re_ops *rts_gencfg_re_hooks;

// A blob by what a statistics message or an engine's reply names of it.
struct gencfg_stats_key {
	uint16_t major, minor;
	uint32_t flags;
	uint32_t index;
	const uint8_t *key;
	uint32_t key_len;
};
// The lookup the routing socket installs: 0 with the blob, 45 when the
// major type has no get handler, 2 when no blob answers. Null: none is
// found.
struct rts_gencfg_find_ops {
	int (*find)(const gencfg_stats_key *k, gencfg_t **out);
};
extern const rts_gencfg_find_ops *rts_gencfg_find;

// The engines' side of the statistics (the peers install it): a drop (3),
// get (4) or clear (6) of the blob's statistics, the engines asked and
// waited for with the request's statistics flags and relay id, the blob
// found again by its key afterwards. 0 with the blob; 45 for a get or
// clear of a major type other than 10; or the error of the question or
// the wait.
struct pfe_gencfg_stats_ops {
	int (*request)(int op, uint8_t option, uint16_t cflags, uint16_t relay_id,
	    const gencfg_stats_key *k, gencfg_t **node);
};
extern const pfe_gencfg_stats_ops *pfe_gencfg_stats;

} // namespace kernel

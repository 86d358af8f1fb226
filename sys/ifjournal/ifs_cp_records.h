#pragma once
// The flow collector's configuration: three parameter sets with their
// commit marker, three file-format tables, and two kinds of map
// (input interface to collector, input interface to file format).
// The routing socket keeps them (netflow/rtsock_cp.h, types 58 to 61)
// and publishes each as one ifstate record of type 33; the PIC peers read
// the same objects and records to configure the collector cards.

#include "ifjournal/ifs_flow_records.h"
#include "sys/malloc.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_COLLECTOR);

struct mbuf;
struct rtcb;

constexpr int IFS_TYPE_CP_CONFIG = 33;
constexpr uint32_t CP_SETS = 3;
// The only set whose commit marker exists.
constexpr uint32_t CP_MARKER_SET = 2;
constexpr uint32_t CP_NAME_LEN = 60, CP_TEXT_LEN = 256, CP_TEXT_E_LEN = 64;
constexpr uint32_t CP_FSPEC_ENTRY_LEN = 524, CP_MAP_ENTRY_LEN = 128;

// Record kinds.
enum : uint32_t { CP_KIND_PARAMS = 0, CP_KIND_MARKER = 1, CP_KIND_FSPEC = 2,
	CP_KIND_IIF_FSPEC_MAP = 3, CP_KIND_IIF_CP_MAP = 4 };

struct cp_params_set {
	uint32_t word_a[2];
	char text_a[2][CP_TEXT_LEN];
	char text_b[2][CP_TEXT_LEN];
	char text_c[2][CP_TEXT_LEN];
	char text_d[CP_TEXT_LEN];
	uint32_t word_b, word_c;
	char text_e[CP_TEXT_E_LEN];
	uint32_t word_d, word_e, word_f;
	uint32_t set_index;
	uint8_t in_use;
	rts_ifstate *ifs;
};

struct cp_cmt_marker {
	uint8_t in_use;
	uint32_t marker_value;	// nothing sets it: 0
	rts_ifstate *ifs;
};

struct cp_fspec_table {
	uint32_t set_index;
	uint32_t num_entries;
	uint8_t *entries;	// num_entries x 524 bytes, M_COLLECTOR
	uint8_t in_use;
	rts_ifstate *ifs;
};

// Keyed by its whole 60-byte, NUL-padded interface name.
struct cp_iif_cp_map {
	patnode icpmap_patnode;
	char mo_name[CP_NAME_LEN];
	uint32_t pic_slot, fpc_slot;	// of the device mo_name names up to its first '.'
	uint32_t map_word;
	char cp_name[CP_NAME_LEN];
	uint16_t num_entries;
	uint8_t *entries;	// num_entries x 128 bytes, M_COLLECTOR
	rts_ifstate *ifs;
};
static_assert(offsetof(cp_iif_cp_map, mo_name) == sizeof(patnode));

// Keyed by cp_name followed by iif_name, 120 NUL-padded bytes.
struct cp_iif_fspec_map {
	patnode ifsmap_patnode;
	char key[2 * CP_NAME_LEN];
	uint32_t pic_slot, fpc_slot;	// of the device cp_name names
	uint32_t map_word;
	char cp_name[CP_NAME_LEN];
	char iif_name[CP_NAME_LEN];
	char fspec_name[CP_TEXT_LEN];
	rts_ifstate *ifs;
};
static_assert(offsetof(cp_iif_fspec_map, key) == sizeof(patnode));


// What a deleted object leaves in its record (M_IFSTATE, zeroed) until
// every client has seen the delete.
struct cp_del_snapshot {
	uint32_t pic_slot, fpc_slot;	// maps
	uint16_t ifd_index;		// collector maps: the input interface's device
	uint32_t map_word;		// file-format maps
	uint32_t index;			// set_index, or the marker's value
	uint32_t marker;		// 1 for a commit marker
	char name[CP_NAME_LEN];		// mo_name, or a file-format map's cp_name
	char cp_name[CP_NAME_LEN];
	char iif_name[CP_NAME_LEN];
	char fspec_name[CP_TEXT_LEN];
};

// A record's snapshot once its object is deleted, or null.
inline const cp_del_snapshot *
cp_snapshot_of(rts_ifstate *record)
{
	return flow_snapshot_of<cp_del_snapshot>(record);
}

// The device named by name up to its first '.' (that name, when dev is
// given, in dev's CP_NAME_LEN bytes), or null.
struct ifd;
ifd *cp_iif_device(const char *name, char *dev = nullptr);

} // namespace kernel

#pragma once
// An MFR bundle's member table: up to eight member links, each in the
// slot of its link id; whether enough of them are up for the bundle
// (minimum links); the engine messages their joins, leaves and link
// states turn into; the differential delay among them from their LIP
// round trips; and the 2-byte MFR header that carries the bundle's LMI
// over a member link. What it does to devices and the engine goes through
// mfr_mb_env, so host tests drive it.

#include "netwan/fr/mfr_lip.h"
#include "sys/types.h"

namespace kernel {

constexpr uint32_t MFR_MB_LINKS = 8;

// The bundle's options (the configuration record), little-endian.
struct mfr_mb_options {
	uint8_t n392dce, n393dce, t392dce, n391dte, n392dte, n393dte, t391dte, lmi;
	uint16_t yellow_dd;	// ms
	uint16_t mrru;
	uint16_t max_dd;	// red, ms (0 taken as 8)
	uint16_t frag_thresh;
	int16_t drop_timeout;
	uint8_t min_links;
	uint8_t dd_action;	// 1 deactivate by LIP, else stop transmission
	uint8_t hello, ack, retries;
	uint8_t opt23, pad24[2];
	uint16_t link_overhead;
	uint8_t interop, pad29;
};
static_assert(sizeof(mfr_mb_options) == 30);
static_assert(offsetof(mfr_mb_options, max_dd) == 12 && offsetof(mfr_mb_options, min_links) == 18 &&
    offsetof(mfr_mb_options, link_overhead) == 26 && offsetof(mfr_mb_options, interop) == 28);

enum : uint8_t { MFR_SLOT_ACTIVE = 0x1, MFR_SLOT_ADDED = 0x2, MFR_SLOT_OOS = 0x4 };
// Bundle flags: down for links, disabled, down by LMI.
enum : uint32_t { MFR_MB_DOWN = 0x1, MFR_MB_DISABLED = 0x2, MFR_MB_LMIDOWN = 0x8 };
// Engine operations.
enum : uint8_t {
	MFR_PFE_BUNDLE_DELETE = 2, MFR_PFE_BUNDLE_UP = 3, MFR_PFE_BUNDLE_DOWN = 4,
	MFR_PFE_LINK_ADD = 8, MFR_PFE_LINK_DELETE = 9, MFR_PFE_LINK_UP = 10, MFR_PFE_LINK_DOWN = 11,
	MFR_PFE_TX_ON = 14, MFR_PFE_TX_OFF = 15,
};
enum : uint8_t { MFR_LINK_ADD = 1, MFR_LINK_DELETE = 3, MFR_LINK_UP = 10, MFR_LINK_DOWN = 11 };

struct mfr_mb_slot {
	uint32_t ifl_index;	// 0 free
	uint16_t delay;		// one way, tenths of a ms
	uint16_t diff;		// differential, tenths of a ms
	uint8_t lid, up, flags, below_red;
	uint32_t transition;	// second
	uint16_t countdown, peak;
	uint16_t hello[4];
	uint8_t red, yellow;
	uint8_t lip[10];
};

struct mfr_mb;

struct mfr_mb_env {
	const char *(*name)(mfr_mb *mb);
	int (*bundle_op)(mfr_mb *mb, uint8_t op);
	int (*link_op)(mfr_mb *mb, uint8_t op, uint8_t lid);
	void (*stats_on_link_op)(mfr_mb *mb, uint8_t lid, uint8_t op);
	// The member link of an ifl index while it is an MFR member, else null.
	mfr_bl *(*link_of)(mfr_mb *mb, uint32_t ifl_index);
	const char *(*link_name)(mfr_mb *mb, uint32_t ifl_index);
	void (*set_tx_off)(mfr_mb *mb, uint32_t ifl_index, bool off);	// member device flag
	void (*ifd_change)(mfr_mb *mb);
	uint32_t (*seconds)();
	bool (*standby)();
	// The member's bandwidth and its device's speed (both 0 when gone).
	void (*rates)(mfr_mb *mb, uint32_t ifl_index, uint64_t *bw, uint64_t *speed);
	// The bundle's units take bw, its device speed.
	void (*set_rates)(mfr_mb *mb, uint64_t bw, uint64_t speed);
	// The member links copied into the bundle device's first unit, the
	// bundle brought up at the engine when enough are up; 0 without unit.
	int (*copy_links)(mfr_mb *mb);
	// The member of ifl index asked to join (MFR_LINK_ADD) or leave
	// (MFR_LINK_DELETE) its bundle.
	void (*link_req)(mfr_mb *mb, uint32_t ifl_index, uint8_t op);
};

struct mfr_mb {
	mfr_mb_options opt;
	mfr_mb_slot slots[MFR_MB_LINKS];
	uint32_t flags;
	uint16_t lmi_seq;
	const mfr_mb_env *env;
	void *ctx;
};

// A bundle with the default options, down for links.
void mfr_mb_init(mfr_mb *mb, const mfr_mb_env *env, void *ctx);
bool mfr_mb_min_links_up(mfr_mb *mb);
// op MFR_LINK_ADD or MFR_LINK_DELETE; 0 or the error (31 full, 2 unknown).
int mfr_mb_link_op(mfr_mb *mb, mfr_bl *bl, uint32_t ifl_index, uint8_t op);
int mfr_mb_link_state_op(mfr_mb *mb, uint32_t ifl_index, uint8_t op);
int mfr_mb_get_lindex(const mfr_mb *mb, uint32_t ifl_index, uint8_t *lid);
int mfr_mb_lid_add(mfr_mb *mb, uint32_t ifl_index, uint8_t lid);
int mfr_mb_lid_delete(mfr_mb *mb, uint8_t lid);
void mfr_mb_up(mfr_mb *mb, uint32_t bits);
// The sum of the up members' bandwidths to the bundle's units, of their
// devices' speeds to the bundle device.
void mfr_mb_update_bandwidth(mfr_mb *mb);
// Every member asked to join (MFR_LINK_ADD) or leave (MFR_LINK_DELETE).
void mfr_mb_send_linkreq(mfr_mb *mb, uint8_t op);
// The LMI state of the bundle device: MFR_STATE_UP copies the members to
// its unit (the bundle up at the engine when enough are), MFR_STATE_LMIDOWN
// changes nothing, another state takes the bundle down at the engine. 0 or
// the engine's error.
enum : int { MFR_STATE_UP = 0, MFR_STATE_LMIDOWN = 8 };
int mfr_mb_bundle_state_op(mfr_mb *mb, int state);
void mfr_mb_down(mfr_mb *mb, uint32_t bits);
bool mfr_mb_check_bid(mfr_mb *mb, const char *bid);
int mfr_mb_report_link_delay(mfr_mb *mb, uint32_t ifl_index, uint32_t rtt);
void mfr_mb_check_diff_delay(mfr_mb *mb);
// BL_ACTIVATE or BL_DEACTIVATE to every member.
void mfr_mb_sympathetic_change(mfr_mb *mb, bool activate);
// The link message op (MFR_PFE_LINK_UP or _DOWN) for every member up in
// the bundle; a failure is logged and the others still hear it.
void mfr_mb_send_pfe_link_msg(mfr_mb *mb, uint8_t op);
// The bundle device's configuration: its minimum links (the bundle up or
// down as its members now meet it), flags bit 0x4 and the disable bit
// 0x2 (members deactivated or activated), and its red differential
// delay. 0, or the refused bundle message's error.
int mfr_mb_ifdconfig_change(mfr_mb *mb, uint8_t min_links, uint16_t red, uint32_t flags);

// The MFR header of the bundle's LMI frames. A received frame (p, len) on a
// member: 1 an LMI frame (seq set), 0 another frame for the bundle's input,
// -1 a fragmented LMI frame to drop. The header is the first 2 bytes.
int mfr_mb_lmi_classify(const uint8_t *p, uint32_t len, uint16_t *seq);
// The next LMI sequence (1..4095, then 0) and the header bytes for it.
void mfr_mb_lmi_header(mfr_mb *mb, uint8_t hdr[2]);

} // namespace kernel

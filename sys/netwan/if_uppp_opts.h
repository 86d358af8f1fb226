#pragma once
// PPP options of a PPP unit or a multilink-PPP bundle unit: restart
// timers, no-terminate-request, fast route add, common options, and the
// CHAP and PAP blocks the PPP daemon reads back from the unit's
// interface information; and the destination profile of a unit.

#include "netpfe/if/if_pfe_tlv.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct sppp;
struct ml_bundle;

enum : uint16_t {
	IFTLV_UPPP_OPT_RESTART_TIMERS = 1,
	IFTLV_UPPP_OPT_NO_TERM_REQUEST = 2,
	IFTLV_UPPP_OPT_FAST_ROUTE_ADD = 3,
	IFTLV_UPPP_OPT_PAP = 4,
	IFTLV_UPPP_OPT_COMMON = 5,
};

constexpr size_t UPPP_PROFILE_LEN = 65, UPPP_NAME_LEN = 256, UPPP_PASSWORD_LEN = 256;

struct uppp_restart_timers {
	uint16_t lcp_restart_timer;
	uint16_t ncp_restart_timer;
};
static_assert(sizeof(uppp_restart_timers) == 4);

struct uppp_chap {
	char access_profile[UPPP_PROFILE_LEN];
	char local_name[UPPP_NAME_LEN];
	uint8_t passive;
	char default_password[UPPP_PASSWORD_LEN];
};
static_assert(sizeof(uppp_chap) == 578 && offsetof(uppp_chap, passive) == 321 &&
    offsetof(uppp_chap, default_password) == 322);

struct uppp_pap {
	char access_profile[UPPP_PROFILE_LEN];
	char local_name[UPPP_NAME_LEN];
	char local_password[UPPP_PASSWORD_LEN];
	uint8_t passive;
	char default_password[UPPP_PASSWORD_LEN];
};
static_assert(sizeof(uppp_pap) == 834 && offsetof(uppp_pap, local_password) == 321 &&
    offsetof(uppp_pap, passive) == 577 && offsetof(uppp_pap, default_password) == 578);

// The destination profile; its first word's bit 0x1: an address pool.
constexpr size_t UPPP_DEST_LEN = 65;
constexpr uint32_t UPPP_DEST_POOL = 0x1;

// The holders of a unit's blocks: its PPP record (PPP units) or its
// multilink area (bundle units, encapsulation 28); both null for a unit
// of another kind.
struct uppp_holder {
	sppp *sp;
	ml_bundle *mb;
};
uppp_holder uppp_holder_of(ifl *l);

// Configuration TLVs of a unit: 0 or the first error (22 bad lengths,
// 45 a unit that does not take it, 12 without memory).
[[nodiscard]] int uppp_ifl_ppp_options_tlv(ifl *l, const uint8_t *tlv);
[[nodiscard]] int uppp_handle_chap_options(ifl *l, const uint8_t *tlv);
// Either of them by its type (the unit configuration's hook).
[[nodiscard]] int uppp_ifl_config_tlv(ifl *l, const uint8_t *tlv);

// The options written into interface information at buf + off (ifi_type
// as the unit's state container takes it): the bytes written, or the
// size needed when buf is null. Password fields are written only for a
// privileged reader; others get them zeroed.
uint32_t uppp_ifl_ppp_options_info(ifl *l, uint8_t *ifi_type, uint8_t *buf, uint32_t off,
    bool privileged);
uint32_t uppp_ifl_conf_ppp_options_info(ifl *l, uint8_t *buf, uint32_t off);
uint32_t uppp_ifl_chap_info(ifl *l, uint8_t *buf, uint32_t off, bool privileged);

// Blocks made zeroed on first use: 0 (also when present), 12 without
// memory, 45 when the unit holds no such block. The frees zero them.
[[nodiscard]] int uppp_ifl_alloc_chap(ifl *l);
void uppp_ifl_free_chap(ifl *l);
[[nodiscard]] int uppp_ifl_alloc_pap(ifl *l);
void uppp_ifl_free_pap(ifl *l);
[[nodiscard]] int uppp_ifl_alloc_common_options(ifl *l);
void uppp_ifl_free_common_options(ifl *l);
[[nodiscard]] int uppp_ifl_alloc_restart_timers(ifl *l);
void uppp_ifl_free_restart_timers(ifl *l);

// The destination profile of an address request of family af (has_addr:
// the family already has an address): 0, 49 for a pool with a second
// address, 12 without memory.
[[nodiscard]] int uppp_add_dest_profile(ifl *l, bool has_addr, const uint8_t *profile,
    size_t len);
void uppp_del_dest_profile(ifl *l);

// Every block of a record, zeroed and freed (a bundle area's go with
// ml_bundle_release).
void uppp_free_blocks(sppp *sp);

} // namespace kernel

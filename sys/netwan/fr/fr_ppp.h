#pragma once
// PPP over frame relay: the options a unit request carries behind the
// unit's Q.922 address, and the PPP record of a unit of encapsulation 12
// as the unit is made, changed and deleted.

#include "netwan/fr/fr_var.h"
#include "netwan/if_uppp_ka.h"

namespace kernel {

// The options behind the address of a link-level address record of len
// held bytes: flags, more flags, then the keepalive data (uppp_ka_opts).
struct fr_ppp_opts {
	uint8_t flags;		// FR_PPP_OPT_*
	uint8_t flags2;		// FR_PPP_OPT2_*
	uppp_ka_opts ka;	// with FR_PPP_OPT_KA
};
static_assert(sizeof(fr_ppp_opts) == 6 && offsetof(fr_ppp_opts, ka) == 2);

enum : uint8_t {
	FR_PPP_OPT_NOKA = 0x01,		// keepalives disabled
	FR_PPP_OPT_KA = 0x10,		// keepalive data present
	FR_PPP_OPT_MF20 = 0x20,		// copied to ppp_mflags 0x20
	FR_PPP_OPT_MF40 = 0x40,		// copied to ppp_mflags 0x40
	FR_PPP_OPT_ACFC = 0x80,		// address and control field compression asked
};
enum : uint8_t { FR_PPP_OPT2_MF100 = 0x01 };	// copied to ppp_mflags 0x100

// Where the options start: behind the 12-byte head, the name and the
// four address bytes (byte 16 of a record without a name).
constexpr uint32_t FR_PPP_OPT_AT = 16;

// The options of a record (rec: len bytes held), copied to *out; null
// when the record is null (logged), or when its length or the bytes held
// do not reach past the options.
const fr_ppp_opts *fr_ppp_sdl_info(const uint8_t *rec, uint32_t len, fr_ppp_opts *out);

// A unit of encapsulation 12 made: link down until PPP comes up, its PPP
// record attached with the record's options (rec may be null, which is
// logged). 12 when no record can be had, 17 when the unit has one; any
// other error leaves the unit without one.
[[nodiscard]] int fr_ppp_add(ifl *l, const uint8_t *rec, uint32_t len);
// A change request's options applied to the unit's PPP record (none in
// the record: nothing changes).
void fr_ppp_change(ifd *d, ifl *l, const uint8_t *rec, uint32_t len);
// The unit's PPP session closed and its record released.
void fr_ppp_delete(ifl *l);

} // namespace kernel

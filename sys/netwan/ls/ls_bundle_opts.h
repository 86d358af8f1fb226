#pragma once
// The bundle options of a bundle unit's request on an ls-, lsq- or ml-
// device: the unit's link-level address, of the multilink type, carries
// the 40-byte options block behind its name. The options reach the
// bundle as it is added (before the PIC hears of it) and as it changes;
// a new minimum of links then takes the bundle down or brings it up.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct ml_options;

inline constexpr uint8_t LS_BUNDLE_SDL_TYPE = 108;
// The record's head before its name, and the shortest record taken.
inline constexpr uint32_t LS_BUNDLE_SDL_HEAD = 12, LS_BUNDLE_SDL_MIN = 40;

// The options block of the address rec (len bytes held by the request;
// null or len 0: none) into *out, *given telling whether there was one.
// 0, or 22 (logged with d's name) for an address that is not of type
// 108, claims 39 bytes or fewer or more than it holds, or whose record
// does not hold the whole block behind its name.
[[nodiscard]] int ls_bundle_sdl_options(const ifd *d, const void *rec, uint32_t len,
    ml_options *out, bool *given);

// The change of a bundle unit's options (o null: a request without them,
// which brings back the defaults). Changed options send the bundle
// change; with the member links' options unchanged, a new minimum of
// links takes an up bundle down or brings a down one up. A child of a
// redundant bundle only keeps them: its parent tells the PICs. *change
// gets the unit's change flags (0x2 for changed options, with those of
// the minimum's). The link MTU follows (ls_bundle_link_mtu). 0, or the
// options' or a failed message's error (logged).
[[nodiscard]] int ls_bundle_options_change(ifl *l, const ml_options *o, uint32_t *change,
    uint32_t rq_mtu = 0);

// The link MTU of a bundle unit after its options, from the MTU its
// request gives (rq_mtu, 0 for none): that, else the peer's MRRU + 4 once
// known, else the MRRU option + 4 (on an extended-module device the MRRU
// option alone, the peer's never asked). Every family above what the
// bundle then carries (link MTU - 4) is brought down to it and reported.
void ls_bundle_link_mtu(ifl *l, uint32_t rq_mtu);

} // namespace kernel

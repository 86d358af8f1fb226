#pragma once
// The VPLS instance tokens of the switching platforms.

#include "sys/types.h"

namespace kernel {

struct ifl;

// Allocates the instance's (a vrtb) four tokens A (CE flood), B (flood to
// all), C (line-card flood) and D (routing-engine flood: its own token
// when the table asks for a separate one, else B), sets the two flood
// cookies from B and A and marks the table as in token mode. 0, or the
// allocator's error with nothing kept.
[[nodiscard]] int vpls_brevik_token_alloc(void *instance, ifl *l);

// The 8-byte flood cookie the routing engine puts before a frame it floods
// into the instance: cookie id 1 names token D, id 2 token A; the unit
// is l or, without one, the instance's unit on the local device.
int vpls_brevik_bmcast_cookie(void *instance, ifl *l, int cookie_id, uint8_t *dst,
    uint32_t *len_out);

} // namespace kernel

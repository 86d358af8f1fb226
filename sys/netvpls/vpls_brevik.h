#pragma once
// The VPLS instance tokens of the switching platforms.

namespace kernel {

struct ifl;

// Allocates the instance's (a vrtb) four tokens A (CE flood), B (flood to
// all), C (line-card flood) and D (routing-engine flood: its own token
// when the table asks for a separate one, else B), sets the two flood
// cookies from B and A and marks the table as in token mode. 0, or the
// allocator's error with nothing kept.
[[nodiscard]] int vpls_brevik_token_alloc(void *instance, ifl *l);

} // namespace kernel

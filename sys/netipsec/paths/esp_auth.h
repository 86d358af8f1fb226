#pragma once
// The ESP ICV (RFC 4303 section 2.8): the SA's authentication row run
// over the ESP header, IV and ciphertext as they lie in the chain. IPv6
// input calls it directly; it is also the computation module's ESP slot.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct xform_sa;
struct ipsec_module_ops;

// The ICV of len bytes from off (the ESP header) into out, which holds at
// least 16 bytes: 0; 1 for an authentication algorithm not in the table;
// 22 for a chain shorter than off + len, a length not a multiple of 4, no
// SA or an ICV longer than 16 bytes.
int esp_auth(mbuf *m, size_t off, size_t len, const xform_sa *sa, uint8_t *out);

// The system's computation module, which start-up installs unless one is
// there: this ICV, the HMAC pad export, no AH slot yet.
extern const ipsec_module_ops ipsec_system_module;

} // namespace kernel

#pragma once
// The kernel's side of the codecs: the allocator pair handed to decoders
// and releases, and the IDR envelope encoders used for delivery and export.

#include "idl/envelope_idl.h"
#include "sys/malloc.h"

namespace kernel {

MALLOC_DECLARE(M_IDL_DECODE);

// Kernel malloc from the type "idl", allowed to sleep; null on failure.
// Neither reads the cookie.
void *kernel_idl_alloc(uint32_t size, void *cookie);
void kernel_idl_free(void *block, void *cookie);

// Encodes the envelope in IDR form through one flat buffer of exactly the
// size, copied into the chain at off. Without a chain, or with size 0,
// only the size is computed. The buffer is taken without sleeping; when
// it cannot be had the result is -2 (the codecs' allocation failure) and
// the chain is left as it was.
int32_t rts_idr_encode_rts_msg(const rts_msg *msg, mbuf *m, uint32_t off, uint32_t size);

// IDR encoding straight into a caller's flat buffer.
int32_t rts_idr_encode_rts_msg_dir(const rts_msg *msg, void *buf, uint32_t len);

} // namespace kernel

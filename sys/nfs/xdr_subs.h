#pragma once
// The XDR words prepared once at file-system start-up, in network order,
// and the conversions between wire words and host values.

#include "sys/endian.h"
#include "sys/types.h"

namespace kernel {

extern uint32_t rpc_call, rpc_vers, rpc_reply, rpc_msgdenied, rpc_msgaccepted,
    rpc_mismatch, rpc_autherr, rpc_auth_unix;
extern uint32_t nfs_true, nfs_false, nfs_xdrneg1;

// Prepares the words above; called once by the client's and the server's
// start-up (a second call changes nothing).
void nfs_xdr_init();

// A wire word as the host sees it, and back.
inline uint32_t fxdr_unsigned(const void *p) { return be32_get(p); }
inline void txdr_unsigned(void *p, uint32_t v) { be32_put(p, v); }
inline uint64_t fxdr_hyper(const void *p) { return be64_get(p); }
inline void txdr_hyper(void *p, uint64_t v) { be64_put(p, v); }

} // namespace kernel

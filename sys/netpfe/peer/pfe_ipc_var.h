#pragma once
// The in-memory form of a built IPC message: a small prefix that says
// whether the framed form follows, then the header (and for routing-engine
// peers the shim), then the payload the builder fills.

#include "netpfe/peer/pfe_ipc.h"

namespace kernel {

struct ipc_prefix {
	uint32_t magic;
	uint32_t framed;
};
static_assert(sizeof(ipc_prefix) == 8);
inline constexpr uint32_t IPC_PREFIX_MAGIC = 0x1bc0fe5a;

ipc_prefix *ipc_prefix_of(void *payload);

} // namespace kernel

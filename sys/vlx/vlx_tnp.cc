// The record TNP installs for the board, and the board's reads of it.

#include "vlx/vlx_tnp.h"

namespace kernel {

const vlx_tnp_ops *vlx_tnp;

uint32_t
vlx_tnp_local_addr()
{
	return vlx_tnp != nullptr ? vlx_tnp->local_addr() : 0;
}

uint32_t
vlx_tnp_server_addr()
{
	return vlx_tnp != nullptr ? vlx_tnp->server_addr() : 0;
}

} // namespace kernel

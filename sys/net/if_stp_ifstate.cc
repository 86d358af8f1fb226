// STP state relay hooks of ifstate clients, in their least form.

#include "net/if_stp_ifstate.h"

namespace kernel {

void
stp_handle_client_open(rts_ifstate_client *, uint64_t *)
{
}

void
stp_handle_client_close(rts_ifstate_client *)
{
}

} // namespace kernel

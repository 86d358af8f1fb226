#pragma once
// Installed firewall filters in the ordered change queue (ifstate type 7):
// one record per filter, attached, changed and detached by the filter
// store through the hooks the routing socket installs, and the messages
// an ifstate-mode socket is given for them.

#include "ifjournal/ifs_dfw_records.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

// The kind of object the routing socket's filter programs see.
constexpr int RTS_DFW_FILTER_OBJECT = 15;

void rts_dfw_ifstate_attach(dfw_filter *e);
void rts_dfw_ifstate_change(dfw_filter *e);
void rts_dfw_ifstate_detach(dfw_filter *e);

// The deletion message of a record (type 14, op 3, its family and index,
// no data), appended to the list: 0, or ENOBUFS.
uint32_t rts_dfwdelmlen();
[[nodiscard]] int rts_dfwdelmput(rts_ifstate *record, mbuf **list);

// Registers the type and installs the store's hooks.
void rts_dfw_ifstate_init(void *);

} // namespace kernel

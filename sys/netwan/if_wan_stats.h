#pragma once
// The WAN media's part of a device's statistics (wan_media_ops): the
// encapsulation record of the first PPP unit, that of the frame-relay
// state, and the LMI statistics. Op 6 zeroes them and gives none.

#include "net/if_wan_media.h"

namespace kernel {

bool wan_ppp_encap_stats(ifd *d, int op, wan_encap_stats *out);
bool wan_fr_encap_stats(ifd *d, int op, wan_encap_stats *out);
const void *wan_lmi_stats(ifd *d, int op);

} // namespace kernel

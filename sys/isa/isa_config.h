#pragma once
// The bus's side of plug-and-play configurations (isa_config.cc).

#include "isa/isavar.h"

namespace kernel {

// Places child in the first of its configurations that fits the free
// resources and switches the card to it; otherwise says why, switches the
// card off, disables the device and gives false. The chosen ranges stay
// in the child's resource list, not allocated.
bool isa_assign_resources(device_t child);

} // namespace kernel

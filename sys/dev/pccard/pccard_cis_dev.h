#pragma once
// The CIS device of a 16-bit card bus, one node per bus.

#include "dev/pccard/pccard_function.h"

namespace kernel {

// The node "pccard%u.cis" of the bus: 0, or 12 when it cannot be made.
[[nodiscard]] int pccard_device_create(pccard_softc *sc);
void pccard_device_destroy(pccard_softc *sc);

} // namespace kernel

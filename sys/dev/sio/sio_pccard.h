#pragma once
// The serial driver's 16-bit card attachment.

#include "sys/bus.h"

namespace kernel {

// -100 for a serial-port function, ENXIO for any other, or the bus's
// error reading the function type.
int sio_pccard_match(device_t dev);
int sio_pccard_probe(device_t dev);
int sio_pccard_attach(device_t dev);

} // namespace kernel

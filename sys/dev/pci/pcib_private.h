#pragma once
// The PCI-PCI bridge's state, shared by the generic bridge driver and the
// bridge drivers of the machine layer that reuse its methods.

#include "dev/pci/pcivar.h"

namespace kernel {

enum : uint32_t { PCIB_SUBTRACTIVE = 0x1 };

struct pcib_softc {
	device_t dev;
	uint32_t flags;
	uint16_t command;
	uint8_t secbus;
	uint8_t subbus;
	uint32_t pmembase, pmemlimit;
	uint32_t membase, memlimit;
	uint32_t iobase, iolimit;
	uint16_t secstat;
	uint16_t bridgectl;
	uint8_t seclat;
};

extern driver_t pcib_driver;
// The platform's LPC bridge, once the ISA bridge probe has met it.
extern device_t bios_dev;
extern devclass_t pcib_devclass;

// A window is open when its base is non-zero and below its limit.
bool pcib_window_open(uint32_t base, uint32_t limit);
// Fits [*start, *end] to the memory windows; false (and *refused) when the
// bridge cannot pass it.
bool pcib_clip_memory(const pcib_softc *sc, u_int flags, u_long *start, u_long *end,
    bool *refused);
bool pcib_clip_io(const pcib_softc *sc, u_long *start, u_long *end);
void pcib_attach_common(device_t dev);
int pcib_attach(device_t dev);
int pcib_read_ivar(device_t dev, device_t child, int which, uintptr_t *result);
int pcib_write_ivar(device_t dev, device_t child, int which, uintptr_t value);
resource *pcib_alloc_resource(device_t dev, device_t child, int type, int *rid,
    u_long start, u_long end, u_long count, u_int flags);
int pcib_maxslots(device_t dev);
uint32_t pcib_read_config(device_t dev, int b, int s, int f, int reg, int width);
void pcib_write_config(device_t dev, int b, int s, int f, int reg, uint32_t val, int width);
int pcib_route_interrupt(device_t pcib, device_t dev, int pin);
int host_pcib_get_busno(uint32_t (*read)(int, int, int, int, int), int bus, int slot,
    int func, uint8_t *busnum);

} // namespace kernel

#pragma once
// The 16-bit card bus's compatibility interface: drivers written against
// it give three entries (match, probe, attach) and their device methods
// ask the bus to run them; the bus calls back into the driver.

#include "sys/device_if.h"

namespace kernel {

// Function types of a card function (the function-ID tuple).
enum : int { PCCARD_FUNCTION_SERIAL = 2, PCCARD_FUNCTION_NETWORK = 6 };
// Instance variables a card function's child reads from the bus.
enum : int { PCCARD_IVAR_FUNCTION = 9 };

// Bus side: called on the bus with the child; a bus that does not serve
// them passes the call to its own parent.
extern kobjop_desc card_compat_do_probe_desc;
extern kobjop_desc card_compat_do_attach_desc;
using card_compat_do_t = int(device_t bus, device_t dev);
static inline int CARD_COMPAT_DO_PROBE(device_t bus, device_t dev)
{ return device_call<card_compat_do_t>(bus, &card_compat_do_probe_desc, dev); }
static inline int CARD_COMPAT_DO_ATTACH(device_t bus, device_t dev)
{ return device_call<card_compat_do_t>(bus, &card_compat_do_attach_desc, dev); }

// Driver side: called on the child.
extern kobjop_desc card_compat_match_desc;
extern kobjop_desc card_compat_probe_desc;
extern kobjop_desc card_compat_attach_desc;
static inline int CARD_COMPAT_MATCH(device_t dev)
{ return device_call<device_probe_t>(dev, &card_compat_match_desc); }
static inline int CARD_COMPAT_PROBE(device_t dev)
{ return device_call<device_probe_t>(dev, &card_compat_probe_desc); }
static inline int CARD_COMPAT_ATTACH(device_t dev)
{ return device_call<device_attach_t>(dev, &card_compat_attach_desc); }

// What a card bus installs as its compatibility methods: the probe runs
// the driver's match; the attach runs its probe and, unless that gives a
// positive error, its attach.
int pccard_compat_do_probe(device_t bus, device_t dev);
int pccard_compat_do_attach(device_t bus, device_t dev);

// A driver's device probe and attach that go through its bus.
int pccard_compat_probe(device_t dev);
int pccard_compat_attach(device_t dev);

// The function type of a card function's child, or the bus's error.
int pccard_get_function(device_t dev, int *function);

} // namespace kernel

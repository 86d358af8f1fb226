#pragma once
// What the modem's files share beyond the device's interface: the driver
// record, the start-up steps of the transports, and the seams tests use.

#include "netpfe/if/if_pfe_ctx.h"

namespace kernel {

extern const if_pfe_driver if_pfe_modem_driver;
// Adds the device's transmit software interrupt ("umd tx softintr"):
// swi_add's error. Tests make it fail.
extern int (*modem_swi_add)(void **cookie);
// The USB modem glue's hooks into the USB serial layer.
void modem_usb_attach();

} // namespace kernel

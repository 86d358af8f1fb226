#pragma once
// What the modem's files share beyond the device's interface: the driver
// record, the start-up steps of the transports, and the seams tests use.

#include "netpfe/if/if_pfe_ctx.h"
#include "sys/conf.h"

namespace kernel {

extern const if_pfe_driver if_pfe_modem_driver;
// Adds the device's transmit software interrupt ("umd tx softintr"):
// swi_add's error. Tests make it fail.
extern int (*modem_swi_add)(void **cookie);
// The USB modem glue's hooks into the USB serial layer, the count of the
// serial ports it owns and the terminal switch's own open entry, saved
// while it owns any.
void modem_usb_attach();
extern uint8_t ucom_open_refcnt;
// The modem line discipline: a serial line set to it is the modem
// device's transport.
constexpr int MODEMDISC = 8;
// On a line in the modem discipline: the modem's carrier (an int, 0 or
// 1) as its carrier-detect line would report it, for ports whose
// modem-status lines cannot (root only). _IOW('M', 1, int).
constexpr u_long MODEM_IOC_SET_CARRIER = 0x80044d01;
void modem_tty_attach();
extern d_open_t *saved_ucom_open;

} // namespace kernel

#pragma once
// The DS2432 1-wire EEPROM on the I2C bus: its start-up registration,
// run with the other platform set-ups at the end of device configuration.

namespace kernel {

// No board this system knows carries a DS2432 on the I2C bus: the
// registration keeps its place in the start-up order and installs no
// reader, so the iic device's ID EEPROM commands stay with the DS2502
// reader (or answer 0 without effect).
void iic_ds2432_platform_init(void *);

} // namespace kernel

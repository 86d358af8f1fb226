#pragma once
// The DS2432 1-wire EEPROM on the SMBus: its start-up registration, run
// with the other platform set-ups at the end of device configuration.

namespace kernel {

// No board this system knows carries a DS2432 on the SMBus: the
// registration keeps its place in the start-up order and leaves the
// SMBus hooks as the board's descriptor set them.
void smb_ds2432_platform_init(void *);

} // namespace kernel

#pragma once
// A 16-bit card function's configuration registers (CCR) in attribute
// memory: the window that maps them, the function's enabling with its
// chosen configuration entry, the common I/O range of a multi-function
// card, attribute-memory access for drivers and the interrupt wrapper
// that honours a multi-function card's pending bit.

#include <cstdint>

#include "dev/pccard/pccardvar.h"

namespace kernel {

// The card bus. The socket is powered while enabled_count is above 0.
struct cdev;
struct pccard_cis_copy;

struct pccard_softc {
	device_t dev;
	pccard_card card;
	int enabled_count;
	csr_window_model *attr_model;	// attribute memory in host tests; null on the machine
	// The CIS device: its node, whether it is open, and the tuples copied
	// at open (null without a card).
	cdev *cisdev;
	bool cis_open;
	pccard_cis_copy *cis_copy;
};

enum : int { PFF_ENABLED = 0x1 };

// CCR offsets from the CCR base.
enum : uint32_t {
	PCCARD_CCR_OPTION = 0x00,
	PCCARD_CCR_STATUS = 0x02,
	PCCARD_CCR_PIN = 0x04,
	PCCARD_CCR_SOCKETCOPY = 0x06,
	PCCARD_CCR_IOBASE0 = 0x0a,
	PCCARD_CCR_IOBASE1 = 0x0c,
	PCCARD_CCR_IOBASE2 = 0x0e,
	PCCARD_CCR_IOBASE3 = 0x10,
	PCCARD_CCR_IOLIMIT = 0x12,
};
enum : uint8_t {
	PCCARD_CCR_OPTION_CFINDEX = 0x3f,
	PCCARD_CCR_OPTION_LEVIREQ = 0x40,
	PCCARD_CCR_OPTION_FUNC_ENABLE = 0x01,
	PCCARD_CCR_OPTION_ADDR_DECODE = 0x02,
	PCCARD_CCR_OPTION_IREQ_ENABLE = 0x04,
	PCCARD_CCR_STATUS_INTR = 0x02,
	PCCARD_CCR_STATUS_AUDIO = 0x08,
	PCCARD_CCR_STATUS_IOIS8 = 0x20,
};
constexpr unsigned long PCCARD_MEM_PAGE_SIZE = 1024;

// Whether the card has more than one function.
bool pccard_mfc(const pccard_softc *sc);

uint8_t pccard_ccr_read(pccard_function *pf, uint32_t ccr);
// Writes only a register the function's CCR mask names.
void pccard_ccr_write(pccard_function *pf, uint32_t ccr, uint8_t val);

// Maps the CCRs and configures the function with its chosen entry: 0; 12
// without a chosen entry; 1 when no window can be had.
[[nodiscard]] int pccard_function_enable(pccard_function *pf);
void pccard_function_disable(pccard_function *pf);

// Extends a multi-function card's function over [start, start + size)
// (nothing when size is 0) and writes its I/O base and limit.
void pccard_mfc_adjust_iobase(pccard_function *pf, unsigned long start, unsigned long size);

// A byte of the card's attribute memory at offset.
int pccard_attr_read(pccard_function *pf, uint32_t offset, uint8_t *val);
int pccard_attr_write(pccard_function *pf, uint32_t offset, uint8_t val);
// A driver's CCR access, named on the console; the write ignores the mask.
int pccard_ccr_read_logged(pccard_function *pf, uint32_t ccr, uint8_t *val);
int pccard_ccr_write_logged(pccard_function *pf, uint32_t ccr, uint8_t val);

// What the bus installs at its parent for a function's handler.
void pccard_intr(void *arg);

} // namespace kernel

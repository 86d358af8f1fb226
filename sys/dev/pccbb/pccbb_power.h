#pragma once
// A CardBus bridge's socket: its register block (event, mask, present
// state, force, control) and the power and reset sequences for the card
// in it, CardBus or 16-bit.

#include <cstdint>

#include "dev/exca/excavar.h"
#include "dev/pccbb/pccbb_chips.h"

namespace kernel {

// Socket registers.
enum : uint32_t {
	CBB_SOCKET_EVENT = 0x00,
	CBB_SOCKET_MASK = 0x04,
	CBB_SOCKET_STATE = 0x08,
	CBB_SOCKET_FORCE = 0x0c,
	CBB_SOCKET_CONTROL = 0x10,
};
enum : uint32_t {
	CBB_SOCKET_EVENT_CD = 0x06,
	CBB_SOCKET_EVENT_POWER = 0x08,
	CBB_STATE_CD = 0x06,
	CBB_STATE_16BIT_CARD = 0x10,
	CBB_STATE_CB_CARD = 0x20,
	CBB_STATE_NOT_A_CARD = 0x80,
	CBB_STATE_BAD_VCC_REQ = 0x200,
	CBB_STATE_5VCARD = 0x400,
	CBB_STATE_3VCARD = 0x800,
	CBB_STATE_XVCARD = 0x1000,
	CBB_STATE_YVCARD = 0x2000,
	CBB_STATE_5VSOCK = 0x10000000,
	CBB_STATE_3VSOCK = 0x20000000,
	CBB_STATE_XVSOCK = 0x40000000,
	CBB_STATE_YVSOCK = 0x80000000,
	CBB_FORCE_CV_TEST = 0x4000,
	CBB_SOCKET_CTRL_VCCMASK = 0x70,
	CBB_SOCKET_CTRL_VPPMASK = 0x07,
};
// Voltage codes of cbb_power.
enum : int { CARD_OFF = 0, CARD_VCC_YV = 1, CARD_VCC_XV = 2, CARD_VCC_3V = 3, CARD_VCC_5V = 5 };

// Bridge flags.
enum : uint32_t {
	CBB_CARD_OK = 0x08000000,
	CBB_16BIT_CARD = 0x20000000,
	CBB_KTHREAD_RUNNING = 0x40000000,
	CBB_KTHREAD_DONE = 0x80000000,
};

struct cbb_reslist;
struct cbb_intrhand;
struct resource;

// What the socket's sequences (power, resources handed to card functions,
// their interrupts) reach of a bridge. The bridge's lock serialises the
// calls.
struct cbb_socket {
	device_t dev;
	csr_window_model *bst;		// the socket registers (a model in host tests)
	uintptr_t bsh;
	exca_softc *exca;		// the socket's ExCA registers
	cbb_cfg_io *cfg;		// configuration space (bridge control)
	int chipset;			// CB_*
	uint32_t flags;			// CBB_*
	resource *irq_res;		// the bridge's own interrupt
	cbb_reslist *rl;		// resources handed to card functions, newest first
	cbb_intrhand *intrhand;		// card functions' handlers, in set-up order
	device_t cbdev;			// the CardBus child bus, or null
	int not_a_card;			// consecutive not-a-card readings
};

inline uint32_t
cbb_get(cbb_socket *sc, uint32_t reg)
{
	return csr_window_read(sc->bst, sc->bsh, false, reg, 4);
}

inline void
cbb_set(cbb_socket *sc, uint32_t reg, uint32_t v)
{
	csr_window_write(sc->bst, sc->bsh, false, reg, v, 4);
}

// Switches the socket to voltage code volts: 1 when done or nothing to
// change, 0 on failure (a code the socket has not, or a bad Vcc request).
int cbb_power(cbb_socket *sc, int volts);
// Powers the socket with the best voltage card and socket share: 0, or 6
// when they share none.
[[nodiscard]] int cbb_do_power(cbb_socket *sc);
void cbb_cardbus_reset(cbb_socket *sc);
// Power on (0, 19 without a card, or cbb_do_power's error) and off, by
// the card's kind.
[[nodiscard]] int cbb_power_enable_socket(cbb_socket *sc);
void cbb_power_disable_socket(cbb_socket *sc);

extern int cbb_debug;			// hw.cbb.debug
extern unsigned long cbb_start_mem;	// hw.cbb.start_memory
extern unsigned long cbb_start_16_io;	// hw.cbb.start_16_io
extern unsigned long cbb_start_32_io;	// hw.cbb.start_32_io

} // namespace kernel

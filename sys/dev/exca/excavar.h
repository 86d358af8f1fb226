#pragma once
// The ExCA register set of a 16-bit card socket: five memory windows and
// two I/O windows from host addresses onto the card, the card's reset
// and ready sequence, and the hand-over of insertion and removal to the
// socket's card bus. A CardBus bridge embeds one state per socket and
// reaches the registers in its memory window; a standalone controller
// reaches them through an index/data port pair.

#include <cstdint>

#include "dev/pccard/card_if.h"
#include "sys/bus.h"
#include "sys/csr_window.h"

namespace kernel {

struct resource;

constexpr int EXCA_MEM_WINS = 5;
constexpr int EXCA_IO_WINS = 2;

// I/O window widths.
enum : int { EXCA_IO_WIDTH_AUTO = 0, EXCA_IO_WIDTH_8 = 1, EXCA_IO_WIDTH_16 = 2 };

// Registers.
enum : int {
	EXCA_IDENT = 0x00,
	EXCA_IF_STATUS = 0x01,
	EXCA_PWRCTL = 0x02,
	EXCA_INTR = 0x03,
	EXCA_CSC = 0x04,
	EXCA_CSC_INTR = 0x05,
	EXCA_ADDRWIN_ENABLE = 0x06,
	EXCA_IOCTL = 0x07,
	EXCA_VENDOR_1F = 0x1f,
	EXCA_VENDOR_3A = 0x3a,
};
enum : uint8_t {
	EXCA_IF_STATUS_READY = 0x20,
	EXCA_PWRCTL_OE = 0x80,
	EXCA_INTR_RESET = 0x40,		// set: card out of reset
	EXCA_INTR_CARDTYPE_IO = 0x20,
	EXCA_INTR_ENABLE = 0x10,
	EXCA_ADDRWIN_ENABLE_MEMCS16 = 0x20,
};

// Flags of the state.
constexpr uint32_t EXCA_HAS_MEMREG_WIN = 0x2;	// upper-address registers 0x40-0x44

struct exca_mem_handle {
	uintptr_t memt, memh;	// the resource's bus tag and handle
	unsigned long addr;	// host address
	unsigned long size;
	unsigned long realsize;	// rounded up to 4 KiB, plus the card offset's sub-page part
	unsigned long cardaddr;	// 4 KiB aligned
	int kind;		// PCCARD_A_MEM_*
};

struct exca_io_handle {
	uintptr_t iot, ioh;
	unsigned long addr;
	unsigned long size;
	int flags;
	int width;		// EXCA_IO_WIDTH_*
};

// One socket. Owned by its controller's softc; the controller's lock
// serialises every call.
struct exca_softc {
	device_t dev;			// the controller
	int memalloc;			// bit w: memory window w in use
	exca_mem_handle mem[EXCA_MEM_WINS];
	int ioalloc;
	exca_io_handle io[EXCA_IO_WINS];
	csr_window_model *bst;		// register access (a model in host tests)
	uintptr_t bsh;
	uint32_t flags;			// EXCA_HAS_*
	uint32_t offset;		// this socket's registers
	int chipset;			// controller code; 0 in a CardBus bridge
	device_t pccarddev;		// the card bus, set by the controller
	uint8_t (*getb)(exca_softc *sc, int reg);
	void (*putb)(exca_softc *sc, int reg, uint8_t val);
};

void exca_init(exca_softc *sc, device_t dev, csr_window_model *bst, uintptr_t bsh,
    uint32_t offset);

// 0, or 1 when no window is free or the host address cannot be mapped.
[[nodiscard]] int exca_mem_map(exca_softc *sc, int kind, resource *res);
[[nodiscard]] int exca_io_map(exca_softc *sc, int width, resource *res);
// 0, or 2 when no window maps res.
[[nodiscard]] int exca_mem_set_flags(exca_softc *sc, resource *res, uint32_t flags);
[[nodiscard]] int exca_mem_set_offset(exca_softc *sc, resource *res, uint32_t cardaddr,
    uint32_t *deltap);
[[nodiscard]] int exca_mem_unmap_res(exca_softc *sc, resource *res);
[[nodiscard]] int exca_io_unmap_res(exca_softc *sc, resource *res);
// Maps res (when not active yet) and has the controller's parent bus
// activate it; a failure of either leaves the windows as they were.
[[nodiscard]] int exca_activate_resource(exca_softc *sc, device_t child, int type, int rid,
    resource *res);
[[nodiscard]] int exca_deactivate_resource(exca_softc *sc, device_t child, int type, int rid,
    resource *res);

// Resets the card, waits for it to be ready and programs the windows in
// use again.
void exca_reset(exca_softc *sc, device_t child);

void exca_insert(exca_softc *sc);
void exca_removal(exca_softc *sc);

// Finds the sockets of a standalone controller behind the index/data
// ports at bsh: 0 when at least one answers, else 6.
[[nodiscard]] int exca_probe_slots(device_t dev, exca_softc *exca, csr_window_model *bst,
    uintptr_t bsh);

} // namespace kernel

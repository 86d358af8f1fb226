#pragma once
// The 8255x driver's adapter record and the functions its files share.
//
// Locking: the adapter lock ("network driver", named after the device)
// serialises the interrupt handler, the tick, the watchdog, output,
// configuration and the diagnostics device of one adapter. The send-queue
// mutex is taken inside it, only to add or remove a packet. The receive
// path drops the adapter lock while a frame travels up.

#include "dev/em/if_em_ifd.h"
#include "dev/fxp/fxp_diag.h"
#include "dev/fxp/if_fxpreg.h"
#include "net/if_var.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/csr_window.h"
#include "sys/mutex.h"

namespace kernel {

struct cdev;
struct resource;

// Adapter flag word.
enum : uint32_t {
	FXP_FLAG_MWI_ENABLE = 0x1,
	FXP_FLAG_READ_ALIGN = 0x2,
	FXP_FLAG_WRITE_ALIGN = 0x4,
	FXP_FLAG_EXT_TXCB = 0x8,
	FXP_FLAG_SERIAL_MEDIA = 0x10,
	FXP_FLAG_LONG_PKT_EN = 0x20,
	FXP_FLAG_ALL_MCAST = 0x40,
	FXP_FLAG_EXT_RFA = 0x400,
	FXP_FLAG_SAVE_BAD = 0x800,
};

// Link supervision states of the tick.
enum : int {
	FXP_LINK_IDLE = 0,
	FXP_LINK_WAIT_FIRST = 1,
	FXP_LINK_CHECK = 2,
	FXP_LINK_STATS_START = 3,
	FXP_LINK_STATS_COLLECT = 4,
};

struct fxp_tx {
	fxp_tx *tx_next;
	fxp_cb_tx *tx_cb;
	mbuf *tx_mbuf;
	bus_dmamap_t tx_map;
};

struct fxp_rx {
	fxp_rx *rx_next;
	mbuf *rx_mbuf;
	bus_dmamap_t rx_map;
	uint32_t rx_addr;	// bus address of the frame area
};

struct fxp_dma_area {
	bus_dma_tag_t tag;
	bus_dmamap_t map;
	void *vaddr;
	uint32_t paddr;
};

struct fxp_softc {
	kernel::ifd ifd_model;	// first: the adapter is the interface device
	em_ifd ifd;		// the port-side fields the model record does not hold
	device_t dev;
	// Registers.
	resource *fxp_res;
	int fxp_restype;	// SYS_RES_MEMORY or SYS_RES_IOPORT
	int fxp_rid;
	uintptr_t csr_handle;	// mapped address, or the first port
	csr_window_model *csr_model;	// host tests: null on a controller
	resource *fxp_irq;
	void *ih;
	kernel::mtx sc_mtx;
	char mtx_name[16];
	// DMA.
	bus_dma_tag_t fxp_mtag;	// packet buffers
	bus_dmamap_t spare_map;
	fxp_dma_area stats_area, cbl_area, mcs_area;
	// Transmit ring.
	fxp_tx fxp_desc_tx[FXP_NTXCB];
	fxp_cb_tx *cbl_base;
	uint32_t cbl_addr;
	fxp_tx *tx_first, *tx_last;
	int tx_queued;
	fxp_tx mcs_tx;		// the multicast set-up command's descriptor
	// Receive ring.
	fxp_rx fxp_desc_rx[FXP_NRFABUFS];
	fxp_rx *rx_head, *rx_tail;
	// Statistics dump, multicast set-up.
	fxp_stats *stats;
	fxp_cb_mcs *mcsp;
	callout stat_ch;
	int rx_idle_secs;
	// Chip facts.
	int eeprom_size;	// address width in bits
	int revision;
	uint32_t flags;
	int rfa_size;		// frame area of the controller
	uint16_t tx_cmd;
	int maxtxseg;
	uint32_t rnr;		// receiver-not-ready events
	int suspended;
	int flowcontrol_off;
	// Link supervision.
	int link_state;
	int link_wait;
	uint64_t cfg_speed;
	uint8_t cfg_duplex;
	uint16_t cfg_media;
	// PHY.
	int phy_primary_addr;
	int phy_primary_device;
	// Diagnostics.
	int fxp_loopback;
	int fxp_promisc_diag;
	fxp_diag_state diag;
	cdev *fxp_cdev;
	// Multicast state.
	int need_mcsetup;
	int promisc_by_filter;
	int allmulti_by_filter;
	int multi_ia;
	// Counters the receive path keeps of what it dropped.
	uint32_t rx_bad_len, rx_bad_crc, rx_nobuf, rx_not_posted;
	// Test hook: fail this many receive-buffer allocations.
	int rx_alloc_fail_inject;
	int init_once;
	iftimer ifd_timer;	// the interface timer's watchdog countdown
	uint32_t prev_ipackets;
	bool in_model;
	fxp_softc *fxp_next;
};
static_assert(offsetof(fxp_softc, ifd_model) == 0);

inline fxp_softc *fxp_of(em_ifd *i) { return static_cast<fxp_softc *>(i->ifd_softc); }

// The module's state.
extern fxp_softc *fxp_adapter_list;	// newest first
extern int fxp_count;
extern int fxp_shutdown_free_mbufs_on_panic;
extern int fxp_tx_threshold;

// Register window.
uint8_t fxp_csr_read_1(fxp_softc *sc, uint32_t off);
uint16_t fxp_csr_read_2(fxp_softc *sc, uint32_t off);
uint32_t fxp_csr_read_4(fxp_softc *sc, uint32_t off);
void fxp_csr_write_1(fxp_softc *sc, uint32_t off, uint8_t v);
void fxp_csr_write_2(fxp_softc *sc, uint32_t off, uint16_t v);
void fxp_csr_write_4(fxp_softc *sc, uint32_t off, uint32_t v);

// Access layer.
void fxp_scb_wait(fxp_softc *sc);
void fxp_scb_cmd(fxp_softc *sc, uint8_t cmd);
void fxp_dma_wait(fxp_softc *sc, volatile uint16_t *status, bus_dma_tag_t tag,
    bus_dmamap_t map);
void fxp_selective_reset(fxp_softc *sc);
void fxp_eeprom_shiftin(fxp_softc *sc, uint32_t data, int length);
uint16_t fxp_eeprom_getword(fxp_softc *sc, int offset, int autosize);
void fxp_eeprom_putword(fxp_softc *sc, int offset, uint16_t data);
void fxp_eraseop_eeprom(fxp_softc *sc, uint32_t operand);
void fxp_autosize_eeprom(fxp_softc *sc);
void fxp_read_eeprom(fxp_softc *sc, uint16_t *data, int offset, int words);
void fxp_write_eeprom(fxp_softc *sc, const uint16_t *data, int offset, int words);
int fxp_miibus_readreg(fxp_softc *sc, int phy, int reg);
void fxp_miibus_writereg(fxp_softc *sc, int phy, int reg, int value);
int fxp_phy_read(fxp_softc *sc, int reg);
void fxp_phy_write(fxp_softc *sc, int reg, int value);

// Identification: the description of a device, or null.
const char *fxp_ident(uint16_t vendor, uint16_t device, int revision);
// The chip facts that follow from the revision, the device and the PCI
// command state.
void fxp_chip_facts(fxp_softc *sc, uint16_t device, bool mwi, int cachelnsz);
// The fixed DMA areas, the ring maps and the receive buffers; undone by
// fxp_release_dma.
[[nodiscard]] int fxp_alloc_dma(fxp_softc *sc);
void fxp_release_dma(fxp_softc *sc);
// Whether EEPROM word 10 sets dynamic standby; dynamic standby off in
// that word, with a new checksum.
bool fxp_dynamic_standby(uint16_t word10);
void fxp_disable_dynamic_standby(fxp_softc *sc, uint16_t word10);

// Initialisation and the data path.
void fxp_build_config(const fxp_softc *sc, uint8_t *bytes);
void fxp_init(fxp_softc *sc);
void fxp_init_body(fxp_softc *sc);
void fxp_start(em_ifd *ifdp);
void fxp_start_body(em_ifd *ifdp);
int fxp_encap(fxp_softc *sc, mbuf *m);
void fxp_txeof(fxp_softc *sc);
void fxp_intr(void *arg);
void fxp_intr_body(fxp_softc *sc, uint8_t statack, int count);
[[nodiscard]] int fxp_add_rfabuf(fxp_softc *sc, fxp_rx *rxp, mbuf *old);
void fxp_stop(fxp_softc *sc);
void fxp_stop_nofree(fxp_softc *sc);
void fxp_watchdog(kernel::ifd *d);
// The receive pass of the interrupt path: completed frame areas from the
// ring's head up to the first the controller has not filled. A buffer
// shortage clears *restart (the receiver waits for the next round).
void fxp_rx_ring(fxp_softc *sc, bool *restart);
// The ring's frame areas, for the receive path and its tests.
fxp_rfa *fxp_rfa_of(mbuf *m);

// Multicast filter and link supervision.
void fxp_addr_filter(fxp_softc *sc, int capacity);
void fxp_mc_setup(fxp_softc *sc);
int fxp_mfilter(em_ifd *ifdp);
void fxp_mfilter_locked(fxp_softc *sc);
void fxp_tick(void *arg);
void fxp_phylog(fxp_softc *sc, uint32_t mask);

// Router-port hooks.
void fxp_setup_interface(fxp_softc *sc, int unit);
void fxp_late_attach(fxp_softc *sc, int unit);
int fxp_devoutput(em_ifd *ifdp, mbuf *m);
struct ifd_config_req;
[[nodiscard]] int fxp_ifdconfig(fxp_softc *sc, int op, const ifd_config_req *rq);
void fxp_ifd_change(fxp_softc *sc, uint32_t mask);
void fxp_bpf_tap(fxp_softc *sc, mbuf *m, int direction);
void fxp_input(fxp_softc *sc, mbuf *m);
bool fxp_diag_active(fxp_softc *sc);

// Diagnostics.
extern const fxp_diag_callbacks fxp_diag_cbs;
int is_fxp_mode(void *adapter, int kind);
void set_fxp_mode(void *adapter, int kind, int on);
void fxp_diag_attach(fxp_softc *sc, int unit);
void fxp_diag_detach(fxp_softc *sc);
struct thread;
int fxp_ioctl(cdev *dev, u_long cmd, caddr_t data, int flags, thread *td);

} // namespace kernel

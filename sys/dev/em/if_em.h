#pragma once
// The em driver's adapter record and the functions its files share.
//
// Locking: the adapter mutex ("network driver", named by the device)
// serialises the interrupt handler, timers, watchdog, output,
// configuration hooks and sysctl writes of one adapter. The send-queue
// mutex is taken inside it and never around it. The receive path drops
// the adapter mutex while a frame travels up.

#include "dev/em/if_em_hw.h"
#include "dev/em/if_em_ifd.h"
#include "dev/fxp/fxp_diag.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/eventhandler.h"
#include "sys/mutex.h"
#include "sys/taskqueue.h"

namespace kernel {

struct sysctl_oid;
struct sysctl_req;

constexpr int EM_DEFAULT_TXD = 256;
constexpr int EM_DEFAULT_RXD = 256;
constexpr int EM_MAX_TXD_82543 = 256;
constexpr int EM_MAX_TXD = 4096;
constexpr int EM_MIN_TXD = 80;
constexpr int EM_MAX_RXD_82543 = 256;
constexpr int EM_MAX_RXD = 4096;
constexpr int EM_MIN_RXD = 80;
constexpr int EM_DBA_ALIGN = 128;
constexpr int EM_TX_TIMEOUT = 5;
constexpr int EM_MAX_SCATTER = 64;
constexpr int EM_TX_CLEANUP_THRESHOLD_DIV = 8;
constexpr int EM_FIFO_HDR = 0x10;
constexpr int EM_82547_PKT_THRESH = 0x3e0;
constexpr uint32_t EM_TXD_CMD = 0x0a000000;	// insert FCS, report status
constexpr uint32_t E1000_TXD_CMD_EOP = 0x01000000;
constexpr uint32_t E1000_TXD_CMD_VLE = 0x40000000;
constexpr uint32_t E1000_TXD_CMD_IDE = 0x80000000;
constexpr uint8_t E1000_TXD_STAT_DD = 0x01;
constexpr uint8_t E1000_RXD_STAT_DD = 0x01;
constexpr uint8_t E1000_RXD_STAT_EOP = 0x02;
constexpr uint8_t E1000_RXD_STAT_VP = 0x08;
constexpr uint8_t E1000_RXD_ERR_FRAME_ERR_MASK = 0x97;
constexpr uint8_t E1000_RXD_ERR_CE = 0x01;
constexpr int ETHER_CRC_LEN = 4;

struct em_tx_desc {
	uint64_t buffer_addr;
	uint32_t lower;		// length, checksum offset, command (top byte)
	uint32_t upper;		// status, checksum start, special
};
static_assert(sizeof(em_tx_desc) == 16);

struct em_rx_desc {
	uint64_t buffer_addr;
	uint16_t length;
	uint16_t csum;
	uint8_t status;
	uint8_t errors;
	uint16_t special;
};
static_assert(sizeof(em_rx_desc) == 16);
static_assert(offsetof(em_rx_desc, length) == 8);
static_assert(offsetof(em_rx_desc, status) == 12);
static_assert(offsetof(em_rx_desc, errors) == 13);

struct em_dma_alloc {
	bus_addr_t dma_paddr;
	caddr_t dma_vaddr;
	bus_dma_tag_t dma_tag;
	bus_dmamap_t dma_map;
	bus_dma_segment_t dma_seg;
	bus_size_t dma_size;
	int dma_nseg;
};

struct em_buffer {
	mbuf *m_head;
	bus_dmamap_t map;
};

struct adapter;

struct em_int_delay_info {
	kernel::adapter *adapter;
	int offset;
	int value;	// microseconds
};

struct em_hw_stats {
	uint64_t crcerrs, algnerrc, symerrs, rxerrc, mpc, scc, ecol, mcc, latecol, colc, dc,
	    tncrs, sec, cexterr, rlec, xonrxc, xontxc, xoffrxc, xofftxc, fcruc, prc64, prc127,
	    prc255, prc511, prc1023, prc1522, gprc, bprc, mprc, gptc, gorcl, gorch, gotcl,
	    gotch, rnbc, ruc, rfc, roc, rjc, mgprc, mgpdc, mgptc, torl, torh, totl, toth,
	    tpr, tpt, ptc64, ptc127, ptc255, ptc511, ptc1023, ptc1522, mptc, bptc, tsctc,
	    tsctfc;
};

struct em_iftimer {
	em_iftimer *next;
	void (*func)(em_ifd *ifdp);
	uint16_t ifd_index;
	uint16_t countdown;	// seconds
};

struct adapter {
	kernel::ifd ifd_model;	// first: the adapter is the interface device
	em_ifd ifd;		// the port-side fields the model record does not hold
	adapter *next;
	adapter *prev;
	em_hw hw;
	em_osdep osdep;
	device_t dev;
	void *diag_dev;
	resource *res_memory;
	resource *res_ioport;
	resource *res_interrupt;
	void *int_handler_tag;
	int io_rid;
	uint8_t unit;
	kernel::mtx mtx;
	char mtx_name[16];
	int em_insert_vlan_header;
	uint32_t part_num;
	uint8_t link_active;
	uint16_t link_speed;
	uint16_t link_duplex;
	uint32_t smartspeed;
	em_int_delay_info tx_int_delay;
	em_int_delay_info tx_abs_int_delay;
	em_int_delay_info rx_int_delay;
	em_int_delay_info rx_abs_int_delay;
	em_dma_alloc txdma;
	em_tx_desc *tx_desc_base;
	uint32_t next_avail_tx_desc;
	uint32_t oldest_used_tx_desc;
	volatile uint16_t num_tx_desc_avail;
	uint16_t num_tx_desc;
	uint32_t txd_cmd;
	em_buffer *tx_buffer_area;
	bus_dma_tag_t txtag;
	uint16_t tx_maps_made;	// maps of tx_buffer_area made, from index 0
	em_dma_alloc rxdma;
	em_rx_desc *rx_desc_base;
	uint32_t next_rx_desc_to_check;
	uint16_t num_rx_desc;
	uint32_t rx_buffer_len;
	em_buffer *rx_buffer_area;
	bus_dma_tag_t rxtag;
	uint16_t rx_maps_made;	// maps of rx_buffer_area made, from index 0
	mbuf *fmp;
	mbuf *lmp;
	uint32_t dropped_pkts;
	uint32_t mbuf_cluster_failed;
	uint32_t no_tx_desc_avail1;
	uint32_t no_tx_desc_avail2;
	uint32_t no_tx_dma_setup;
	uint32_t watchdog_events;
	uint32_t rx_overruns;
	uint32_t tx_fifo_size;
	uint32_t tx_fifo_head;
	uint64_t tx_fifo_reset_cnt;
	uint64_t tx_fifo_wrk_cnt;
	uint32_t tx_head_addr;
	bool pcix_82544;
	bool in_detach;
	em_hw_stats stats;
	em_iftimer iftimer;
	uint32_t diag_mode;
	fxp_diag_state diag;	// the diagnostics device's block
	uint8_t hw_init_done;
	uint8_t late_attached;
	bool in_model;		// attached to the interface model
	callout timer;
	callout tx_fifo_timer;
	callout tnp_timer;
	eventhandler_tag shutdown_tag;	// the late attach's shutdown handler
	// Test hook: fail this many receive-buffer allocations.
	int rx_alloc_fail_inject;
	// Receive work is bounded per pass: past rx_process_limit frames the
	// receive interrupts stay masked and rx_task, on rx_tq, takes the
	// rest once what those frames queued has run. rx_deferred is set
	// while the task holds the ring (under the adapter mutex).
	int rx_process_limit;	// frames a pass; -1 no bound
	bool rx_deferred;
	task rx_task;
	taskqueue *rx_tq;
};

enum : uint32_t { EM_DIAG_LOOPBACK = 0x1 };

extern adapter *em_adapter_list;
extern int em_display_debug_stats;
extern int em_in_diags;
extern int em_txd, em_rxd;
extern int em_tx_int_delay_dflt, em_rx_int_delay_dflt, em_tx_abs_int_delay_dflt,
    em_rx_abs_int_delay_dflt;

static inline adapter *em_adapter_of(em_ifd *i) { return static_cast<adapter *>(i->ifd_softc); }

// Core.
// The string index of the identification table's entry for a PCI
// function, or -1 when the driver does not serve it.
int em_probe_ids(uint16_t vendor, uint16_t device, uint16_t subvendor, uint16_t subdevice);
void em_init(adapter *a);
void em_init_locked(adapter *a);
void em_stop(adapter *a);
void em_intr(void *arg);
void em_local_timer(void *arg);
void em_watchdog(em_ifd *ifdp);
void em_print_link_status(adapter *a);
int em_hardware_init(adapter *a);
void em_enable_intr(adapter *a);
void em_disable_intr(adapter *a);
void em_enable_vlans(adapter *a);
bool em_is_valid_ether_addr(const uint8_t *addr);
int em_dma_malloc(adapter *a, bus_size_t size, em_dma_alloc *dma, int mapflags);
void em_dma_free(adapter *a, em_dma_alloc *dma);
void em_smartspeed(adapter *a);
int em_shutdown(device_t dev);

// Buffer rings: makes a map for every buffer of area, counting them in
// *made; gives back each buffer's mbuf (synced with sync_op), destroys the
// maps made (a tag without bouncing makes null maps, which it counts too)
// and then the tag, and frees area. Either may be called after a set-up
// that stopped part way.
int em_create_buffer_maps(bus_dma_tag_t tag, em_buffer *area, int count, uint16_t *made);
void em_free_buffers(bus_dma_tag_t *tagp, em_buffer **areap, int count, uint16_t *made,
    int sync_op);

// Transmit.
int em_setup_transmit_structures(adapter *a);
void em_initialize_transmit_unit(adapter *a);
void em_free_transmit_structures(adapter *a);
void em_start_locked(em_ifd *ifdp);
int em_encap(adapter *a, mbuf **m_headp);
void em_clean_transmit_interrupts(adapter *a);
struct em_desc_piece {
	uint64_t address;
	uint32_t length;
};
int em_fill_descriptors(uint64_t address, uint32_t length, em_desc_piece *desc_array);
void em_82547_move_tail(void *arg);
void em_82547_move_tail_locked(adapter *a);

// Receive.
int em_setup_receive_structures(adapter *a);
void em_initialize_receive_unit(adapter *a);
void em_free_receive_structures(adapter *a);
int em_get_buf(int i, adapter *a, mbuf *nmp);
// Takes up to count frames (-1: all) off the ring: true when it stopped
// at the count with another frame done and waiting.
bool em_process_receive_interrupts(adapter *a, int count);
extern int em_rx_process_limit;
// How the receive task gives way between batches; tests install their own.
extern void (*em_rx_yield)();
// The bounded receive pass of the interrupt handler, and what defers the
// rest to the receive task.
void em_rx_limit_attach(adapter *a);
void em_rx_limit_detach(adapter *a);
void em_rx_intr(adapter *a);
void em_rx_task(void *context, int pending);

// Statistics.
void em_update_stats_counters(adapter *a);
void em_print_hw_stats(adapter *a);
void em_print_debug_info(adapter *a);
void em_tbi_adjust_stats(em_hw *hw, em_hw_stats *stats, uint32_t frame_len,
    const uint8_t *mac_addr);
void em_add_stats_sysctls(adapter *a);
// The "stats" and "debug_info" sysctls of a port: each reads as -1, and
// writing 1 prints the hardware statistics or the driver's state.
int em_sysctl_stats(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
int em_sysctl_debug_info(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

// Router-port hooks.
void em_setup_interface(device_t dev, adapter *a);
void em_late_attach(adapter *a, int unit);
int em_devoutput(em_ifd *ifdp, mbuf *m);
int em_stat(em_ifd *ifdp, int kind);
int em_mfilter(em_ifd *ifdp);
void em_set_promisc(adapter *a);
void em_disable_promisc(adapter *a);
void em_tnp_neighbor_delete(void *arg);
void em_ifd_change(adapter *a, uint32_t mask);
// The interface slow timer's list of port watchdogs.
void em_iftimer_remove(em_iftimer *t);
bool em_iftimer_registered(const em_iftimer *t);
// The configuration method, and the model's entry to it.
struct ifd_config_req;
[[nodiscard]] int em_ifdconfig(adapter *a, int op, const ifd_config_req *rq);
int em_model_ifdconfig(kernel::ifd *d, int op, const void *msg);
bool em_diag_active(const adapter *a);

// Diagnostics: the modes the shared engine switches, and the device.
struct cdev;
struct thread;
extern const fxp_diag_callbacks em_diag_callbacks;
int is_em_mode(void *adapter, int mode);
void set_em_mode(void *adapter, int mode, int on);
void em_set_loopback(adapter *a);
void em_disable_loopback(adapter *a);
int em_ioctl(cdev *dev, u_long cmd, caddr_t data, int flags, thread *td);
// Makes the port's diagnostics node "em" + unit (owner 0, group 0, 0640).
void em_diag_attach(adapter *a, int unit);
void em_diag_detach(adapter *a);
// Programs every group entry of the device's 802 filter into the
// controller's multicast table (a shorter prefix: all multicast). A reset
// clears the table; the filter keeps what the layers above joined.
struct i802_filter;
void em_program_groups(em_hw *hw, const i802_filter *f);
// Joins the port to the interface model as an Ethernet device.
void em_join_interface_model(adapter *a);
void em_leave_interface_model(adapter *a);

} // namespace kernel

#pragma once
// The Yukon-2 adapter context of the list-element data path: one receive
// and one transmit ring per port, a status ring shared by both, and the
// bookkeeping records of the buffers the controller owns.
//
// Locking: the interrupt routine walks the status ring and posts buffers
// without a lock; clearing, reset and recovery run with the rings quiet
// (the caller holds the port's ring locks).

#include "dev/yukon/if_ykreg.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/csr_window.h"
#include "sys/mutex.h"

namespace kernel {

struct mbuf;
struct yk_port;

// What one posted frame or receive buffer holds.
struct yk_rec {
	yk_rec *next;
	int nbufs;
	mbuf *m;
	int le_end;		// ring index after the frame's last element
	bus_dmamap_t map;
	int nsegs;
	bus_dma_segment_t segs[YK_MAX_SEGS];
	uint16_t cs_start, cs_write;
	bool cs_wanted;
};

struct yk_queue {
	yk_rec *head = nullptr, *tail = nullptr;
	void push(yk_rec *r);
	void push_front(yk_rec *r);
	yk_rec *pop();
	bool empty() const { return head == nullptr; }
};

struct yk_ring {
	yk_le *le;
	bus_dmamap_t le_map;
	bus_addr_t paddr;
	int size;		// elements
	int get, put;
	uint32_t last_high;
	uint32_t block;		// register block of the queue
	bool active;
	yk_rec *recs;
	yk_queue free, working, waiting;
	int inflight;
	int done;		// last transmit done index seen
	uint16_t last_cs_start, last_cs_write;
};

struct yk_port_counts {
	uint64_t rx_events, tx_events, ipackets, ibytes, opackets;
	uint32_t ierrors, oerrors, rx_nobuf, tx_nobuf, rlmt, stp;
};

// A link-management frame's buffer, lent to the kit's redundancy module.
struct yk_rlmt_buf {
	yk_rlmt_buf *next;
	uint8_t *data;
	int len, cap;
	uint16_t port;
	mbuf *m;
};
constexpr int YK_RLMT_BUFS = 64;

// A queued event of the kit: class 1 the driver's, class 2 the
// link-management module's; the parameter is two 32-bit words, or a
// link-management buffer.
struct yk_event {
	int cls, event;
	uint32_t p0, p1;
	yk_rlmt_buf *buf;
};
constexpr int YK_EVENTS = 32;

// The receive-FIFO watchdog's note of one port.
struct yk_fifo_note {
	uint64_t time;		// ticks
	uint32_t c70, c78;
	uint8_t b1, b2;
};

// The kit's media codes of a port, from its configured media.
struct yk_media_codes {
	uint8_t duplex1, duplex2, speed, extra1, extra2;
};

struct yk_context;
using yk_xmit_fn = int (*)(yk_context *c, int port, mbuf *packets);
using yk_refill_fn = void (*)(yk_context *c, int port);

struct yk_context {
	csr_window_model *csr_model;	// host tests: null on a controller
	uintptr_t csr_handle;
	uint8_t chip_id;
	uint32_t int_mod_rate;		// interrupts a second; 0 no moderation
	bus_dma_tag_t le_tag, pkt_tag;
	int nports;
	bool dual;
	int active;
	bool operational[2];
	bool csum_offload;
	uint8_t rx_ctrl;
	uint16_t rx_csum_start[2];
	yk_ring rx[2], tx[2];
	yk_st *status;
	bus_dmamap_t status_map;
	bus_addr_t status_paddr;
	int status_idx;
	// Receive checksums kept from the last 0x64 element, per port.
	uint16_t rx_csum[2][2];
	bool received[2];
	// Status-order history.
	uint8_t hist[3];
	int hist_idx, hist_n;
	int recover_reason, recover_request;
	bool sync_armed;
	int every_other;
	uint32_t len_errors, rx_nobuf, tx_nobuf, recoveries;
	yk_port_counts port[2];
	yk_xmit_fn xmit[2];
	yk_refill_fn refill[2];
	uint8_t rlmt_addr[2][6];	// the link-management unicast address of each port
	uint8_t rlmt_mode[2];
	uint8_t chip_family;
	uint8_t link_speed[2];		// the kit's speed code of each port's link
	uint8_t duplex_status[2];	// the kit's duplex status of each port's link
	yk_port *ports[2];		// in single-network mode both name the one port
	// Serialises posting on a port's transmit ring with reclaiming from it.
	mtx tx_lock[2];
	bool locks_made;
	uint64_t if_speed[2];		// bits a second
	yk_fifo_note fifo[2];
	// The kit's event queue; events queued while it is full are dropped
	// and counted.
	yk_event events[YK_EVENTS];
	int ev_head, ev_n;
	uint32_t ev_dropped;
	// The link-management module's events (class 2); null drops them. A
	// buffer handed with an event is the module's to free.
	void (*rlmt_event)(yk_context *c, int event, uint32_t p0, uint32_t p1,
	    yk_rlmt_buf *buf);
	yk_rlmt_buf rlmt_pool[YK_RLMT_BUFS];
	yk_rlmt_buf *rlmt_free;
	// The port glue: a port's link in dual-network mode, for its
	// interface; the output of ports that stalled on a full ring, run
	// from the interrupt.
	void (*link_change)(yk_context *c, int port, bool up);
	void (*restart_output)(yk_context *c);
	// Where accepted frames go.
	void (*input)(yk_context *c, int port, mbuf *m);
	void *input_arg;
	// The kit's address module: each port's physical and logical
	// addresses, the multicast hash being built and the promiscuous mode
	// bits it applies.
	uint8_t phys_addr[2][6], logical_addr[2][6];
	uint64_t mc_hash[2];
	uint8_t promisc_mode[2];
	// The glue's multicast table of each port (6 bytes an address) and
	// whether it switched the port promiscuous.
	uint8_t *mc_table[2];
	int mc_count[2];
	bool promisc_on[2];
	bool port_swap;		// single-network mode runs on the other MAC
	// The controller lock: configuration, port set-up and detach.
	mtx lock;
	// The chip table's start and stop (0 on success), the kit's init
	// level (2 while the chip runs) and its five configuration words of
	// each port.
	int (*start)(yk_context *c);
	void (*stop)(yk_context *c);
	int init_level;
	uint8_t port_cfg[2][5];
	yk_media_codes media[2];	// the kit's media codes of each port
	// The once-a-second statistics poll, under the controller lock.
	callout stat_ch;
	bool stat_running;
	int rx_alloc_fail_inject;	// test hook: fail this many buffer allocations
};

// Register window.
uint32_t yk_read_4(yk_context *c, uint32_t off);
uint16_t yk_read_2(yk_context *c, uint32_t off);
uint8_t yk_read_1(yk_context *c, uint32_t off);
void yk_write_4(yk_context *c, uint32_t off, uint32_t v);
void yk_write_2(yk_context *c, uint32_t off, uint16_t v);
void yk_write_1(yk_context *c, uint32_t off, uint8_t v);

// Ring memory and loading.
[[nodiscard]] int BoardInitMem(yk_context *c);
void BoardFreeMem(yk_context *c);
int yk_ring_free(const yk_ring *r);
void LoadPortLeTable(yk_context *c, yk_ring *r);
void PortInitBmu(yk_context *c, int port);
void PortStopBmu(yk_context *c, int port);
void PortStopAllBmus(yk_context *c);
void PortStartStatus(yk_context *c);
void PortStopStatus(yk_context *c);

// Receive posting.
void FillRxLeTable(yk_context *c, int port);
void CsumRxLeTable(yk_context *c, int port);

// Transmit.
int XmitFrame(yk_context *c, int port, mbuf *packets);
int NoXmitFrame(yk_context *c, int port, mbuf *packets);
void DoTxComplete(yk_context *c, const yk_st *e);

// Status ring and receive.
void Yk2IntServiceRoutine(yk_context *c);
void ProcessStatusList(yk_context *c);
int CheckListElement(yk_context *c, uint8_t kind, yk_st *e);
int DoReceive(yk_context *c, const yk_st *e);
int SyncCheck(yk_context *c, mbuf *m, int port);
void ReceiveFrame(yk_context *c, mbuf *m, bool broadcast, bool multicast, int port);
uint16_t SkCsCalculateChecksum(const uint8_t *p, int len);

// Clearing and recovery.
// A ring's working queue: its records' buffers freed and the records
// returned to the pool, or, with keep, moved behind the waiting queue for
// re-posting. The waiting queue: its buffers freed, the records returned.
void ClearWorkingQueue(yk_context *c, yk_ring *r, bool keep);
void ClearWaitingQueue(yk_context *c, yk_ring *r);
void ClearPortRxLeTable(yk_context *c, int port, bool keep);
void ClearPortTxLeTable(yk_context *c, int port);
void SkGeClear(yk_context *c);
void SkGePortRecover(yk_context *c);

// Kit events and the driver's handling of its own.
enum : int {
	YK_EV_PORT_RESET = 1,
	YK_EV_LINK_UP = 2,
	YK_EV_LINK_DOWN = 3,
	YK_EV_SWITCH_HARD = 4,
	YK_EV_SWITCH_SOFT = 5,
	YK_EV_RLMT_SEND = 6,
	YK_EV_MASK_ALL = 7,
	YK_EV_STOP_PORT = 8,
	YK_EV_SWITCH_INTERN = 9,
	YK_EV_RECOVER = 100,
	// The link-management module's (class 2).
	YK_RLMT_PORT_START = 2001,
	YK_RLMT_PORT_STOP = 2002,
	YK_RLMT_RECEIVED = 2003,
	YK_RLMT_PREFERRED = 2006,
	YK_RLMT_MODE = 2007,
};
void SkEventQueue(yk_context *c, int cls, int event, uint32_t p0, uint32_t p1,
    yk_rlmt_buf *buf = nullptr);
void SkEventDispatcher(yk_context *c);
void SkGeDrvEvent(yk_context *c, int event, uint32_t p0, uint32_t p1);

// Link-management frame buffers: a pool of records, each lending a
// frame's mbuf to the kit. None left: the message and null.
void SkInitRlmtMbufPool(yk_context *c);
yk_rlmt_buf *SkDrvAllocRlmtMbuf(yk_context *c, int length);
yk_rlmt_buf *SkDrvGetRlmtMbuf(yk_context *c, mbuf *m);
void SkDrvFreeRlmtMbuf(yk_context *c, yk_rlmt_buf *list);

// The receive-FIFO watchdog: a note of each port that received, taken
// on every interrupt, and its check on the special interrupts; times in
// ticks.
void PrepareReceiveFifo(yk_context *c, uint64_t now);
void CheckReceiveFifo(yk_context *c, uint64_t now);
void RequestRecover(yk_context *c, int request);
uint64_t SkOsGetTime();

// Controller-wide settings.
bool yk_is_yukon2(uint8_t chip_id);
void SetOrClearIntMod(yk_context *c);
// Operation 2 lets the port (both in single-network mode) transmit; any
// other stops it.
void SkGeOperation(yk_context *c, int operation, int port);
// Detach: the interrupt masks a stopping controller is left with.
void yk_detach_masks(yk_context *c);

// The kit's address module. Kinds of an override: the logical address
// (0), the physical one (1). Promiscuous mode bits: 1 every frame, 2
// every multicast frame, 0 neither. All return 0, or EINVAL for a port
// the controller lacks, a kind not listed or an address not of a group.
enum : int { YK_ADDR_LOGICAL = 0, YK_ADDR_PHYSICAL = 1 };
enum : uint8_t { YK_PROMISC_ALL = 1, YK_PROMISC_MULTI = 2 };
// Level 0 forgets every address; level 1 reads the controller's
// permanent addresses into both addresses of each port.
void SkAddrInit(yk_context *c, int level);
int SkAddrOverride(yk_context *c, int port, const uint8_t *addr, int kind);
// A port switch in single-network mode: the two ports' logical
// addresses exchanged in the kit and in the MACs. EINVAL for a port the
// controller lacks or one port twice, nothing changed.
int SkAddrSwap(yk_context *c, int from, int to);
int SkAddrMcClear(yk_context *c, int port);
int SkAddrMcAdd(yk_context *c, int port, const uint8_t *addr, int flags);
// Loads the port's multicast hash into its MAC.
int SkAddrMcUpdate(yk_context *c, int port);
int SkAddrPromiscuousChange(yk_context *c, int port, uint8_t mode);
// The hash bit of a group address: the low six bits of the Ethernet
// CRC-32 taken most significant bit first.
int yk_mc_hash_bit(const uint8_t *addr);
// A MAC counter of the port, and clearing them all.
uint32_t SkGmMacStatistic(yk_context *c, int port, uint32_t counter);
void SkGmResetCounter(yk_context *c, int port);
enum : uint32_t {
	YK_CNT_COLLISIONS = 0x230,
	YK_CNT_TX_ERRORS = 0x258,
	YK_CNT_RX_FCS = 0x120,
	YK_CNT_RX_SHORT = 0x198,
	YK_CNT_RX_LONG = 0x1B0,
};

// Identification, media and the management-port switch.
const char *yk_ident(uint16_t vendor, uint16_t device, uint16_t subvendor,
    uint16_t subdevice);
// The probe's answer for a controller at a PCI location: -10 or ENXIO.
int yk_probe_at(uint16_t vendor, uint16_t device, uint16_t subvendor, uint16_t subdevice,
    int bus, int slot, const char **desc);
uint64_t SkSetMacIfSpeed(int speed_code, int chip_family);
void PacMediaUpdate(yk_media_codes *k, uint64_t speed, uint8_t duplex, uint16_t media);
// Whether "enable_management_port" holds exactly the integer 1.
bool yk_mgmt_env_enabled(const char *value);

} // namespace kernel

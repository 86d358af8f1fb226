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
struct mbpool;
struct resource;
struct yk_port;
struct device;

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

// The adapter's state word.
enum : uint32_t {
	YK_STATE_MEM = 0x1,		// memory initialised
	YK_STATE_STARTED = 0x2,
	YK_STATE_INTR = 0x8,		// interrupt attached
	YK_STATE_RUNNING = 0x40,
};

struct yk_context {
	csr_window_model *csr_model;	// host tests: null on a controller
	uintptr_t csr_handle;
	uint8_t chip_id;
	uint32_t int_mod_rate;		// interrupts a second; 0 no moderation
	bus_dma_tag_t parent_tag, le_tag, pkt_tag, jumbo_tag;
	mbpool *jumbo;			// "fxp jumbo buffers"
	uint32_t state;			// YK_STATE_*
	bool detaching;
	// The interrupt line of a controller on a bus (null in host tests,
	// which run the interrupt routine themselves) and its cookie.
	device *dev;
	resource *irq;
	void *intr_cookie;
	// Set by SetChipSpecific: the receive status bits a good frame shows,
	// the largest frame and the receive buffer size.
	uint32_t rx_stat_mask;
	int max_frame, rx_buf_size;
	uint32_t status_timer;		// the kit's status-timer setting
	// The chip function table (SkGeYukon2); none for chips without a data
	// path here. start and stop are below with the init level.
	bool chip_table;
	int (*init_mem)(yk_context *c);
	void (*free_mem)(yk_context *c);
	int (*drv_init)(yk_context *c);
	void (*drv_uninit)(yk_context *c);
	void (*port_recover)(yk_context *c);
	mbuf *(*spec_tx)(mbuf *m);
	void (*drv_event)(yk_context *c, int event, uint32_t p0, uint32_t p1);
	void (*cs_set_rx)(yk_context *c, int mode, int port);
	void (*clear)(yk_context *c);
	int (*tx_level)(yk_context *c, bool reset);
	// The kit's chip state: the modules' init levels, each port's link as
	// the kit last saw it, whether it checks receive checksums, the
	// frame-size class, the queue the adapter RAM serves and an override
	// of port 0's logical address.
	int module_level[5];
	bool link_up[2];
	bool rx_csum_check[2];
	uint8_t frame_class[2];
	int ram_active;
	bool ram_dual;
	bool has_override;
	uint8_t override_addr[6];
	int tx_level_max[2];
	int status_restarts;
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
	// The ring locks of each port, taken in this order: receive, transmit
	// (which also serialises posting with reclaiming) and the second
	// transmit lock; then the status ring's. Reset and recovery walk the
	// status ring with them held, so they may be taken again.
	mtx rx_lock[2], tx_lock[2], tx_sync_lock[2], status_lock;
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

// DMA tags: the parent, packets (up to 64 segments), jumbo buffers and
// list elements. ENOMEM, with none left, when one cannot be made.
[[nodiscard]] int AllocDmaTags(yk_context *c);
void FreeDmaTags(yk_context *c);
// DMA memory of the list-element tag, zeroed and 4 KiB aligned; ENXIO
// when it cannot be had, is not contiguous or not aligned.
[[nodiscard]] int xmalloc(yk_context *c, int length, void **vaddr, bus_dmamap_t *map,
    bus_addr_t *paddr);
void xmfree(yk_context *c, void **vaddr, bus_dmamap_t map);
// The receive status masks, largest frame and receive buffer size, and
// the kit's receive control value, checksum start offsets and status
// timer.
void SetChipSpecific(yk_context *c);
// A link-management frame's buffer and a receive buffer: an mbuf with
// packet header and a 2048-byte cluster, or null.
mbuf *Yk1AllocMbuf(yk_context *c);
mbuf *Yk2AllocMbuf(yk_context *c);

// Ring memory and loading (the tags made first).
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
// The special transmit handler: the packet as it is.
mbuf *SpecTxHdlr(mbuf *m);
// The elements in use of each port's transmit ring, the most seen per
// port kept (reset to 128 on request); the last port's level.
int GetTxQueueLevel(yk_context *c, bool reset);
// The scatter list of a record from the mapped segments: at most 16,
// none empty. -1, printed, otherwise.
int CreateScGtList(yk_context *c, yk_rec *rec, const bus_dma_segment_t *segs, int nsegs);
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

// Checksum offload. What a packet asks of the transmit side and what
// the receive side found ride in a packet tag of the driver's: the
// packet header has no checksum words. Transmit: TCP or UDP wanted, the
// checksum's offset from the transport header in data. Receive: the
// checksum flags YK_CSUM_RX_* and the transport sum in data.
enum : uint32_t {
	YK_CSUM_TCP = 0x2,
	YK_CSUM_UDP = 0x4,
	YK_CSUM_RX_CHECKED = 0x300,
	YK_CSUM_RX_ALL = 0x700,
	YK_CSUM_COOKIE = 0x594b3243,
	YK_CSUM_TAG = 1,
};
struct yk_csum_info {
	uint32_t flags;
	uint16_t data;
};
// The packet's checksum record; with create, made when missing (null
// when no memory).
yk_csum_info *yk_csum_of(mbuf *m, bool create);
// Transmit: whether the packet wants a checksum and, if so, its start
// and write offsets in the record.
void SkGeGetTxCsum(yk_context *c, mbuf *m, yk_rec *rec);
// Receive: the hardware's two sums checked against an IPv4 TCP or UDP
// frame whose length the IP header accounts for exactly.
void SkGeGetRxCsum(yk_context *c, mbuf *m, int port);
// The kit's check of a frame's transport checksum from the hardware sum
// taken from the second start offset: 7 TCP good, 8 UDP good, 0 not
// checked, 1 bad.
int SkCsGetReceiveInfo(yk_context *c, const uint8_t *frame, int len, uint16_t sum2);
// A non-zero mode: the kit checks the port's receive checksums and the
// next refill posts the start offsets. 0: no checks, the sums cleared.
void SkGeCsSetReceiveFlags(yk_context *c, int mode, int port);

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
// A port's queues stopped, its rings cleared (receive buffers kept), its
// MAC set up again and its rings loaded again, with its ring locks held.
void SkGePortReset(yk_context *c, int port, int mode);
// Single-network mode: the traffic moves from one MAC to the other.
void PortSwitch(yk_context *c, int from, int to);
void yk_ring_lock(yk_context *c, int port);
void yk_ring_unlock(yk_context *c, int port);

// The kit's modules: chip, event queue, link-management and timer, each
// at levels 0 (software state), 1 (the chip read) and 2 (running). 0 on
// success. SkGeInit level 1 fails for a chip that does not answer.
int SkGeInit(yk_context *c, int level);
void SkGeDeInit(yk_context *c);
void SkEventInit(yk_context *c, int level);
void SkRlmtInit(yk_context *c, int level);
void SkTimerInit(yk_context *c, int level);
// Runs every module at level when that is the context's init level, and
// raises it (at most 2); -1 when the chip's init fails.
int SkGeHwInitLevel(yk_context *c, int level);
void SkGeYellowLED(yk_context *c, bool on);
int SkGeInitAssignRamToQueues(yk_context *c, int active, bool dual);
// A port's MAC from the kit's media codes and frame-size class, its
// receiver and transmitter off until SkMacRxTxEnable.
int SkGeInitPort(yk_context *c, int port);
void SkMacRxTxEnable(yk_context *c, int port);
// The receive unit of a port restarted after a stuck receive FIFO.
void SkYuk2RestartRxBmu(yk_context *c, int port);
// The kit's special interrupt: a port's PHY interrupt queues its link
// up or down.
void SkGeSirqIsr(yk_context *c, uint32_t main_src);

// The driver's set-up of the chip table: the adapter RAM assigned to
// the queues and the interrupt installed (ENXIO otherwise); the receive
// FIFO watchdog's registers. Un-initialisation removes the interrupt.
int SkGeDrvInit(yk_context *c);
void SkGeDrvUnInit(yk_context *c);
int SkGeAttachIrq(yk_context *c);
void SkGeDetachIrq(yk_context *c);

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
// A driver event of the kit, to the chip table's handler.
void SkDrvEvent(yk_context *c, int event, uint32_t p0, uint32_t p1);
// Frees a chain of packets linked through their next-packet pointers.
void SkGeFreePackets(mbuf *chain);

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
// permanent addresses into both addresses of each port that has none
// yet (a restart keeps those given since), and loads them into the MACs.
void SkAddrInit(yk_context *c, int level);
int SkAddrOverride(yk_context *c, int port, const uint8_t *addr, int kind);
// A port switch in single-network mode: the two ports' logical
// addresses exchanged in the kit and in the MACs, and the multicast
// hashes and promiscuous modes in the kit. EINVAL for a port the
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

#pragma once
// The ATA layer's records: channels (one command path to a master and a
// slave), devices, requests and composites, their flag words, the register
// map and the transfer-mode numbers every ATA file shares.
//
// Lock order, per channel: "ATA queue lock", then a composite's lock, then
// "ATA state lock". The controller lock obtained through ata_locking is
// taken under the queue lock and before the state lock, and released only
// after the state lock is dropped. ATA has no thread of its own: completions
// run on task queues and GEOM's up path.

#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/sema.h"
#include "sys/taskqueue.h"
#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct bio;
struct thread;
struct intr_config_hook;
struct ata_request;
struct ata_dmaeng;
struct uma_zone;

MALLOC_DECLARE(M_ATA);
MALLOC_DECLARE(M_ATADMA);

// Request flags.
enum : uint32_t {
	ATA_RQ_CONTROL = 0x00000001,
	ATA_RQ_READ = 0x00000002,
	ATA_RQ_WRITE = 0x00000004,
	ATA_RQ_ATAPI = 0x00000008,
	ATA_RQ_DMA = 0x00000010,
	ATA_RQ_QUIET = 0x00000020,
	ATA_RQ_TIMEOUT = 0x00000040,
	ATA_RQ_ORDERED = 0x00000100,
	ATA_RQ_AT_HEAD = 0x00000200,
	ATA_RQ_REQUEUE = 0x00000400,
	ATA_RQ_THREAD = 0x00000800,
	ATA_RQ_DIRECT = 0x00001000,
	ATA_RQ_DEBUG = 0x10000000,
	ATA_RQ_FORCED = 0x20000000,
	ATA_RQ_ZOMBIE = 0x40000000,
};

// Register numbers of a channel's register map.
enum : int {
	ATA_DATA = 0, ATA_FEATURE = 1, ATA_COUNT = 2, ATA_SECTOR = 3, ATA_CYL_LSB = 4,
	ATA_CYL_MSB = 5, ATA_DRIVE = 6, ATA_COMMAND = 7, ATA_ERROR = 8, ATA_IREASON = 9,
	ATA_STATUS = 10, ATA_ALTSTAT = 11, ATA_CONTROL = 12, ATA_SSTATUS = 13, ATA_SERROR = 14,
	ATA_SCONTROL = 15, ATA_SACTIVE = 16, ATA_BMCMD_PORT = 17, ATA_BMDEVSPEC_0 = 18,
	ATA_BMSTAT_PORT = 19, ATA_BMDEVSPEC_1 = 20, ATA_BMDTP_PORT = 21, ATA_IDX_ADDR = 22,
	ATA_IDX_DATA = 23, ATA_MAX_RES = 24,
};

// Status, error, interrupt reason, device control and drive select bits.
enum : uint8_t {
	ATA_S_BUSY = 0x80, ATA_S_READY = 0x40, ATA_S_DWF = 0x20, ATA_S_DSC = 0x10,
	ATA_S_DRQ = 0x08, ATA_S_CORR = 0x04, ATA_S_INDEX = 0x02, ATA_S_ERROR = 0x01,
	ATA_E_ICRC = 0x80, ATA_E_UNCORRECTABLE = 0x40, ATA_E_MC = 0x20, ATA_E_IDNF = 0x10,
	ATA_E_MCR = 0x08, ATA_E_ABORT = 0x04, ATA_E_NM = 0x02, ATA_E_ILI = 0x01,
	ATA_I_CMD = 0x01, ATA_I_IN = 0x02,
	ATA_A_IDS = 0x02, ATA_A_RESET = 0x04, ATA_A_4BIT = 0x08, ATA_A_HOB = 0x80,
	ATA_D_IBM = 0xa0, ATA_D_LBA = 0x40, ATA_DEV_SLAVE = 0x10,
};
#define ATA_STATUS_BITS "\20\010BUSY\007READY\006DMA_READY\005DSC\004DRQ\003CORRECTABLE\002INDEX\001ERROR"
#define ATA_ERROR_BITS "\20\010ICRC\007UNCORRECTABLE\006MEDIA_CHANGED\005NID_NOT_FOUND\004MEDIA_CHANGE_REQEST\003ABORTED\002NO_MEDIA\001ILLEGAL_LENGTH"
#define ATA_DEVICES_BITS "\20\4ATAPI_SLAVE\3ATAPI_MASTER\2ATA_SLAVE\1ATA_MASTER"

// Bus-master registers.
enum : uint8_t {
	ATA_BMCMD_START_STOP = 0x01, ATA_BMCMD_WRITE_READ = 0x08,
	ATA_BMSTAT_ACTIVE = 0x01, ATA_BMSTAT_ERROR = 0x02, ATA_BMSTAT_INTERRUPT = 0x04,
	ATA_BMSTAT_MASK = 0x07,
};

// Commands this layer names or issues.
enum : uint8_t {
	ATA_NOP = 0x00, ATA_DEVICE_RESET = 0x08, ATA_READ = 0x20, ATA_READ48 = 0x24,
	ATA_READ_DMA48 = 0x25, ATA_READ_DMA_QUEUED48 = 0x26, ATA_READ_NATIVE_MAX48 = 0x27,
	ATA_READ_MUL48 = 0x29, ATA_WRITE = 0x30, ATA_WRITE48 = 0x34, ATA_WRITE_DMA48 = 0x35,
	ATA_WRITE_DMA_QUEUED48 = 0x36, ATA_SET_MAX48 = 0x37, ATA_WRITE_MUL48 = 0x39,
	ATA_SEEK = 0x70, ATA_PACKET_CMD = 0xa0, ATA_ATAPI_IDENTIFY = 0xa1, ATA_SERVICE = 0xa2,
	ATA_CFA_ERASE = 0xc0, ATA_READ_MUL = 0xc4, ATA_WRITE_MUL = 0xc5, ATA_SET_MULTI = 0xc6,
	ATA_READ_DMA_QUEUED = 0xc7, ATA_READ_DMA = 0xc8, ATA_WRITE_DMA = 0xca,
	ATA_WRITE_DMA_QUEUED = 0xcc, ATA_STANDBY_IMMEDIATE = 0xe0, ATA_STANDBY = 0xe2,
	ATA_SLEEP = 0xe6, ATA_FLUSHCACHE = 0xe7, ATA_FLUSHCACHE48 = 0xea,
	ATA_ATA_IDENTIFY = 0xec, ATA_SETFEATURES = 0xef, ATA_READ_NATIVE_MAX = 0xf8,
	ATA_SET_MAX = 0xf9,
	// SET FEATURES sub-commands.
	ATA_SF_ENAB_WCACHE = 0x02, ATA_SF_SETXFER = 0x03, ATA_SF_ENAB_APM = 0x05,
	ATA_SF_DIS_RCACHE = 0x55, ATA_SF_DIS_WCACHE = 0x82, ATA_SF_ENAB_RCACHE = 0xaa,
};
// ATAPI packet commands this layer looks at.
enum : uint8_t {
	ATAPI_TEST_UNIT_READY = 0x00, ATAPI_REQUEST_SENSE = 0x03, ATAPI_READ = 0x08,
	ATAPI_WRITE = 0x0a, ATAPI_INQUIRY = 0x12, ATAPI_MODE_SENSE = 0x1a,
	ATAPI_START_STOP = 0x1b, ATAPI_PREVENT_ALLOW = 0x1e, ATAPI_READ_CAPACITY = 0x25,
	ATAPI_READ_BIG = 0x28, ATAPI_WRITE_BIG = 0x2a, ATAPI_SYNCHRONIZE_CACHE = 0x35,
	ATAPI_MODE_SENSE_BIG = 0x5a, ATAPI_READ_CD = 0xbe, ATAPI_POLL_DSC = 0xff,
};

// Transfer modes.
enum : int {
	ATA_MODE_MASK = 0x0f, ATA_DMA_MASK = 0xf0,
	ATA_PIO = 0x00, ATA_PIO0 = 0x08, ATA_PIO1 = 0x09, ATA_PIO2 = 0x0a, ATA_PIO3 = 0x0b,
	ATA_PIO4 = 0x0c, ATA_PIO_MAX = 0x0f, ATA_DMA = 0x10, ATA_WDMA0 = 0x20,
	ATA_WDMA1 = 0x21, ATA_WDMA2 = 0x22, ATA_UDMA0 = 0x40, ATA_UDMA1 = 0x41,
	ATA_UDMA2 = 0x42, ATA_UDMA3 = 0x43, ATA_UDMA4 = 0x44, ATA_UDMA5 = 0x45,
	ATA_UDMA6 = 0x46, ATA_SA150 = 0x47, ATA_SA300 = 0x48, ATA_USB = 0x80,
	ATA_USB1 = 0x81, ATA_USB2 = 0x82, ATA_DMA_MAX = 0x4f,
};

// IDENTIFY (PACKET) DEVICE data: 256 little-endian words.
struct ata_ident {
	uint16_t word[256];
};
static_assert(sizeof(ata_ident) == 512);
// Word numbers used by the layer and its drivers.
enum : int {
	ATA_ID_CONFIG = 0, ATA_ID_CYLS = 1, ATA_ID_HEADS = 3, ATA_ID_SECTORS = 6,
	ATA_ID_SERIAL = 10, ATA_ID_REVISION = 23, ATA_ID_MODEL = 27, ATA_ID_SECMUL = 47,
	ATA_ID_RETIRED_PIOMODE = 51, ATA_ID_ATAVALID = 53, ATA_ID_CURRENT_HEADS = 55,
	ATA_ID_CURRENT_SECTORS = 56, ATA_ID_CURRENT_SIZE = 57, ATA_ID_LBA_SIZE = 60,
	ATA_ID_MWDMAMODES = 63, ATA_ID_APIOMODES = 64, ATA_ID_SATACAPABILITIES = 76,
	ATA_ID_VERSION_MAJOR = 80, ATA_ID_SUPPORT1 = 82, ATA_ID_SUPPORT2 = 83,
	ATA_ID_UDMAMODES = 88, ATA_ID_HWRES = 93, ATA_ID_LBA_SIZE48 = 100,
};
// Byte offsets and lengths of the identify strings.
constexpr int ATA_ID_SERIAL_OFF = 2 * ATA_ID_SERIAL, ATA_ID_SERIAL_LEN = 20;
constexpr int ATA_ID_REVISION_OFF = 2 * ATA_ID_REVISION, ATA_ID_REVISION_LEN = 8;
constexpr int ATA_ID_MODEL_OFF = 2 * ATA_ID_MODEL, ATA_ID_MODEL_LEN = 40;

inline const char *ata_ident_model(const ata_ident *p)
{ return reinterpret_cast<const char *>(p) + ATA_ID_MODEL_OFF; }
inline const char *ata_ident_revision(const ata_ident *p)
{ return reinterpret_cast<const char *>(p) + ATA_ID_REVISION_OFF; }

// One command to one device, queued on its channel.
struct ata_composite;
struct ata_request {
	device_t dev;
	device_t parent;	// the channel; set on every submission
	union {
		struct {
			uint8_t command;
			uint16_t feature;
			uint16_t count;
			uint64_t lba;
		} ata;
		struct {
			uint8_t ccb[16];
			uint8_t sense[18];
			uint8_t saved_cmd;
		} atapi;
	} u;
	uint32_t bytecount;
	uint32_t transfersize;
	caddr_t data;
	uint32_t flags;
	uint8_t status;
	uint8_t error;
	uint8_t dmastat;
	uint32_t donecount;
	int result;
	void (*callback)(ata_request *request);
	sema done;
	int retries;
	int timeout;		// seconds
	::kernel::callout callout;	// bound to the channel's state lock
	::kernel::task task;
	::kernel::bio *bio;
	int thisn;		// the request's bit in its composite
	ata_composite *composite;
	void *driver;
	tailq_entry<ata_request> chain;
};

// Several requests on several channels that make one operation.
struct ata_composite {
	mtx lock;
	uint32_t rd_needed, rd_done, wr_needed, wr_depend, wr_done;
	ata_request *request[32];
	uint32_t residual;
};

enum : uint32_t { ATA_D_USE_CHS = 0x1, ATA_D_MEDIA_CHANGED = 0x2, ATA_D_48BIT_ACTIVE = 0x8 };

// The softc of an ATA or ATAPI child of a channel.
struct ata_dev {
	device_t dev;
	int unit;		// 0 master, ATA_DEV_SLAVE slave
	ata_ident param;
	int mode;
	uint32_t max_iosize;
	uint32_t flags;
};

// One register of the map: a resource and an offset into it.
struct ata_resource {
	resource *res;
	int offset;
};

struct ata_chan;
struct ata_lowlevel {
	int (*status)(device_t dev);
	int (*begin_transaction)(ata_request *request);
	int (*end_transaction)(ata_request *request);
	int (*command)(ata_request *request);
};

// Channel flags.
enum : int {
	ATA_NO_SLAVE = 0x01, ATA_USE_16BIT = 0x02, ATA_ATAPI_DMA_RO = 0x04,
	ATA_NO_48BIT_DMA = 0x08, ATA_ALWAYS_DMASTAT = 0x10,
};
// Devices found by the reset.
enum : int { ATA_ATA_MASTER = 0x1, ATA_ATA_SLAVE = 0x2, ATA_ATAPI_MASTER = 0x4,
	ATA_ATAPI_SLAVE = 0x8 };
// Channel states.
enum : int { ATA_IDLE = 0x0, ATA_ACTIVE = 0x1, ATA_STALL_QUEUE = 0x2 };

// The softc of an "ata" channel device.
struct ata_chan {
	device_t dev;
	int unit;
	ata_resource r_io[ATA_MAX_RES];
	resource *r_irq;	// non-null: attached
	void *ih;
	ata_lowlevel hw;
	ata_dmaeng *dma;
	int flags;
	int devices;
	mtx state_mtx;		// "ATA state lock": state, running, hooks
	int state;
	mtx queue_mtx;		// "ATA queue lock": queue, freezepoint
	tailq_head<ata_request, &ata_request::chain> queue;
	ata_request *freezepoint;
	ata_request *running;
};

// Register access through the map: port resources by the port number,
// memory resources by their mapped address.
uint8_t ata_idx_inb(ata_chan *ch, int idx);
uint16_t ata_idx_inw(ata_chan *ch, int idx);
uint32_t ata_idx_inl(ata_chan *ch, int idx);
void ata_idx_outb(ata_chan *ch, int idx, uint8_t v);
void ata_idx_outw(ata_chan *ch, int idx, uint16_t v);
void ata_idx_outl(ata_chan *ch, int idx, uint32_t v);
void ata_idx_insw(ata_chan *ch, int idx, void *buf, int count);
void ata_idx_insl(ata_chan *ch, int idx, void *buf, int count);
void ata_idx_outsw(ata_chan *ch, int idx, const void *buf, int count);
void ata_idx_outsl(ata_chan *ch, int idx, const void *buf, int count);
// A register of a chip's own window, outside any channel's map.
uint8_t ata_res_inb(resource *res, int offset);
uint32_t ata_res_inl(resource *res, int offset);
void ata_res_outb(resource *res, int offset, uint8_t v);
void ata_res_outl(resource *res, int offset, uint32_t v);

inline ata_chan *ata_chan_of(device_t dev)
{ return static_cast<ata_chan *>(device_get_softc(dev)); }
inline ata_dev *ata_dev_of(device_t dev)
{ return static_cast<ata_dev *>(device_get_softc(dev)); }

// Module state.
extern devclass_t ata_devclass;
extern uma_zone *ata_request_zone;
extern uma_zone *ata_composite_zone;
extern int ata_dma;
extern int atapi_dma;
extern int ata_wc;
extern int ata_use_boot_mask;
extern int (*ata_raid_ioctl_func)(u_long cmd, caddr_t data);
extern int (*pelkor_cpld_read32)(void *req);
extern int (*pelkor_cpld_write32)(void *req);
extern bool serverworks_rosb4;
extern intr_config_hook *ata_delayed_attach;

// Requests.
ata_request *ata_alloc_request();
void ata_free_request(ata_request *request);
// Returns the request to the zone unless a late completion still owns it.
void ata_release_request(ata_request *request);
// Ends the bio a finished request carried: its result, the bytes not
// moved, done; then the request released.
void ata_bio_done(ata_request *request);

// Records and modes (ata_mode.cc).
const char *ata_mode2str(int mode);
int ata_mode2idx(int mode);
int ata_pmode(const ata_ident *ap);
int ata_wmode(const ata_ident *ap);
int ata_umode(const ata_ident *ap);
int ata_limit_mode(device_t dev, int mode, int maxmode);
int ata_limit_mode_ident(const ata_ident *ap, int mode, int maxmode);
int ata_check_80pin(device_t dev, int mode);
void ata_print_cable(device_t dev, const char *who);
bool ata_atapi(device_t dev);
void ata_modify_if_48bit(ata_request *request);
// The command and flags the 48-bit conversion gives (pure part of it).
bool ata_48bit_command(const ata_ident *ap, int chflags, ata_request *request);
void bswap(int8_t *buf, int len);
void btrim(int8_t *buf, int len);
void bpack(int8_t *src, int8_t *dst, int len);
const char *ata_cmd2str(ata_request *request);
const char *ata_skey2str(uint8_t skey);
// value in the base and with the bit names of a %b mask, into buf.
const char *ata_bits(char *buf, size_t size, u_int value, const char *names);
uint64_t ata_get_lba(const ata_request *request);
bool ata_ident_packet(const ata_ident *ap);	// word 0 says packet device
int ata_ident_packet_size(const ata_ident *ap);	// 12 or 16
uint64_t ata_ident_u32(const ata_ident *ap, int word);
uint64_t ata_ident_u64(const ata_ident *ap, int word);
// Fixes up the strings of fresh identify data; false when the model is
// not printable.
bool ata_ident_fixup(ata_ident *ap);
// The starting mode identify data gives (15 or 0x4f).
int ata_ident_start_mode(const ata_ident *ap, bool channel_dma);

// Low level (ata_lowlevel.cc).
void ata_generic_hw(device_t dev);
int ata_begin_transaction(ata_request *request);
int ata_end_transaction(ata_request *request);
int ata_generic_command(ata_request *request);
int ata_generic_status(device_t dev);
void ata_generic_reset(device_t dev);
int ata_wait(ata_chan *ch, ata_dev *atadev, uint8_t mask);
void ata_pio_read(ata_request *request, int length);
void ata_pio_write(ata_request *request, int length);

// Queue (ata_queue.cc).
void ata_queue_request(ata_request *request);
[[nodiscard]] int ata_controlcmd(device_t dev, uint8_t command, uint16_t feature,
    uint64_t lba, uint16_t count);
[[nodiscard]] int ata_atapicmd(device_t dev, const uint8_t *ccb, caddr_t data, int count,
    int flags, int timeout);
void ata_start(device_t dev);
void ata_finish(ata_request *request);
void ata_completed(void *context, int pending);
void ata_timeout(void *arg);
// Fails the running and queued requests of the child dev with ENXIO.
void ata_fail_requests(device_t dev);
// Files an ordered request by its block number; the queue lock held.
void ata_sort_queue(ata_chan *ch, ata_request *request);

// Channel core (ata_all.cc).
int ata_probe(device_t dev);
int ata_attach(device_t dev);
int ata_detach(device_t dev);
int ata_reinit(device_t dev);
int ata_suspend(device_t dev);
int ata_resume(device_t dev);
// The interrupt routine: 1 when it finished a request. ata_interrupt is its
// form for interrupt handlers.
int ata_interrupt_poll(ata_chan *ch);
void ata_interrupt(void *arg);
[[nodiscard]] int ata_identify(device_t dev);
[[nodiscard]] int ata_getparam(ata_dev *atadev, int init);
device_t ata_add_child(device_t parent, ata_dev *atadev, int unit);
void ata_default_registers(device_t dev);
// Error, reason, status and alternate status share their registers.
void ata_default_regs(ata_chan *ch);
// The port ranges of a channel's task-file and control registers.
constexpr int ATA_IOSIZE = 8, ATA_CTLIOSIZE = 1;
// A channel's task-file registers at offsets 0 to 7 of io and its control
// register at ctl_offset of ctlio, with the shared ones laid out as above.
void ata_taskfile_map(ata_chan *ch, resource *io, resource *ctlio, int ctl_offset);
// The control-port range (rid 1) of a channel whose task-file range io
// holds: null, with io released, when it cannot be had.
resource *ata_alloc_ctlio(device_t dev, resource *io);
void ata_udelay(int interval);
int ata_device_ioctl(device_t dev, u_long cmd, caddr_t data, thread *td, int fflag);
// A disk child leaving its channel takes its disk out of the boot list.
void ad_remove_from_bootmask(device_t child);

// Channel methods: the parent bus's, or the defaults below.
extern kobjop_desc ata_locking_desc;
extern kobjop_desc ata_setmode_desc;
extern kobjop_desc ata_reset_desc;
extern kobjop_desc ata_reinit_desc;
using ata_locking_t = int(device_t channel, int flags);
using ata_setmode_t = void(device_t channel, device_t child);
using ata_reset_t = void(device_t channel);
using ata_reinit_t = int(device_t child);
enum : int { ATA_LF_LOCK = 0x1, ATA_LF_UNLOCK = 0x2, ATA_LF_WHICH = 0x4 };
int ATA_LOCKING(device_t channel, int flags);
void ATA_SETMODE(device_t channel, device_t child);
void ATA_RESET(device_t channel);
int ATA_REINIT(device_t child);

// Control-device and per-device ioctls.
constexpr u_long IOCATAGMAXCHANNEL = 0x40046101;
constexpr u_long IOCATAREINIT = 0x80046102;
constexpr u_long IOCATAATTACH = 0x80046103;
constexpr u_long IOCATADETACH = 0x80046104;
constexpr u_long IOCATADEVICES = 0xc4446105;
constexpr u_long IOCATACPLDREAD = 0xc00c6168;
constexpr u_long IOCATACPLDWRITE = 0xc00c6169;
constexpr u_long IOCATAREQUEST = 0xc0386164;
constexpr u_long IOCATAGPARM = 0x42006165;
constexpr u_long IOCATAGMODE = 0x40046166;
constexpr u_long IOCATASMODE = 0x80046167;

struct ata_ioc_devices {
	int channel;
	char name[2][32];
	ata_ident params[2];
};
static_assert(sizeof(ata_ioc_devices) == 1092);
static_assert(offsetof(ata_ioc_devices, name) == 4);
static_assert(offsetof(ata_ioc_devices, params) == 68);

enum : int { ATA_CMD_CONTROL = 0x1, ATA_CMD_READ = 0x2, ATA_CMD_WRITE = 0x4,
	ATA_CMD_ATAPI = 0x8 };
struct ata_ioc_request {
	union {
		struct {
			uint8_t command;
			uint8_t feature;
			uint16_t pad;
			uint64_t lba __attribute__((packed, aligned(4)));
			uint16_t count;
		} ata;
		struct {
			char ccb[16];
		} atapi;
	} u;
	uint8_t sense[18];
	uint16_t pad;
	user_ptr<void> data;
	uint32_t count;
	int flags;
	int timeout;
	int error;
};
static_assert(sizeof(ata_ioc_request) == 56);
static_assert(offsetof(ata_ioc_request, u.ata.lba) == 4);
static_assert(offsetof(ata_ioc_request, u.ata.count) == 12);
static_assert(offsetof(ata_ioc_request, sense) == 16);
static_assert(offsetof(ata_ioc_request, data) == 36);
static_assert(offsetof(ata_ioc_request, count) == 40);
static_assert(offsetof(ata_ioc_request, flags) == 44);
static_assert(offsetof(ata_ioc_request, timeout) == 48);
static_assert(offsetof(ata_ioc_request, error) == 52);

} // namespace kernel

#pragma once
// What the 16-bit card bus knows of an inserted card: the card record, its
// functions and their configuration-table entries, all filled from the
// card information structure (CIS) by the reader in pccard_cis.cc.

#include <cstddef>
#include <cstdint>

#include "dev/pccard/card_if.h"
#include "sys/csr_window.h"
#include "sys/interrupt.h"
#include "sys/queue.h"

namespace kernel {

// Configuration-entry flags.
enum : uint32_t {
	PCCARD_CFE_MWAIT_REQUIRED = 0x0001,
	PCCARD_CFE_RDYBSY_ACTIVE = 0x0002,
	PCCARD_CFE_WP_ACTIVE = 0x0004,
	PCCARD_CFE_BVD_ACTIVE = 0x0008,
	PCCARD_CFE_IO8 = 0x0010,
	PCCARD_CFE_IO16 = 0x0020,
	PCCARD_CFE_IRQSHARE = 0x0040,
	PCCARD_CFE_IRQPULSE = 0x0080,
	PCCARD_CFE_IRQLEVEL = 0x0100,
	PCCARD_CFE_POWERDOWN = 0x0200,
	PCCARD_CFE_READONLY = 0x0400,
	PCCARD_CFE_AUDIO = 0x0800,
};
// Interface types of an entry.
enum : int { PCCARD_IFTYPE_MEMORY = 0, PCCARD_IFTYPE_IO = 1 };
// Function types beyond those card_if.h names, and the unspecified one.
enum : int { PCCARD_FUNCTION_UNSPEC = -1, PCCARD_FUNCTION_MULTIFUNCTION = 0,
	PCCARD_FUNCTION_MEMORY = 1, PCCARD_FUNCTION_PARALLEL = 3,
	PCCARD_FUNCTION_VIDEO = 5, PCCARD_FUNCTION_AIMS = 7, PCCARD_FUNCTION_SCSI = 8,
	PCCARD_FUNCTION_SECURITY = 9, PCCARD_FUNCTION_INSTRUMENT = 10 };

constexpr int PCCARD_CFE_MAX_IOSPACE = 4;
constexpr int PCCARD_CFE_MAX_MEMSPACE = 2;

// One way a function can be configured (a configuration-table entry).
struct pccard_config_entry {
	int number;			// configuration index, 6 bits
	uint32_t flags;			// PCCARD_CFE_*
	int iftype;			// PCCARD_IFTYPE_*
	int num_iospace;
	unsigned long iomask;		// I/O address lines decoded
	struct {
		unsigned long length;
		unsigned long start;	// 0: anywhere
	} iospace[PCCARD_CFE_MAX_IOSPACE];
	int irqmask;			// 16 bits, 0: no interrupt
	int num_memspace;
	struct {
		unsigned long length;
		unsigned long cardaddr;
		unsigned long hostaddr;	// 0: anywhere
	} memspace[PCCARD_CFE_MAX_MEMSPACE];
	int maxtwins;
	tailq_entry<pccard_config_entry> cfe_list;
};
using pccard_cfe_list = tailq_head<pccard_config_entry, &pccard_config_entry::cfe_list>;

struct pccard_softc;
struct resource;

// One function of the card. Owned by the card record; freed with it.
struct pccard_function {
	int number;			// 0 on single-function cards
	int function;			// PCCARD_FUNCTION_*, -1 unspecified
	int last_config_index;
	uint32_t ccr_base;		// attribute-memory address of the CCRs
	uint32_t ccr_mask;		// bit n: the register at offset 2n is present
	pccard_cfe_list cfe_head;	// in CIS order
	pccard_config_entry *cfe;	// the chosen entry, null until chosen
	device_t dev;
	int flags;
	uint8_t disk_interface;		// from a fixed-disk function extension
	uint8_t lan_nid[6];		// from a LAN node-ID function extension
	tailq_entry<pccard_function> pf_list;
	// Set while the function is configured on an inserted card.
	pccard_softc *sc;
	resource *ccr_res;		// the attribute-memory window over the CCRs
	int ccr_rid;
	uintptr_t pf_ccrh;		// the window's handle
	unsigned long pf_ccr_realsize;
	uint32_t pf_ccr_offset;		// the CCRs' offset in the window
	int pf_ccr_window;
	unsigned long pf_mfc_iobase, pf_mfc_iomax;	// [base, max) on a multi-function card
	driver_intr_t *intr_handler;
	void *intr_handler_arg;
	void *intr_handler_cookie;
	resource *intr_res;
};
using pccard_function_list = tailq_head<pccard_function, &pccard_function::pf_list>;

// The card as its CIS describes it.
struct pccard_card {
	int cis1_major, cis1_minor;	// -1 until a level-1 version tuple
	char cis1_info_buf[256];
	char *cis1_info[4];		// manufacturer, product, two more; null: absent
	int32_t manufacturer;		// -1 until a manufacturer tuple
	int32_t product;
	uint16_t prodext;
	uint16_t error;			// errors found while parsing
	pccard_function_list pf_head;	// in function-number order
};

// Tuple codes.
enum : uint8_t {
	CISTPL_NONE = 0x00,
	CISTPL_DEVICE = 0x01,
	CISTPL_LONGLINK_MFC = 0x06,
	CISTPL_CHECKSUM = 0x10,
	CISTPL_LONGLINK_A = 0x11,
	CISTPL_LONGLINK_C = 0x12,
	CISTPL_LINKTARGET = 0x13,
	CISTPL_NO_LINK = 0x14,
	CISTPL_VERS_1 = 0x15,
	CISTPL_DEVICE_A = 0x17,
	CISTPL_CONFIG = 0x1a,
	CISTPL_CFTABLE_ENTRY = 0x1b,
	CISTPL_MANFID = 0x20,
	CISTPL_FUNCID = 0x21,
	CISTPL_FUNCE = 0x22,
	CISTPL_END = 0xff,
};

// The card's memory as the CIS walker reaches it: a window of
// PCCARD_CIS_WINDOW bytes at card address 0 of attribute or common memory.
constexpr uint32_t PCCARD_CIS_WINDOW = 4096;
struct pccard_cis_io {
	void *arg;
	device_t dev;			// for messages; may be null
	// Maps the window onto attribute memory; false when none can be had.
	bool (*map)(void *arg);
	// Points the window at attribute (true) or common memory.
	void (*set_attr)(void *arg, bool attr);
	uint8_t (*read_1)(void *arg, uint32_t off);	// off < PCCARD_CIS_WINDOW
	void (*unmap)(void *arg);
};

// The cursor a tuple callback gets. Body byte i sits at window offset
// (ptr + 2 + i) * mult.
struct pccard_tuple {
	uint8_t code;
	uint8_t length;
	int mult;			// 2 in attribute memory, 1 in common memory
	uint32_t ptr;			// the tuple's position, in units of mult
	pccard_cis_io *io;
};
// Body byte idx of the tuple; bytes past the window read as 0xff.
uint8_t pccard_tuple_read_1(const pccard_tuple *tuple, uint32_t idx);
uint16_t pccard_tuple_read_2(const pccard_tuple *tuple, uint32_t idx);
uint32_t pccard_tuple_read_4(const pccard_tuple *tuple, uint32_t idx);
// The little-endian value of n (0 to 4) bytes at idx.
uint32_t pccard_tuple_read_n(const pccard_tuple *tuple, int n, uint32_t idx);

// A tuple callback (card_if.h): nonzero stops the walk.

// Walks the CIS and hands every tuple to fct: 0 when the walk ended, 1
// when fct stopped it, -1 when no window could be mapped.
int pccard_scan_cis(pccard_cis_io *io, pccard_scan_t *fct, void *arg);

// Resets card and fills it from the CIS; card holds no functions yet (a
// new record, or one emptied by pccard_free_functions), and owns those
// linked into it.
void pccard_read_cis(pccard_cis_io *io, pccard_card *card);
// Frees every function and entry of card.
void pccard_free_functions(pccard_card *card);
// Replaces the functions of a known card whose CIS is wrong.
void pccard_check_cis_quirks(pccard_card *card, bool verbose);
// Describes the card on the console (dev's name first when given).
void pccard_print_cis(device_t dev, const pccard_card *card);

extern int pccard_debug;	// hw.pccard.debug
extern int pccard_cis_debug;	// hw.pccard.cis_debug

// A row of the quirk table.
struct pccard_cis_quirk {
	int32_t manufacturer;
	int32_t product;
	const char *cis1_info[2];
	const pccard_function *pf;
	const pccard_config_entry *cfe;
};
extern const pccard_cis_quirk pccard_cis_quirks[8];

// The card's raw tuple stream as the CIS device gives it to user
// programs: code, length and body of each tuple, ending with 0xff.
constexpr uint32_t PCCARD_CIS_COPY_MAX = 2040;
struct pccard_cis_copy {
	uint32_t len;
	uint8_t buffer[PCCARD_CIS_COPY_MAX];
};
static_assert(sizeof(pccard_cis_copy) == 4 + 2040);
static_assert(offsetof(pccard_cis_copy, buffer) == 4);

// Fills copy from the card's CIS: 0; 28 when the tuples do not fit (copy
// is then to be thrown away); 6 when the card's memory cannot be mapped.
[[nodiscard]] int pccard_build_cis_copy(pccard_cis_io *io, pccard_cis_copy *copy);
// Copies up to n bytes of the stream from off into dst: the bytes copied,
// 0 past the end.
size_t pccard_cis_copy_read(const pccard_cis_copy *copy, uint64_t off, uint8_t *dst, size_t n);

} // namespace kernel

#pragma once
// The routing-engine descriptor: one constant record per board model, with
// its feature bits, boot-device layout, board operations and the maps and
// windows its drivers need. Identification points this_re at the model's
// record early in machine initialisation; from then on every board
// operation is called through it. A slot a model does not fill holds the
// harmless default of that slot, so callers never test for a missing one.

#include "sys/types.h"

namespace kernel {

// One entry of a board's internal Ethernet MAC map; a location of
// RE_SLOT_MAP_END ends the map.
struct re_slot_map {
	uint32_t location;	// 0 the management port, 1-6 internal links
	uint8_t enable;		// set once a device name was taken from it
	uint8_t bus;
	uint8_t slot;
	uint8_t function;
	uint8_t unit;
	uint8_t pad[3];
};
static_assert(sizeof(re_slot_map) == 12);
static_assert(offsetof(re_slot_map, enable) == 4);
static_assert(offsetof(re_slot_map, bus) == 5);
static_assert(offsetof(re_slot_map, slot) == 6);
static_assert(offsetof(re_slot_map, function) == 7);
static_assert(offsetof(re_slot_map, unit) == 8);

constexpr uint32_t RE_SLOT_MAP_END = 0xff;

// Feature bits of re_data::features that other code consults.
enum : uint32_t {
	RE_F_HD_ONLY = 1u << 2,
	RE_F_MEMTEST = 1u << 3,
	RE_F_TCC = 1u << 4,
	RE_F_HOSTTEMP = 1u << 5,
	RE_F_NEXTBOOT_CURRENT = 1u << 6,
	RE_F_COMPACT_PROBE = 1u << 7,
	RE_F_CBB_IRQ = 1u << 9,
	RE_F_SIO_SWAP = 1u << 11,
	RE_F_BIOS_LOCK = 1u << 12,
	RE_F_SMB_SHARED = 1u << 13,
	RE_F_SLOT_LED = 1u << 14,
	RE_F_TEKIIC = 1u << 15,
	RE_F_CF_DMA = 1u << 16,
	RE_F_CF_HOTSWAP = 1u << 18,
	RE_F_BOOTDEV_FAILOVER = 1u << 19,
	RE_F_PLATFORM_MAC = 1u << 20,
	RE_F_PIIX_SMB = 1u << 21,
	RE_F_ESB_UHCI = 1u << 22,
	RE_F_ROOT_BOOTDEV = 1u << 26,
	RE_F_ATA_CH1_HOTPLUG = 1u << 27,
};

struct vlhost_bootdev;
struct smb_handle;

// The descriptor, fields in the order boards declare them. Operations are
// never null; the trailing optional hooks may be.
struct re_data {
	uint32_t features;
	uint8_t def_bootdevs;		// mask stored when a zero mask is asked for
	uint8_t bootpos_bit[15];	// bit of boot position p, 0xff: none
	int32_t ata_bootpos[4];		// boot position of ATA slot 0-3
	uint16_t assembly_id;		// 0: read it from the board EEPROM
	uint16_t smb_strap;		// programmed by the PIIX4 SMBus attach
	const char *vendor;		// hw.re.model

	void (*init_re_serialid)();
	int (*scb_restart)();
	void (*set_reboot_reason)();
	void (*set_bootdevs)(int mask);
	int (*get_bootdevs)();
	void (*set_nextboot)(int index);
	int (*get_nextboot)();
	int (*set_boot_success)(int value);
	int (*determine_currbootdev)(int *maskp);
	void (*dog_drvinit)();
	int (*panic_on_wdog_timeout)(int *fired);
	int (*gpio_init)();
	int (*mmopen)(void **lockmap, void **window);	// the flash window's set-up
	int (*mmclose)(void **lockmap);
	void (*enable_fpga_int15)(int *slot, int on);
	void (*write_cmos_reboot_reason)(int reason);
	int (*set_group)(int group);
	int (*smb_error_recovery)(const smb_handle *h, uint8_t cmd, int len, uint8_t *buf,
	    int is_read);

	const re_slot_map *fxp_map;	// MAC maps by MAC type 0, 1, 2
	const re_slot_map *bcm_map;
	const re_slot_map *em_map;
	void (*set_etherinfo)(int location, int type, int cplane, int dual);
	const void *at24c32_regs;
	const void *io_primitives;
	const vlhost_bootdev *sevrin_bootdevs;
	uint32_t bios_pa, bios_len;
	uint32_t uflash_pa, uflash_len;
	const void *phys_to_logical;
	const void *pcie_phys_to_logical;
	int (*tcc_get)();
	int (*tcc_set)(int on);
	int (*ext_mem_test_get)();
	int (*ext_mem_test_set)(int on);
	int (*set_misc)();
};

constexpr int VLX_RE_DATA_SLOTS = 31;
extern const re_data *const vlx_re_data[VLX_RE_DATA_SLOTS];

// The current descriptor: null only before identification (and in host
// tests that set none).
extern const re_data *this_re;

// The RE type (hw.re.type): 0 until identification.
extern int32_t vlx_re_type;

// The RE's slot in its chassis (0 or 1); hw.re.slotid. Set by product
// identification and by the mastership registers' read.
extern int32_t vlx_re_slotid;
uint32_t vlx_get_re_slotid();

// Names of the to-forwarding-engine and to-other-engine Ethernet devices;
// empty until the platform sets them.
extern char vlx_re_to_pfe_ifd_name[60];
extern char vlx_re_to_ore_ifd_name[60];

// The chassis this engine sits in (its TNP chassis id).
uint32_t vlx_re_chassis();

inline bool
re_has_feature(uint32_t bit)
{
	return this_re != nullptr && (this_re->features & bit) != 0;
}

// Writes the internal address of the port named name and returns 1 when
// the name begins with the to-forwarding-engine or to-other-engine device
// name; returns 0 and leaves mac alone otherwise.
int vlx_form_re_mac_addr(const char *name, uint8_t *mac);

} // namespace kernel

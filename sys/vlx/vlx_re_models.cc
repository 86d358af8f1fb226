// The routing-engine descriptors, one row per board model, indexed by RE
// type in vlx_re_data. Boards of one family share the records of their
// boot store, watchdog, MAC maps and platform; a slot the row leaves empty
// keeps its default (unsupported_...).

#include "vlx/vlx_re.h"
#include "dev/gpio/gpio_board.h"
#include "dev/gpio/gpio_cpld.h"
#include "dev/smbus/chsmb.h"
#include "dev/smbus/piix_smb.h"
#include "vlx/vlx_at24c32.h"
#include "vlx/vlx_board_settings.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_bootstore.h"
#include "vlx/vlx_re_board.h"
#include "vlx/vlx_re_default.h"
#include "vlx/vlx_watchdog.h"
#include "vlx/vlx_dog_ich.h"
#include "vlx/vlx_re_mac.h"
#include "vlx/vlx_scb.h"
#include "vlx/vlx_serialid.h"
#include "vlx/vlx_slotmap.h"
#include "vlx/vlx_vlmem.h"

namespace kernel {

namespace {

// Boot positions: the mask bit of each (0xff none) and the position of
// each ATA slot.
struct re_boot_layout {
	// Lookups go in two steps, slot to position and position to bit. With layout_lumet, ATA slot 1
	// is at position 10, and position 10 has bit 1.
	uint8_t bootpos_bit[15];
	int32_t ata_bootpos[4];
};

// An operation a record leaves out is the unsupported one.
struct re_boot_ops {
	// Most records below fill these by position. Several members share a type, such as
	// set_bootdevs and set_nextboot, so swapping two of them here would compile and quietly cross
	// the operations.
	void (*set_bootdevs)(int mask) = unsupported_set_bootdevs;
	int (*get_bootdevs)() = unsupported_get_bootdevs;
	void (*set_nextboot)(int index) = unsupported_set_nextboot;
	int (*get_nextboot)() = unsupported_get_nextboot;
	int (*set_boot_success)(int value) = unsupported_set_boot_success;
	int (*determine_currbootdev)(int *maskp) = unsupported_determine_currbootdev;
	void (*set_reboot_reason)() = unsupported_set_reboot_reason;
	void (*write_cmos_reboot_reason)(int reason) = unsupported_write_cmos_reboot_reason;
};

struct re_dog_ops {
	void (*dog_drvinit)() = unsupported_dog_drvinit;
	int (*panic_on_wdog_timeout)(int *fired) = unsupported_panic_on_wdog_timeout;
};

struct re_mac_ops {
	// A map left null means the board has no devices of that MAC type; vlx_re_set_ifd_mac reports
	// that instead of walking it.
	const re_slot_map *fxp_map;
	const re_slot_map *bcm_map;
	void (*set_etherinfo)(int location, int type, int cplane, int dual);
};

// The thermal-control circuit and the extended memory test.
struct re_knob_ops {
	// These have no unsupported_ default. A record that leaves one out stores null, so unlike the
	// operations above they must be tested before a call.
	int (*tcc_get)();
	int (*tcc_set)(int on);
	int (*ext_mem_test_get)();
	int (*ext_mem_test_set)(int on);
};

struct re_window {
	// The length is the size less one: 0xfff80000 + 0x7ffff is 0xffffffff, the last 32-bit
	// address. Storing the full 0x80000 would make the sum wrap to 0.
	uint32_t pa, len;
};

// What is left of a board: its buses, slot numbering and odd hooks.
struct re_platform {
	// The records name their members, and designated initialisers must follow declaration order.
	// Moving a member here breaks the build of records that set it out of turn.
	const void *io_primitives = nullptr;
	const void *at24c32_regs = nullptr;
	int (*set_group)(int group) = unsupported_set_group;
	int (*smb_error_recovery)(const smb_handle *h, uint8_t cmd, int len, uint8_t *buf,
	    int is_read) = unsupported_smb_error_recovery;
	// Varne is the one record that overrides this, with 3.
	uint16_t smb_strap = 1;
	const void *phys_to_logical = nullptr;
	const void *pcie_phys_to_logical = nullptr;
	// An optional hook like the knobs: null, not a default function, when the board has none.
	int (*set_misc)() = nullptr;
	void (*init_re_serialid)() = unsupported_init_re_serialid;
	int (*scb_restart)() = unsupported_scb_restart;
	// The default is a real table, so a record that says nothing still gets a boot-device list;
	// Dossa replaces it.
	const vlhost_bootdev *sevrin_bootdevs = vlhost_sevrin_bootdevs;
	re_window uflash = {0, 0};
	int (*gpio_init)() = unsupported_gpio_init;
	// Records set mmopen and mmclose as a pair from the same family. The default mmopen gives the
	// mapped window back, so its partner has nothing to undo.
	int (*mmopen)(void **lockmap, void **window) = unsupported_mmopen;
	int (*mmclose)(void **lockmap) = unsupported_mmclose;
};

// One board model.
struct re_model {
	// A row holds only what differs between boards and points at records shared by a family.
	// Editing a shared record therefore changes all boards that point at it. The pointers must not
	// be null, since re_build dereferences each one; a null would stop the build, as the table is
	// a compile-time constant.
	const char *vendor;
	uint16_t assembly_id;
	uint32_t features;
	uint8_t def_bootdevs;
	const re_boot_layout *layout;
	const re_boot_ops *boot;
	const re_dog_ops *dog;
	const re_mac_ops *mac;
	const re_knob_ops *knobs;
	re_window bios;
	const re_platform *platform;
};

constexpr re_window BIOS_512K = {0xfff80000, 0x7ffff};
constexpr re_window BIOS_1M = {0xfff00000, 0xfffff};

// Fills bootpos_bit for a position that has no bit in the mask.
constexpr uint8_t NP = 0xff;

// ATA slot 0 is at position 6, which has bit 2. Slot 1 is at position 10, which has none here.
constexpr re_boot_layout layout_ulvar = {
	{NP, NP, NP, NP, NP, NP, 0x02, NP, NP, NP, NP, 0, 0, 0, 0}, {6, 10, 11, 11}};
// Differs from the Lumet layout in one place: bit 3 belongs to position 0 here and to position 2
// there.
constexpr re_boot_layout layout_kasso = {
	{0x03, 0x00, NP, NP, NP, NP, 0x02, NP, NP, NP, 0x01, 0, 0, 0, 0}, {6, 10, 11, 11}};
constexpr re_boot_layout layout_lumet = {
	{NP, 0x00, 0x03, NP, NP, NP, 0x02, NP, NP, NP, 0x01, 0, 0, 0, 0}, {6, 10, 11, 11}};
// Positions 0 to 10 have no bit at all, which goes with the zero default mask and boot_none of its
// row.
constexpr re_boot_layout layout_ggsnc = {
	{NP, NP, NP, NP, NP, NP, NP, NP, NP, NP, NP, 0, 0, 0, 0}, {11, 11, 11, 11}};
constexpr re_boot_layout layout_sellow = {
	{NP, 0x00, NP, NP, NP, 0x04, NP, 0x03, 0x02, 0x01, NP, 0, 0, 0, 0}, {7, 11, 11, 11}};
// The bits are those of the Sellow layout, but ATA slots 1 and 2 have positions of their own.
// Slots 0, 1 and 2 go to positions 7, 8 and 9 and so to bits 3, 2 and 1.
constexpr re_boot_layout layout_nuvet = {
	{NP, 0x00, NP, NP, NP, 0x04, NP, 0x03, 0x02, 0x01, NP, 0, 0, 0, 0}, {7, 8, 9, 11}};
// Position 10 belongs to ATA slot 2 here, not to slot 1 as in the Lumet layout.
constexpr re_boot_layout layout_morvel = {
	{NP, 0x00, NP, NP, NP, 0x03, 0x02, NP, NP, NP, 0x01, 0, 0, 0, 0}, {6, 11, 10, 11}};
// Position 1 has no bit on these boards and the others sit higher: ATA slot 0 is at position 7,
// which has bit 5. That is why the default mask of these rows is 0x3f and not 0x1f.
constexpr re_boot_layout layout_dunmel = {
	{NP, NP, NP, NP, NP, 0x03, NP, 0x05, 0x04, NP, 0x02, 0, 0, 0, 0}, {7, 11, 11, 11}};
// Compared with the Nuvet layout, position 5 drops from bit 4 to bit 1 and positions 7, 8 and 9
// each move up by one, so a mask stored for one layout means other devices in the other.
constexpr re_boot_layout layout_rk570 = {
	{NP, 0x00, NP, NP, NP, 0x01, NP, 0x04, 0x03, 0x02, NP, 0, 0, 0, 0}, {7, 8, 9, 11}};

constexpr re_boot_ops boot_none = {};
// Only the success mark is the board's own. The next-boot query still answers 255 and the setters
// do nothing.
constexpr re_boot_ops boot_kasso = {.set_boot_success = re_kasso_set_boot_success};
// Stops after six members, so both reboot-reason operations keep their do-nothing defaults.
constexpr re_boot_ops boot_lumet = {re_lumet_set_bootdevs, re_lumet_get_bootdevs,
	re_lumet_set_nextboot, re_lumet_get_nextboot, re_lumet_set_boot_success,
	re_lumet_determine_currbootdev};
constexpr re_boot_ops boot_varne = {re_varne_set_bootdevs, re_varne_get_bootdevs,
	re_varne_set_nextboot, re_varne_get_nextboot, re_varne_set_boot_success,
	re_varne_determine_currbootdev, re_varne_set_reboot_reason};
// The reboot reason comes from the Varne routine; a change to that routine reaches both boards.
constexpr re_boot_ops boot_dossa = {re_dossa_set_bootdevs, re_dossa_get_bootdevs,
	re_dossa_set_nextboot, re_dossa_get_nextboot, re_dossa_set_boot_success,
	re_dossa_determine_currbootdev, re_varne_set_reboot_reason};
constexpr re_boot_ops boot_sellow = {re_sellow_set_bootdevs, re_sellow_get_bootdevs,
	re_sellow_set_nextboot, re_sellow_get_nextboot, re_sellow_set_boot_success,
	re_sellow_determine_currbootdev, re_sellow_set_reboot_reason};
constexpr re_boot_ops boot_nuvet = {re_nuvet_set_bootdevs, re_nuvet_get_bootdevs,
	re_nuvet_set_nextboot, re_nuvet_get_nextboot, re_nuvet_set_boot_success,
	re_nuvet_determine_currbootdev, re_nuvet_set_reboot_reason};
// The only record with its own write_cmos_reboot_reason; on the other boards that call does
// nothing.
constexpr re_boot_ops boot_morvel = {re_morvel_set_bootdevs, re_morvel_get_bootdevs,
	re_morvel_set_nextboot, re_morvel_get_nextboot, re_morvel_set_boot_success,
	re_morvel_determine_currbootdev, re_morvel_set_reboot_reason,
	re_morvel_write_cmos_reboot_reason};
constexpr re_boot_ops boot_dunmel = {re_dunmel_set_bootdevs, re_dunmel_get_bootdevs,
	re_dunmel_set_nextboot, re_dunmel_get_nextboot, re_dunmel_set_boot_success,
	re_dunmel_determine_currbootdev, re_dunmel_set_reboot_reason};
constexpr re_boot_ops boot_rk570 = {re_rk570_set_bootdevs, re_rk570_get_bootdevs,
	re_rk570_set_nextboot, re_rk570_get_nextboot, re_rk570_set_boot_success,
	re_rk570_determine_currbootdev, re_rk570_set_reboot_reason};

constexpr re_dog_ops dog_none = {};
// With no timeout check of its own, the board answers 0 from panic_on_wdog_timeout. The same holds
// for dog_kasso.
constexpr re_dog_ops dog_ulvar = {.dog_drvinit = ulvar_dog_drvinit};
constexpr re_dog_ops dog_kasso = {.dog_drvinit = re_kasso_dog_drvinit};
constexpr re_dog_ops dog_lumet = {re_lumet_dog_drvinit, re_lumet_panic_on_wdog_timeout};
constexpr re_dog_ops dog_varne = {re_varne_dog_drvinit, re_varne_panic_on_wdog_timeout};
// Starts the watchdog with the Lumet driver but checks for a timeout in its own way. dog_dunmel is
// the reverse mix: its own driver with the Sellow check.
constexpr re_dog_ops dog_fimbel = {re_lumet_dog_drvinit, re_fimbel_panic_on_wdog_timeout};
constexpr re_dog_ops dog_sellow = {re_sellow_dog_drvinit, re_sellow_panic_on_wdog_timeout};
constexpr re_dog_ops dog_morvel = {re_morvel_dog_drvinit, re_morvel_panic_on_wdog_timeout};
constexpr re_dog_ops dog_dunmel = {re_dunmel_dog_drvinit, re_sellow_panic_on_wdog_timeout};
constexpr re_dog_ops dog_rk570 = {re_rk570_dog_drvinit, re_rk570_panic_on_wdog_timeout};

constexpr re_mac_ops mac_none = {};
constexpr re_mac_ops mac_kasso = {re_kasso_fxp_map, nullptr, re_kasso_set_etherinfo_single};
constexpr re_mac_ops mac_lumet = {re_lumet_fxp_map, nullptr, re_lumet_set_etherinfo};
// Adds a bcm map but keeps the Lumet request handling, which in a dual chassis accepts cplane 0
// only.
constexpr re_mac_ops mac_varne = {re_varne_fxp_map, re_varne_bcm_map, re_lumet_set_etherinfo};
constexpr re_mac_ops mac_dossa = {re_dossa_fxp_map, re_dossa_bcm_map, re_dossa_set_etherinfo};
constexpr re_mac_ops mac_fimbel = {re_fimbel_fxp_map, nullptr, re_kasso_set_etherinfo_single};
constexpr re_mac_ops mac_morvel = {re_morvel_fxp_map, re_morvel_bcm_map, re_dossa_set_etherinfo};
constexpr re_mac_ops mac_pirret = {re_pirret_fxp_map, nullptr, re_pirret_set_etherinfo};

constexpr re_knob_ops knobs_none = {};
// Thermal control without the memory test; knobs_fimbel is the opposite, and knobs_morvel has
// both.
constexpr re_knob_ops knobs_dossa = {re_dossa_tcc_get, re_dossa_tcc_set, nullptr, nullptr};
constexpr re_knob_ops knobs_fimbel = {nullptr, nullptr, re_fimbel_ext_mem_test_get,
	re_fimbel_ext_mem_test_set};
constexpr re_knob_ops knobs_morvel = {re_morvel_tcc_get, re_morvel_tcc_set,
	re_morvel_ext_mem_test_get, re_morvel_ext_mem_test_set};

constexpr re_platform plat_none = {};
constexpr re_platform plat_kasso = {.scb_restart = re_kasso_scb_restart};
// The only record that supplies init_re_serialid; on the other boards the default empties the
// serial text.
constexpr re_platform plat_lumet = {.io_primitives = &teknor_io_primitives,
	.init_re_serialid = re_lumet_init_re_serialid, .scb_restart = re_lumet_scb_restart,
	.mmopen = re_lumet_mmopen, .mmclose = re_lumet_mmclose};
constexpr re_platform plat_varne = {.io_primitives = &force_io_primitives,
	.at24c32_regs = &at24c32_regs_force3, .smb_error_recovery = piix_smb_error_recovery,
	.smb_strap = 3, .scb_restart = re_varne_scb_restart, .mmopen = re_varne_mmopen, .mmclose = re_varne_mmclose};
// The uflash window runs from 0xfff00000 to 0xfff7ffff and ends just below the BIOS_512K window of
// the same row, so the two do not overlap.
constexpr re_platform plat_dossa = {.io_primitives = &force_io_primitives,
	.at24c32_regs = &at24c32_regs_force4, .scb_restart = re_varne_scb_restart,
	.sevrin_bootdevs = vlhost_dossa_sevrin_bootdevs, .uflash = {0xfff00000, 0x7ffff},
	.mmopen = re_dossa_mmopen, .mmclose = re_dossa_mmclose};
constexpr re_platform plat_fimbel = {.io_primitives = &teknor_io_primitives,
	.set_group = chsmb_set_group, .smb_error_recovery = chsmb_error_recovery,
	.mmopen = re_lumet_mmopen, .mmclose = re_lumet_mmclose};
// Despite its name, this serves rows 11, 12, 15 and 16, whose vendor is "kontron". Row 2, whose
// vendor is "teknor", uses plat_lumet.
constexpr re_platform plat_teknor = {.io_primitives = &teknor_io_primitives,
	.gpio_init = gpio_kontron_init, .mmopen = re_dossa_mmopen, .mmclose = re_dossa_mmclose};
constexpr re_platform plat_sellow = {.set_group = tavrel_set_group,
	.phys_to_logical = halvek_phys_to_logical, .gpio_init = gpio_celestica_tvr1_init,
	.mmopen = re_dossa_mmopen, .mmclose = re_dossa_mmclose};
constexpr re_platform plat_nuvet = {.set_group = tavrel_set_group,
	.phys_to_logical = belsar_cadrun_phys_to_logical, .gpio_init = gpio_intel_tvr1_init,
	.mmopen = re_dossa_mmopen, .mmclose = re_dossa_mmclose};
constexpr re_platform plat_dunmel = {.set_group = tavrel_set_group,
	.phys_to_logical = cosmet_phys_to_logical,
	.pcie_phys_to_logical = fenlow_pcie_phys_to_logical, .set_misc = re_dunmel_reconfig,
	.gpio_init = gpio_velorin_kw740_init, .mmopen = re_dunmel_mmopen, .mmclose = re_dunmel_mmclose};
// Same as plat_dunmel except for the PCIe slot table, so a change to the other members usually
// belongs in both.
constexpr re_platform plat_effrin = {.set_group = tavrel_set_group,
	.phys_to_logical = cosmet_phys_to_logical,
	.pcie_phys_to_logical = gossin_pcie_phys_to_logical, .set_misc = re_dunmel_reconfig,
	.gpio_init = gpio_velorin_kw740_init, .mmopen = re_dunmel_mmopen, .mmclose = re_dunmel_mmclose};
constexpr re_platform plat_brastel = {.set_group = tavrel_set_group,
	.phys_to_logical = doveth_phys_to_logical, .set_misc = re_rk570_set_tarvo_bootlist,
	.gpio_init = re_rk570_gpio_init, .mmopen = re_dossa_mmopen, .mmclose = re_dossa_mmclose};
// Same as plat_brastel except for phys_to_logical. Neither sets a PCIe slot table, so that pointer
// stays null.
constexpr re_platform plat_crovin = {.set_group = tavrel_set_group,
	.phys_to_logical = elsket_phys_to_logical, .set_misc = re_rk570_set_tarvo_bootlist,
	.gpio_init = re_rk570_gpio_init, .mmopen = re_dossa_mmopen, .mmclose = re_dossa_mmclose};

// These sets nest: a bit added here also reaches F_TEKNOR, F_FIMBEL and F_MORVEL and the rows
// built on them. F_TEKNOR works out as 0x40 | 0x8000 | 0x180000 = 0x188040.
constexpr uint32_t F_CPCI = RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC;
constexpr uint32_t F_TEKNOR = RE_F_NEXTBOOT_CURRENT | RE_F_TEKIIC | F_CPCI;
constexpr uint32_t F_FIMBEL = RE_F_HD_ONLY | RE_F_MEMTEST | RE_F_COMPACT_PROBE | F_TEKNOR;
constexpr uint32_t F_MORVEL = RE_F_MEMTEST | RE_F_TCC | RE_F_COMPACT_PROBE | RE_F_BIOS_LOCK |
	RE_F_CF_DMA | RE_F_ESB_UHCI | F_TEKNOR;
// Takes RE_F_PLATFORM_MAC by itself and not F_CPCI, so these boards and those of F_NUVET do not
// have RE_F_BOOTDEV_FAILOVER.
constexpr uint32_t F_SELLOW = RE_F_NEXTBOOT_CURRENT | RE_F_BIOS_LOCK | RE_F_CF_DMA |
	RE_F_PLATFORM_MAC | RE_F_ESB_UHCI | RE_F_ROOT_BOOTDEV;
constexpr uint32_t F_NUVET = F_SELLOW | RE_F_CF_HOTSWAP;

// Flattens a row and its shared records into one descriptor. It runs at compile time: constinit on
// the table rejects anything that would need start-up code, so the descriptors are ready before
// any constructor runs. Pointers are copied as they are, so boards of a family share the same
// writable MAC maps.
constexpr re_data
re_build(const re_model &m)
{
	const re_boot_ops &b = *m.boot;
	const re_dog_ops &w = *m.dog;
	const re_mac_ops &mac = *m.mac;
	const re_knob_ops &k = *m.knobs;
	const re_platform &p = *m.platform;
	// Starts with every field zero or null. A field added to re_data stays that way on all boards
	// until it is assigned below, and the compiler gives no error for it.
	re_data d{};
	d.features = m.features;
	d.def_bootdevs = m.def_bootdevs;
	// Built-in arrays can't be assigned whole, hence the element loops; their bounds must match
	// the array sizes in re_data.
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = m.layout->bootpos_bit[i];
	for (int i = 0; i < 4; i++)
		d.ata_bootpos[i] = m.layout->ata_bootpos[i];
	d.assembly_id = m.assembly_id;
	d.smb_strap = p.smb_strap;
	d.vendor = m.vendor;
	d.init_re_serialid = p.init_re_serialid;
	d.scb_restart = p.scb_restart;
	d.set_reboot_reason = b.set_reboot_reason;
	d.set_bootdevs = b.set_bootdevs;
	d.get_bootdevs = b.get_bootdevs;
	d.set_nextboot = b.set_nextboot;
	d.get_nextboot = b.get_nextboot;
	d.set_boot_success = b.set_boot_success;
	d.determine_currbootdev = b.determine_currbootdev;
	d.dog_drvinit = w.dog_drvinit;
	d.panic_on_wdog_timeout = w.panic_on_wdog_timeout;
	d.gpio_init = p.gpio_init;
	d.mmopen = p.mmopen;
	d.mmclose = p.mmclose;
	// No record has a member for this slot, so every model gets the default. A board with its own
	// version would need a new member in one of the records.
	d.enable_fpga_int15 = unsupported_enable_fpga_int15;
	d.write_cmos_reboot_reason = b.write_cmos_reboot_reason;
	d.set_group = p.set_group;
	d.smb_error_recovery = p.smb_error_recovery;
	d.fxp_map = mac.fxp_map;
	d.bcm_map = mac.bcm_map;
	d.set_etherinfo = mac.set_etherinfo;
	d.at24c32_regs = p.at24c32_regs;
	d.io_primitives = p.io_primitives;
	d.sevrin_bootdevs = p.sevrin_bootdevs;
	d.bios_pa = m.bios.pa;
	d.bios_len = m.bios.len;
	d.uflash_pa = p.uflash.pa;
	d.uflash_len = p.uflash.len;
	d.phys_to_logical = p.phys_to_logical;
	d.pcie_phys_to_logical = p.pcie_phys_to_logical;
	d.tcc_get = k.tcc_get;
	d.tcc_set = k.tcc_set;
	d.ext_mem_test_get = k.ext_mem_test_get;
	d.ext_mem_test_set = k.ext_mem_test_set;
	d.set_misc = p.set_misc;
	return d;
}

} // namespace

// The pointer table below has to hold one entry for each model.
static_assert(VLX_RE_MODELS <= VLX_RE_DATA_SLOTS);

// Row n is RE type n.
constinit const re_data vlx_re_models[VLX_RE_MODELS] = {
	// vendor, assembly, features, default boot mask, boot layout, boot store,
	// watchdog, MAC maps, knobs, BIOS window, platform
	// 0: ulvar
	re_build({"ulvar", 362, RE_F_CF_DMA | RE_F_BOOTDEV_FAILOVER | RE_F_ESB_UHCI, 0,
	    &layout_ulvar, &boot_none, &dog_ulvar, &mac_none, &knobs_none, BIOS_512K, &plat_none}),
	// 1: kasso
	re_build({"cpv5000", 363, RE_F_HOSTTEMP | RE_F_SIO_SWAP | F_CPCI, 0,
	    &layout_kasso, &boot_kasso, &dog_kasso, &mac_kasso, &knobs_none, BIOS_512K, &plat_kasso}),
	// 2: lumet
	re_build({"teknor", 314, F_TEKNOR, 0x0f,
	    &layout_lumet, &boot_lumet, &dog_lumet, &mac_lumet, &knobs_none, BIOS_512K, &plat_lumet}),
	// 3: varne
	re_build({"force", 335, F_TEKNOR | RE_F_SMB_SHARED | RE_F_PIIX_SMB, 0x0f,
	    &layout_lumet, &boot_varne, &dog_varne, &mac_varne, &knobs_none, BIOS_512K, &plat_varne}),
	// 4: dossa
	re_build({"force", 374, RE_F_TCC | RE_F_CBB_IRQ | RE_F_BIOS_LOCK | RE_F_SLOT_LED | F_TEKNOR,
	    0x1f, &layout_lumet, &boot_dossa, &dog_varne, &mac_dossa, &knobs_dossa, BIOS_512K,
	    &plat_dossa}),
	// 5: fimbel
	re_build({"kontron", 375, F_FIMBEL, 0x0f, &layout_lumet, &boot_lumet, &dog_fimbel,
	    &mac_fimbel, &knobs_fimbel, BIOS_512K, &plat_fimbel}),
	// 6: ggsnc
	re_build({nullptr, 0, RE_F_CF_DMA | F_CPCI, 0,
	    &layout_ggsnc, &boot_none, &dog_none, &mac_none, &knobs_none, BIOS_512K, &plat_none}),
	// 7: sellow
	re_build({"celestica", 400, F_SELLOW, 0x1f,
	    &layout_sellow, &boot_sellow, &dog_sellow, &mac_none, &knobs_none, BIOS_512K, &plat_sellow}),
	// 8: nuvet
	re_build({"intel", 414, F_NUVET, 0x1f,
	    &layout_nuvet, &boot_nuvet, &dog_sellow, &mac_none, &knobs_none, BIOS_512K, &plat_nuvet}),
	// 9: corrin
	re_build({"intel", 417, F_NUVET, 0x1f,
	    &layout_nuvet, &boot_nuvet, &dog_sellow, &mac_none, &knobs_none, BIOS_512K, &plat_nuvet}),
	// 10: fimbelplus
	re_build({"kontron", 427, F_FIMBEL, 0x1f, &layout_lumet, &boot_lumet, &dog_fimbel,
	    &mac_fimbel, &knobs_fimbel, BIOS_512K, &plat_fimbel}),
	// 11: morvel
	re_build({"kontron", 474, F_MORVEL, 0x1f, &layout_morvel, &boot_morvel, &dog_morvel,
	    &mac_morvel, &knobs_morvel, BIOS_1M, &plat_teknor}),
	// 12: teskel
	re_build({"kontron", 475, F_MORVEL, 0x1f, &layout_morvel, &boot_morvel, &dog_morvel,
	    &mac_morvel, &knobs_morvel, BIOS_1M, &plat_teknor}),
	// 13: dunmel
	re_build({"VELORIN NETWORKS", 449, F_NUVET, 0x3f,
	    &layout_dunmel, &boot_dunmel, &dog_dunmel, &mac_none, &knobs_none, BIOS_512K, &plat_dunmel}),
	// 14: effrin
	re_build({"VELORIN NETWORKS", 447, F_NUVET, 0x3f,
	    &layout_dunmel, &boot_dunmel, &dog_dunmel, &mac_none, &knobs_none, BIOS_512K, &plat_effrin}),
	// 15: pirret
	re_build({"kontron", 484, F_MORVEL, 0x1f, &layout_morvel, &boot_morvel, &dog_morvel,
	    &mac_pirret, &knobs_morvel, BIOS_1M, &plat_teknor}),
	// 16: holvin_4
	re_build({"kontron", 485, F_MORVEL, 0x1f, &layout_morvel, &boot_morvel, &dog_morvel,
	    &mac_pirret, &knobs_morvel, BIOS_1M, &plat_teknor}),
	// 17: brastel
	re_build({"VELORIN NETWORKS", 496, F_NUVET | RE_F_ATA_CH1_HOTPLUG, 0x1f,
	    &layout_rk570, &boot_rk570, &dog_rk570, &mac_none, &knobs_none, BIOS_1M, &plat_brastel}),
	// 18: crovin
	re_build({"VELORIN NETWORKS", 497, F_NUVET | RE_F_ATA_CH1_HOTPLUG, 0x1f,
	    &layout_rk570, &boot_rk570, &dog_rk570, &mac_none, &knobs_none, BIOS_1M, &plat_crovin}),
};

// Only slots 0 to 18 are filled; 19 to 30 are null. Identification copies a slot into this_re
// without testing it, so a new RE type needs both its row and its pointer here before its number
// is used. Keep slot n pointing at row n, since the named references and the type numbers both
// rely on it.
const re_data *const vlx_re_data[VLX_RE_DATA_SLOTS] = {
	&vlx_re_models[0], &vlx_re_models[1], &vlx_re_models[2], &vlx_re_models[3],
	&vlx_re_models[4], &vlx_re_models[5], &vlx_re_models[6], &vlx_re_models[7],
	&vlx_re_models[8], &vlx_re_models[9], &vlx_re_models[10], &vlx_re_models[11],
	&vlx_re_models[12], &vlx_re_models[13], &vlx_re_models[14], &vlx_re_models[15],
	&vlx_re_models[16], &vlx_re_models[17], &vlx_re_models[18],
};

} // namespace kernel

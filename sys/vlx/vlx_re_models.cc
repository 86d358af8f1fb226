// The routing-engine descriptors, one per board model, indexed by RE type
// in vlx_re_data. Every slot starts from its default (unsupported_...) and
// a model names only the operations its board has.

#include "vlx/vlx_re.h"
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

namespace kernel {

namespace {

constexpr re_data
re_defaults()
{
	re_data d{};
	d.smb_strap = 1;
	d.init_re_serialid = unsupported_init_re_serialid;
	d.scb_restart = unsupported_scb_restart;
	d.set_reboot_reason = unsupported_set_reboot_reason;
	d.set_bootdevs = unsupported_set_bootdevs;
	d.get_bootdevs = unsupported_get_bootdevs;
	d.set_nextboot = unsupported_set_nextboot;
	d.get_nextboot = unsupported_get_nextboot;
	d.set_boot_success = unsupported_set_boot_success;
	d.determine_currbootdev = unsupported_determine_currbootdev;
	d.dog_drvinit = unsupported_dog_drvinit;
	d.panic_on_wdog_timeout = unsupported_panic_on_wdog_timeout;
	d.gpio_init = unsupported_gpio_init;
	d.mmopen = unsupported_mmopen;
	d.mmclose = unsupported_mmclose;
	d.enable_fpga_int15 = unsupported_enable_fpga_int15;
	d.write_cmos_reboot_reason = unsupported_write_cmos_reboot_reason;
	d.set_group = unsupported_set_group;
	d.smb_error_recovery = unsupported_smb_error_recovery;
	d.sevrin_bootdevs = vlhost_sevrin_bootdevs;
	return d;
}

template <typename F>
constexpr re_data
re_model(F fill)
{
	re_data d = re_defaults();
	fill(d);
	return d;
}

} // namespace

// RE type 0.
constinit const re_data ulvar_data = re_model([](re_data &d) {
	d.dog_drvinit = ulvar_dog_drvinit;
	d.features = RE_F_CF_DMA | RE_F_BOOTDEV_FAILOVER | RE_F_ESB_UHCI;
	const uint8_t pos[15] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 10;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 362;
	d.vendor = "ulvar";
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
});

// RE type 1.
constinit const re_data re_kasso_data = re_model([](re_data &d) {
	d.dog_drvinit = re_kasso_dog_drvinit;
	d.features = RE_F_HOSTTEMP | RE_F_SIO_SWAP | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC;
	const uint8_t pos[15] = {0x03, 0x00, 0xff, 0xff, 0xff, 0xff, 0x02, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 10;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 363;
	d.vendor = "cpv5000";
	d.set_boot_success = re_kasso_set_boot_success;
	d.scb_restart = re_kasso_scb_restart;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
	d.fxp_map = re_kasso_fxp_map;
	d.set_etherinfo = re_kasso_set_etherinfo_single;
});

// RE type 2.
constinit const re_data re_lumet_data = re_model([](re_data &d) {
	d.io_primitives = &teknor_io_primitives;
	d.dog_drvinit = re_lumet_dog_drvinit;
	d.panic_on_wdog_timeout = re_lumet_panic_on_wdog_timeout;
	d.features = RE_F_NEXTBOOT_CURRENT | RE_F_TEKIIC | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC;
	d.def_bootdevs = 0x0f;
	const uint8_t pos[15] = {0xff, 0x00, 0x03, 0xff, 0xff, 0xff, 0x02, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 10;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 314;
	d.vendor = "teknor";
	d.set_bootdevs = re_lumet_set_bootdevs;
	d.get_bootdevs = re_lumet_get_bootdevs;
	d.set_nextboot = re_lumet_set_nextboot;
	d.get_nextboot = re_lumet_get_nextboot;
	d.set_boot_success = re_lumet_set_boot_success;
	d.determine_currbootdev = re_lumet_determine_currbootdev;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
	d.init_re_serialid = re_lumet_init_re_serialid;
	d.fxp_map = re_lumet_fxp_map;
	d.set_etherinfo = re_lumet_set_etherinfo;
	d.scb_restart = re_lumet_scb_restart;
});

// RE type 3.
constinit const re_data re_varne_data = re_model([](re_data &d) {
	d.at24c32_regs = &at24c32_regs_force3;
	d.io_primitives = &force_io_primitives;
	d.smb_error_recovery = piix_smb_error_recovery;
	d.dog_drvinit = re_varne_dog_drvinit;
	d.panic_on_wdog_timeout = re_varne_panic_on_wdog_timeout;
	d.features = RE_F_NEXTBOOT_CURRENT | RE_F_TEKIIC | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC | RE_F_SMB_SHARED | RE_F_PIIX_SMB;
	d.def_bootdevs = 0x0f;
	const uint8_t pos[15] = {0xff, 0x00, 0x03, 0xff, 0xff, 0xff, 0x02, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 10;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 335;
	d.smb_strap = 3;
	d.vendor = "force";
	d.set_bootdevs = re_varne_set_bootdevs;
	d.get_bootdevs = re_varne_get_bootdevs;
	d.set_nextboot = re_varne_set_nextboot;
	d.get_nextboot = re_varne_get_nextboot;
	d.set_boot_success = re_varne_set_boot_success;
	d.determine_currbootdev = re_varne_determine_currbootdev;
	d.set_reboot_reason = re_varne_set_reboot_reason;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
	d.fxp_map = re_varne_fxp_map;
	d.bcm_map = re_varne_bcm_map;
	d.set_etherinfo = re_lumet_set_etherinfo;
	d.scb_restart = re_varne_scb_restart;
});

// RE type 4.
constinit const re_data re_dossa_data = re_model([](re_data &d) {
	d.tcc_get = re_dossa_tcc_get;
	d.tcc_set = re_dossa_tcc_set;
	d.at24c32_regs = &at24c32_regs_force4;
	d.io_primitives = &force_io_primitives;
	d.dog_drvinit = re_varne_dog_drvinit;
	d.panic_on_wdog_timeout = re_varne_panic_on_wdog_timeout;
	d.features = RE_F_TCC | RE_F_NEXTBOOT_CURRENT | RE_F_CBB_IRQ | RE_F_BIOS_LOCK | RE_F_SLOT_LED | RE_F_TEKIIC | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0x03, 0xff, 0xff, 0xff, 0x02, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 10;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 374;
	d.vendor = "force";
	d.set_bootdevs = re_dossa_set_bootdevs;
	d.get_bootdevs = re_dossa_get_bootdevs;
	d.set_nextboot = re_dossa_set_nextboot;
	d.get_nextboot = re_dossa_get_nextboot;
	d.set_boot_success = re_dossa_set_boot_success;
	d.determine_currbootdev = re_dossa_determine_currbootdev;
	d.set_reboot_reason = re_varne_set_reboot_reason;
	d.sevrin_bootdevs = vlhost_dossa_sevrin_bootdevs;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
	d.uflash_pa = 0xfff00000;
	d.uflash_len = 0x7ffff;
	d.fxp_map = re_dossa_fxp_map;
	d.bcm_map = re_dossa_bcm_map;
	d.set_etherinfo = re_dossa_set_etherinfo;
	d.scb_restart = re_varne_scb_restart;
});

// RE type 5.
constinit const re_data re_fimbel_data = re_model([](re_data &d) {
	d.ext_mem_test_get = re_fimbel_ext_mem_test_get;
	d.ext_mem_test_set = re_fimbel_ext_mem_test_set;
	d.io_primitives = &teknor_io_primitives;
	d.set_group = chsmb_set_group;
	d.smb_error_recovery = chsmb_error_recovery;
	d.dog_drvinit = re_lumet_dog_drvinit;
	d.panic_on_wdog_timeout = re_fimbel_panic_on_wdog_timeout;
	d.features = RE_F_HD_ONLY | RE_F_MEMTEST | RE_F_NEXTBOOT_CURRENT | RE_F_COMPACT_PROBE | RE_F_TEKIIC | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC;
	d.def_bootdevs = 0x0f;
	const uint8_t pos[15] = {0xff, 0x00, 0x03, 0xff, 0xff, 0xff, 0x02, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 10;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 375;
	d.vendor = "kontron";
	d.set_bootdevs = re_lumet_set_bootdevs;
	d.get_bootdevs = re_lumet_get_bootdevs;
	d.set_nextboot = re_lumet_set_nextboot;
	d.get_nextboot = re_lumet_get_nextboot;
	d.set_boot_success = re_lumet_set_boot_success;
	d.determine_currbootdev = re_lumet_determine_currbootdev;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
	d.fxp_map = re_fimbel_fxp_map;
	d.set_etherinfo = re_kasso_set_etherinfo_single;
});

// RE type 6.
constinit const re_data ggsnc_data = re_model([](re_data &d) {
	d.features = RE_F_CF_DMA | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC;
	const uint8_t pos[15] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 11;
	d.ata_bootpos[1] = 11;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 0;
	d.vendor = nullptr;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
});

// RE type 7.
constinit const re_data re_sellow_data = re_model([](re_data &d) {
	d.phys_to_logical = halvek_phys_to_logical;
	d.dog_drvinit = re_sellow_dog_drvinit;
	d.panic_on_wdog_timeout = re_sellow_panic_on_wdog_timeout;
	d.set_group = tavrel_set_group;
	d.features = RE_F_NEXTBOOT_CURRENT | RE_F_BIOS_LOCK | RE_F_CF_DMA | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI | RE_F_ROOT_BOOTDEV;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0xff, 0xff, 0xff, 0x04, 0xff, 0x03, 0x02, 0x01, 0xff, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 7;
	d.ata_bootpos[1] = 11;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 400;
	d.vendor = "celestica";
	d.set_bootdevs = re_sellow_set_bootdevs;
	d.get_bootdevs = re_sellow_get_bootdevs;
	d.set_nextboot = re_sellow_set_nextboot;
	d.get_nextboot = re_sellow_get_nextboot;
	d.set_boot_success = re_sellow_set_boot_success;
	d.determine_currbootdev = re_sellow_determine_currbootdev;
	d.set_reboot_reason = re_sellow_set_reboot_reason;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
});

// RE type 8.
constinit const re_data re_nuvet_data = re_model([](re_data &d) {
	d.phys_to_logical = belsar_cadrun_phys_to_logical;
	d.dog_drvinit = re_sellow_dog_drvinit;
	d.panic_on_wdog_timeout = re_sellow_panic_on_wdog_timeout;
	d.set_group = tavrel_set_group;
	d.features = RE_F_NEXTBOOT_CURRENT | RE_F_BIOS_LOCK | RE_F_CF_DMA | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI | RE_F_ROOT_BOOTDEV | RE_F_CF_HOTSWAP;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0xff, 0xff, 0xff, 0x04, 0xff, 0x03, 0x02, 0x01, 0xff, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 7;
	d.ata_bootpos[1] = 8;
	d.ata_bootpos[2] = 9;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 414;
	d.vendor = "intel";
	d.set_bootdevs = re_nuvet_set_bootdevs;
	d.get_bootdevs = re_nuvet_get_bootdevs;
	d.set_nextboot = re_nuvet_set_nextboot;
	d.get_nextboot = re_nuvet_get_nextboot;
	d.set_boot_success = re_nuvet_set_boot_success;
	d.determine_currbootdev = re_nuvet_determine_currbootdev;
	d.set_reboot_reason = re_nuvet_set_reboot_reason;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
});

// RE type 9.
constinit const re_data re_corrin_data = re_model([](re_data &d) {
	d.phys_to_logical = belsar_cadrun_phys_to_logical;
	d.dog_drvinit = re_sellow_dog_drvinit;
	d.panic_on_wdog_timeout = re_sellow_panic_on_wdog_timeout;
	d.set_group = tavrel_set_group;
	d.features = RE_F_NEXTBOOT_CURRENT | RE_F_BIOS_LOCK | RE_F_CF_DMA | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI | RE_F_ROOT_BOOTDEV | RE_F_CF_HOTSWAP;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0xff, 0xff, 0xff, 0x04, 0xff, 0x03, 0x02, 0x01, 0xff, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 7;
	d.ata_bootpos[1] = 8;
	d.ata_bootpos[2] = 9;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 417;
	d.vendor = "intel";
	d.set_bootdevs = re_nuvet_set_bootdevs;
	d.get_bootdevs = re_nuvet_get_bootdevs;
	d.set_nextboot = re_nuvet_set_nextboot;
	d.get_nextboot = re_nuvet_get_nextboot;
	d.set_boot_success = re_nuvet_set_boot_success;
	d.determine_currbootdev = re_nuvet_determine_currbootdev;
	d.set_reboot_reason = re_nuvet_set_reboot_reason;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
});

// RE type 10.
constinit const re_data re_fimbelplus_data = re_model([](re_data &d) {
	d.ext_mem_test_get = re_fimbel_ext_mem_test_get;
	d.ext_mem_test_set = re_fimbel_ext_mem_test_set;
	d.io_primitives = &teknor_io_primitives;
	d.set_group = chsmb_set_group;
	d.smb_error_recovery = chsmb_error_recovery;
	d.dog_drvinit = re_lumet_dog_drvinit;
	d.panic_on_wdog_timeout = re_fimbel_panic_on_wdog_timeout;
	d.features = RE_F_HD_ONLY | RE_F_MEMTEST | RE_F_NEXTBOOT_CURRENT | RE_F_COMPACT_PROBE | RE_F_TEKIIC | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0x03, 0xff, 0xff, 0xff, 0x02, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 10;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 427;
	d.vendor = "kontron";
	d.set_bootdevs = re_lumet_set_bootdevs;
	d.get_bootdevs = re_lumet_get_bootdevs;
	d.set_nextboot = re_lumet_set_nextboot;
	d.get_nextboot = re_lumet_get_nextboot;
	d.set_boot_success = re_lumet_set_boot_success;
	d.determine_currbootdev = re_lumet_determine_currbootdev;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
	d.fxp_map = re_fimbel_fxp_map;
	d.set_etherinfo = re_kasso_set_etherinfo_single;
});

// RE type 11.
constinit const re_data re_morvel_data = re_model([](re_data &d) {
	d.tcc_get = re_morvel_tcc_get;
	d.tcc_set = re_morvel_tcc_set;
	d.ext_mem_test_get = re_morvel_ext_mem_test_get;
	d.ext_mem_test_set = re_morvel_ext_mem_test_set;
	d.io_primitives = &teknor_io_primitives;
	d.dog_drvinit = re_morvel_dog_drvinit;
	d.panic_on_wdog_timeout = re_morvel_panic_on_wdog_timeout;
	d.features = RE_F_MEMTEST | RE_F_TCC | RE_F_NEXTBOOT_CURRENT | RE_F_COMPACT_PROBE | RE_F_BIOS_LOCK | RE_F_TEKIIC | RE_F_CF_DMA | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0xff, 0xff, 0xff, 0x03, 0x02, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 11;
	d.ata_bootpos[2] = 10;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 474;
	d.vendor = "kontron";
	d.set_bootdevs = re_morvel_set_bootdevs;
	d.get_bootdevs = re_morvel_get_bootdevs;
	d.set_nextboot = re_morvel_set_nextboot;
	d.get_nextboot = re_morvel_get_nextboot;
	d.set_boot_success = re_morvel_set_boot_success;
	d.determine_currbootdev = re_morvel_determine_currbootdev;
	d.set_reboot_reason = re_morvel_set_reboot_reason;
	d.write_cmos_reboot_reason = re_morvel_write_cmos_reboot_reason;
	d.bios_pa = 0xfff00000;
	d.bios_len = 0xfffff;
	d.fxp_map = re_morvel_fxp_map;
	d.bcm_map = re_morvel_bcm_map;
	d.set_etherinfo = re_dossa_set_etherinfo;
});

// RE type 12.
constinit const re_data re_teskel_data = re_model([](re_data &d) {
	d.tcc_get = re_morvel_tcc_get;
	d.tcc_set = re_morvel_tcc_set;
	d.ext_mem_test_get = re_morvel_ext_mem_test_get;
	d.ext_mem_test_set = re_morvel_ext_mem_test_set;
	d.io_primitives = &teknor_io_primitives;
	d.dog_drvinit = re_morvel_dog_drvinit;
	d.panic_on_wdog_timeout = re_morvel_panic_on_wdog_timeout;
	d.features = RE_F_MEMTEST | RE_F_TCC | RE_F_NEXTBOOT_CURRENT | RE_F_COMPACT_PROBE | RE_F_BIOS_LOCK | RE_F_TEKIIC | RE_F_CF_DMA | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0xff, 0xff, 0xff, 0x03, 0x02, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 11;
	d.ata_bootpos[2] = 10;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 475;
	d.vendor = "kontron";
	d.set_bootdevs = re_morvel_set_bootdevs;
	d.get_bootdevs = re_morvel_get_bootdevs;
	d.set_nextboot = re_morvel_set_nextboot;
	d.get_nextboot = re_morvel_get_nextboot;
	d.set_boot_success = re_morvel_set_boot_success;
	d.determine_currbootdev = re_morvel_determine_currbootdev;
	d.set_reboot_reason = re_morvel_set_reboot_reason;
	d.write_cmos_reboot_reason = re_morvel_write_cmos_reboot_reason;
	d.bios_pa = 0xfff00000;
	d.bios_len = 0xfffff;
	d.fxp_map = re_morvel_fxp_map;
	d.bcm_map = re_morvel_bcm_map;
	d.set_etherinfo = re_dossa_set_etherinfo;
});

// RE type 13.
constinit const re_data re_dunmel_data = re_model([](re_data &d) {
	d.phys_to_logical = cosmet_phys_to_logical;
	d.pcie_phys_to_logical = fenlow_pcie_phys_to_logical;
	d.set_misc = re_dunmel_reconfig;
	d.dog_drvinit = re_dunmel_dog_drvinit;
	d.panic_on_wdog_timeout = re_sellow_panic_on_wdog_timeout;
	d.set_group = tavrel_set_group;
	d.features = RE_F_NEXTBOOT_CURRENT | RE_F_BIOS_LOCK | RE_F_CF_DMA | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI | RE_F_ROOT_BOOTDEV | RE_F_CF_HOTSWAP;
	d.def_bootdevs = 0x3f;
	const uint8_t pos[15] = {0xff, 0xff, 0xff, 0xff, 0xff, 0x03, 0xff, 0x05, 0x04, 0xff, 0x02, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 7;
	d.ata_bootpos[1] = 11;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 449;
	d.vendor = "VELORIN NETWORKS";
	d.set_bootdevs = re_dunmel_set_bootdevs;
	d.get_bootdevs = re_dunmel_get_bootdevs;
	d.set_nextboot = re_dunmel_set_nextboot;
	d.get_nextboot = re_dunmel_get_nextboot;
	d.set_boot_success = re_dunmel_set_boot_success;
	d.determine_currbootdev = re_dunmel_determine_currbootdev;
	d.set_reboot_reason = re_dunmel_set_reboot_reason;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
});

// RE type 14.
constinit const re_data re_effrin_data = re_model([](re_data &d) {
	d.phys_to_logical = cosmet_phys_to_logical;
	d.pcie_phys_to_logical = gossin_pcie_phys_to_logical;
	d.set_misc = re_dunmel_reconfig;
	d.dog_drvinit = re_dunmel_dog_drvinit;
	d.panic_on_wdog_timeout = re_sellow_panic_on_wdog_timeout;
	d.set_group = tavrel_set_group;
	d.features = RE_F_NEXTBOOT_CURRENT | RE_F_BIOS_LOCK | RE_F_CF_DMA | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI | RE_F_ROOT_BOOTDEV | RE_F_CF_HOTSWAP;
	d.def_bootdevs = 0x3f;
	const uint8_t pos[15] = {0xff, 0xff, 0xff, 0xff, 0xff, 0x03, 0xff, 0x05, 0x04, 0xff, 0x02, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 7;
	d.ata_bootpos[1] = 11;
	d.ata_bootpos[2] = 11;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 447;
	d.vendor = "VELORIN NETWORKS";
	d.set_bootdevs = re_dunmel_set_bootdevs;
	d.get_bootdevs = re_dunmel_get_bootdevs;
	d.set_nextboot = re_dunmel_set_nextboot;
	d.get_nextboot = re_dunmel_get_nextboot;
	d.set_boot_success = re_dunmel_set_boot_success;
	d.determine_currbootdev = re_dunmel_determine_currbootdev;
	d.set_reboot_reason = re_dunmel_set_reboot_reason;
	d.bios_pa = 0xfff80000;
	d.bios_len = 0x7ffff;
});

// RE type 15.
constinit const re_data re_pirret_data = re_model([](re_data &d) {
	d.tcc_get = re_morvel_tcc_get;
	d.tcc_set = re_morvel_tcc_set;
	d.ext_mem_test_get = re_morvel_ext_mem_test_get;
	d.ext_mem_test_set = re_morvel_ext_mem_test_set;
	d.io_primitives = &teknor_io_primitives;
	d.dog_drvinit = re_morvel_dog_drvinit;
	d.panic_on_wdog_timeout = re_morvel_panic_on_wdog_timeout;
	d.features = RE_F_MEMTEST | RE_F_TCC | RE_F_NEXTBOOT_CURRENT | RE_F_COMPACT_PROBE | RE_F_BIOS_LOCK | RE_F_TEKIIC | RE_F_CF_DMA | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0xff, 0xff, 0xff, 0x03, 0x02, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 11;
	d.ata_bootpos[2] = 10;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 484;
	d.vendor = "kontron";
	d.set_bootdevs = re_morvel_set_bootdevs;
	d.get_bootdevs = re_morvel_get_bootdevs;
	d.set_nextboot = re_morvel_set_nextboot;
	d.get_nextboot = re_morvel_get_nextboot;
	d.set_boot_success = re_morvel_set_boot_success;
	d.determine_currbootdev = re_morvel_determine_currbootdev;
	d.set_reboot_reason = re_morvel_set_reboot_reason;
	d.write_cmos_reboot_reason = re_morvel_write_cmos_reboot_reason;
	d.bios_pa = 0xfff00000;
	d.bios_len = 0xfffff;
	d.fxp_map = re_pirret_fxp_map;
	d.set_etherinfo = re_pirret_set_etherinfo;
});

// RE type 16.
constinit const re_data re_holvin_4_data = re_model([](re_data &d) {
	d.tcc_get = re_morvel_tcc_get;
	d.tcc_set = re_morvel_tcc_set;
	d.ext_mem_test_get = re_morvel_ext_mem_test_get;
	d.ext_mem_test_set = re_morvel_ext_mem_test_set;
	d.io_primitives = &teknor_io_primitives;
	d.dog_drvinit = re_morvel_dog_drvinit;
	d.panic_on_wdog_timeout = re_morvel_panic_on_wdog_timeout;
	d.features = RE_F_MEMTEST | RE_F_TCC | RE_F_NEXTBOOT_CURRENT | RE_F_COMPACT_PROBE | RE_F_BIOS_LOCK | RE_F_TEKIIC | RE_F_CF_DMA | RE_F_BOOTDEV_FAILOVER | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0xff, 0xff, 0xff, 0x03, 0x02, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 6;
	d.ata_bootpos[1] = 11;
	d.ata_bootpos[2] = 10;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 485;
	d.vendor = "kontron";
	d.set_bootdevs = re_morvel_set_bootdevs;
	d.get_bootdevs = re_morvel_get_bootdevs;
	d.set_nextboot = re_morvel_set_nextboot;
	d.get_nextboot = re_morvel_get_nextboot;
	d.set_boot_success = re_morvel_set_boot_success;
	d.determine_currbootdev = re_morvel_determine_currbootdev;
	d.set_reboot_reason = re_morvel_set_reboot_reason;
	d.write_cmos_reboot_reason = re_morvel_write_cmos_reboot_reason;
	d.bios_pa = 0xfff00000;
	d.bios_len = 0xfffff;
	d.fxp_map = re_pirret_fxp_map;
	d.set_etherinfo = re_pirret_set_etherinfo;
});

// RE type 17.
constinit const re_data re_brastel_data = re_model([](re_data &d) {
	d.phys_to_logical = doveth_phys_to_logical;
	d.dog_drvinit = re_rk570_dog_drvinit;
	d.panic_on_wdog_timeout = re_rk570_panic_on_wdog_timeout;
	d.set_group = tavrel_set_group;
	d.features = RE_F_NEXTBOOT_CURRENT | RE_F_BIOS_LOCK | RE_F_CF_DMA | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI | RE_F_ROOT_BOOTDEV | RE_F_CF_HOTSWAP | RE_F_ATA_CH1_HOTPLUG;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0xff, 0xff, 0xff, 0x01, 0xff, 0x04, 0x03, 0x02, 0xff, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 7;
	d.ata_bootpos[1] = 8;
	d.ata_bootpos[2] = 9;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 496;
	d.vendor = "VELORIN NETWORKS";
	d.set_bootdevs = re_rk570_set_bootdevs;
	d.get_bootdevs = re_rk570_get_bootdevs;
	d.set_nextboot = re_rk570_set_nextboot;
	d.get_nextboot = re_rk570_get_nextboot;
	d.set_boot_success = re_rk570_set_boot_success;
	d.determine_currbootdev = re_rk570_determine_currbootdev;
	d.set_reboot_reason = re_rk570_set_reboot_reason;
	d.bios_pa = 0xfff00000;
	d.bios_len = 0xfffff;
	d.set_misc = re_rk570_set_tarvo_bootlist;
});

// RE type 18.
constinit const re_data re_crovin_data = re_model([](re_data &d) {
	d.phys_to_logical = elsket_phys_to_logical;
	d.dog_drvinit = re_rk570_dog_drvinit;
	d.panic_on_wdog_timeout = re_rk570_panic_on_wdog_timeout;
	d.set_group = tavrel_set_group;
	d.features = RE_F_NEXTBOOT_CURRENT | RE_F_BIOS_LOCK | RE_F_CF_DMA | RE_F_PLATFORM_MAC | RE_F_ESB_UHCI | RE_F_ROOT_BOOTDEV | RE_F_CF_HOTSWAP | RE_F_ATA_CH1_HOTPLUG;
	d.def_bootdevs = 0x1f;
	const uint8_t pos[15] = {0xff, 0x00, 0xff, 0xff, 0xff, 0x01, 0xff, 0x04, 0x03, 0x02, 0xff, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 15; i++)
		d.bootpos_bit[i] = pos[i];
	d.ata_bootpos[0] = 7;
	d.ata_bootpos[1] = 8;
	d.ata_bootpos[2] = 9;
	d.ata_bootpos[3] = 11;
	d.assembly_id = 497;
	d.vendor = "VELORIN NETWORKS";
	d.set_bootdevs = re_rk570_set_bootdevs;
	d.get_bootdevs = re_rk570_get_bootdevs;
	d.set_nextboot = re_rk570_set_nextboot;
	d.get_nextboot = re_rk570_get_nextboot;
	d.set_boot_success = re_rk570_set_boot_success;
	d.determine_currbootdev = re_rk570_determine_currbootdev;
	d.set_reboot_reason = re_rk570_set_reboot_reason;
	d.bios_pa = 0xfff00000;
	d.bios_len = 0xfffff;
	d.set_misc = re_rk570_set_tarvo_bootlist;
});

const re_data *const vlx_re_data[VLX_RE_DATA_SLOTS] = {
	&ulvar_data,
	&re_kasso_data,
	&re_lumet_data,
	&re_varne_data,
	&re_dossa_data,
	&re_fimbel_data,
	&ggsnc_data,
	&re_sellow_data,
	&re_nuvet_data,
	&re_corrin_data,
	&re_fimbelplus_data,
	&re_morvel_data,
	&re_teskel_data,
	&re_dunmel_data,
	&re_effrin_data,
	&re_pirret_data,
	&re_holvin_4_data,
	&re_brastel_data,
	&re_crovin_data,
};

} // namespace kernel

// Product identification from the chassis: the product id in the chassis
// EEPROM, the chassis I/O expanders that tell the variants of a product
// apart, and the branch routers' RE EEPROM and cluster byte.

#include "vlx/vlx_prodinfo.h"
#include "dev/smbus/chsmb.h"
#include "dev/smbus/smb_ctlr.h"
#include "sys/kenv.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_mastership.h"
#include "vlx/vlx_mcluster.h"
#include "vlx/vlx_prodinfo_int.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_ident.h"

namespace kernel {

namespace {

constexpr int CLUSTER_MAGIC_OFF = 62;
constexpr int CLUSTER_BYTE_OFF = 64;

// The multichassis kinds trace the interface-state queue from boot.
void
trace_ifstate_from_boot()
{
	if (prodinfo_trace_ifstate != nullptr)
		prodinfo_trace_ifstate();
}

// One byte at offset 0xff of the chassis I/O expander; -1 after the read
// error's message.
int
ioexp_byte()
{
	uint8_t v = 0;
	if (int e = smb_ctlr_read(CHASSIS_IOEXP_ADDR, 0xff, SMB_F_QUIET, 1, &v)) {
		printf("ERROR: error %d in reading the SMB I2C I/O expander\n", e);
		return -1;
	}
	return v;
}

uint16_t
assembly_of(const uint8_t *eeprom)
{
	return uint16_t((eeprom[4] << 8) | eeprom[5]);
}

// The branch routers' descriptor change: RE type t with its own entry.
void
take_re_entry(int t)
{
	vlx_re_type = t;
	if (t >= 0 && t < VLX_RE_DATA_SLOTS && vlx_re_data[t] != nullptr)
		this_re = vlx_re_data[t];
	set_re_name();
}

// The branch routers' common end: the RE model again (the type may have
// changed), and the cluster the chassis EEPROM places this chassis in.
void
branch_router_tail(const uint8_t *eeprom)
{
	vlx_set_re_model(nullptr);
	vlx_re_slotid = 0;
	int member = 15, cluster = 15;
	if (eeprom[CLUSTER_MAGIC_OFF] == 0xae && eeprom[CLUSTER_MAGIC_OFF + 1] == 0x01) {
		member = eeprom[CLUSTER_BYTE_OFF] & 0x0f;
		cluster = eeprom[CLUSTER_BYTE_OFF] >> 4;
	}
	mcluster_init(member, cluster);
	const mcluster_context_t &c = mcluster_context;
	if (c.mc_cluster != 0)
		vlx_router_max_fpc_slots = uint32_t(c.mc_fpc_slots) * uint32_t(c.mc_nmembers);
}

void
unknown_product(int slot)
{
	prodinfo_set(0, slot);
}

// The T-series: the chassis kind from the expander, the chassis number
// from the boot environment.
void
tolan_product()
{
	int kind = cb_tolan_chassis_type();
	if (kind < 0) {
		printf("ERROR: Ambrel/Brovant/cuvrel chassis identification failed\n");
		unknown_product(0);
		return;
	}
	int n = vlx_tolan_get_chassis_id();
	if (kind == 0x48) {
		if (n > 4) {
			printf("\nERROR: LCC number %d beyond range 0..%d\n", n - 1, 3);
			unknown_product(0);
			prodinfo_set_chassis_id(0);
			return;
		}
		prodinfo_set_chassis_id(uint32_t(n));
		prodinfo_set(7, -1);
		if (n != 0)
			prodinfo_set_limits(8, 32, 4, 2);
		trace_ifstate_from_boot();
	} else {
		if (n != 0) {
			printf("\nERROR: CB switch setting 'M' is invalid on this platform.\n\n");
			if (n - 1 != 0)
				printf("\nERROR: CB Chassis number %d is invalid.\n\n", n - 1);
		}
		if (kind == 0x08) {
			prodinfo_set(8, -1);
		} else {
			prodinfo_set_chassis_id(16);
			prodinfo_set(10, -1);
			prodinfo_set_limits(32, 32, 4, 2);
			trace_ifstate_from_boot();
		}
	}
	mastership_register_shutdown_handover();
}

void
galtor_product(int one_type, bool two_sets_type)
{
	int id = vlx_galtor_get_chassis_id();
	if (id < 0) {
		unknown_product(0);
		return;
	}
	if (id == 1) {
		prodinfo_set(one_type, -1);
		prodinfo_set_limits(12, 12, -1, 4);
	} else {
		if (two_sets_type)
			prodinfo_set(33, -1);
		prodinfo_set_limits(6, 6, -1, 4);
	}
	mastership_register_shutdown_handover();
}

// The branch routers whose chassis id alone names the board.
void
tavrel_fixed(int re_type, int plain, const uint8_t *eeprom)
{
	tavrel_smb_init();
	take_re_entry(re_type);
	prodinfo_set(prodinfo_kvr(plain, kvr_type_of(plain)), -1);
	branch_router_tail(eeprom);
}

void
by_product_id(int id, const uint8_t *eeprom)
{
	switch (id) {
	case 1282:
		prodinfo_set(5, 0);
		break;
	case 1283: {
		int re = smb_qv55_get_re_id();
		if (re < 0) {
			printf("WARNING: routing engine slot identification failed\n");
			unknown_product(0);
		} else {
			prodinfo_set(4, re);
		}
		mastership_register_shutdown_handover();
		break;
	}
	case 1284:
		// The Wendril chassis check has no source of its own here: it
		// answers 0, the Yarrin.
		prodinfo_set(6, -1);
		mastership_register_shutdown_handover();
		break;
	case 1285:
		prodinfo_set(3, -1);
		break;
	case 1286:
		prodinfo_set(2, -1);
		break;
	case 1287:
		tolan_product();
		break;
	case 1290:
		printf("ERROR:Rostev vs Qualin chassis identification failed\n");
		unknown_product(0);
		break;
	case 1292:
		chsmb_init();
		prodinfo_set(14, 0);
		break;
	case 1293:
		chsmb_init();
		prodinfo_set(15, -1);
		mastership_register_shutdown_handover();
		break;
	case 1294:
		prodinfo_set(prodinfo_kvr(16, 24), 0);
		break;
	case 1295: {
		tavrel_smb_init();
		uint8_t re[CHASSIS_EEPROM_LEN];
		if (tavrel_set_group(0) == 0 && vlx_re_eeprom_read(re, 0, sizeof(re)) == 0 &&
		    assembly_of(re) == 417) {
			vlx_re_type = 9;
			prodinfo_set(prodinfo_kvr(18, 26), -1);
		} else {
			vlx_re_type = 8;
			prodinfo_set(prodinfo_kvr(17, 25), -1);
		}
		branch_router_tail(eeprom);
		break;
	}
	case 1296:
		chsmb_init();
		prodinfo_set(19, 0);
		break;
	case 1297:
		prodinfo_set(20, -1);
		prodinfo_set_limits(6, 6, -1, 1);
		mastership_register_shutdown_handover();
		break;
	case 1298:
		galtor_product(21, true);
		break;
	case 1299: {
		tavrel_smb_init();
		uint8_t re[CHASSIS_EEPROM_LEN];
		if (tavrel_set_group(0) == 0 && vlx_re_eeprom_read(re, 0, sizeof(re)) == 0) {
			if (assembly_of(re) == 447) {
				vlx_re_type = 14;
				prodinfo_set(prodinfo_kvr(23, 28), -1);
			} else if (assembly_of(re) == 449) {
				take_re_entry(13);
				prodinfo_set(prodinfo_kvr(22, 27), -1);
			} else {
				printf("ERROR: routing engine identification failed\n");
				unknown_product(-1);
			}
		}
		branch_router_tail(eeprom);
		break;
	}
	case 1301:
		tavrel_fixed(13, 22, eeprom);
		break;
	case 1302:
		tavrel_fixed(14, 23, eeprom);
		break;
	case 1304:
		tavrel_fixed(17, 29, eeprom);
		break;
	case 1305:
		tavrel_fixed(18, 30, eeprom);
		break;
	case 1306:
		galtor_product(34, false);
		break;
	default:
		printf("\nError: Unrecognized Velorin Product ID (0x%x)\n\n", id);
		unknown_product(-1);
		break;
	}
}

} // namespace

int
kvr_type_of(int type)
{
	switch (type) {
	case 16: return 24;
	case 17: return 25;
	case 18: return 26;
	case 22: return 27;
	case 23: return 28;
	case 29: return 31;
	case 30: return 32;
	default: return type;
	}
}

void
prodinfo_set_chassis_id(uint32_t id)
{
	tnp_sys_set_cid(id);
}

int
cb_tolan_chassis_type()
{
	int v = ioexp_byte();
	if (v < 0)
		return -1;
	int kind = v & 0x48;
	if (kind != 0x08 && kind != 0x40 && kind != 0x48) {
		printf("WARNING: Unexpected value 0x%x in reading SMB I/O expander\n", v);
		return -1;
	}
	return kind;
}

int
vlx_galtor_get_chassis_id()
{
	int v = ioexp_byte();
	if (v < 0)
		return -1;
	int id = v & 0x0f;
	if (id != 1 && id != 2) {
		printf("WARNING: Unexpected value 0x%x in reading SMB I/O expander\n", v);
		return -1;
	}
	return id;
}

int
vlx_tolan_get_chassis_id()
{
	int n = 0;
	(void)getenv_int("cid", &n);
	return n;
}

void
platform_set_prodinfo()
{
	vlx_orvis_simulation = 0;
	(void)getenv_int("orvis_simulation", &vlx_orvis_simulation);
	vlx_update_system_state();
	if (vlx_product_ulvar_or_simulation() == 1)
		return;
	uint8_t eeprom[CHASSIS_EEPROM_LEN] = {};
	int id;
	if (vlx_chassis_eeprom_read(eeprom, 0, sizeof(eeprom)) != 0) {
		uint8_t b = 0;
		if (re_has_feature(RE_F_COMPACT_PROBE) &&
		    smb_ctlr_read(CHASSIS_IOEXP_ADDR, 0, SMB_F_QUIET, 1, &b) == 0) {
			chsmb_init();
			switch (b & 0xe0) {
			case 0x20:
				prodinfo_set(14, 0);
				return;
			case 0xa0:
				prodinfo_set(15, -1);
				mastership_register_shutdown_handover();
				return;
			case 0x60:
				prodinfo_set(19, 0);
				return;
			}
		}
		if (this_re == nullptr || this_re->assembly_id != 447) {
			// A chassis whose EEPROM cannot be read is a Sevrin.
			prodinfo_set(5, 0);
			return;
		}
		printf("%s.%d, SMB read failure, Cosmet unrecognized\n", "platform_set_prodinfo",
		    __LINE__);
		id = 1299;
	} else {
		id = assembly_of(eeprom);
	}
	by_product_id(id, eeprom);
}

} // namespace kernel

// The product's state and nodes, its identification from the boot
// environment (the Ulvar, simulations and lab set-ups), the line-card
// figures, the reset lines the router call pulses, and the late routing-
// engine properties set once devices are configured. The chassis EEPROM's
// rows are in vlx_prodinfo_chassis.cc.

#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_mcluster.h"
#include "vlx/vlx_re.h"
#include "dev/smbus/smb_ctlr.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_iri.h"
#include "vlx/vlx_prodinfo_int.h"

namespace kernel {

int vlx_product_type = 1;
char product_model[64];
int vlx_product_simulation;
int vlx_bevrin_simulation;
int vlx_orvis_simulation;
int vlx_ore_present = -1;
int32_t vlx_chassis_max_fpc_slots = 8;
// The interface core's tables are sized by it; products that know their
// slot count set it, the others keep room for twelve.
uint32_t vlx_router_max_fpc_slots = 12;
int32_t vlx_router_max_pfe_per_fpc = 2;
int32_t vlx_router_max_lcc_slots;
int vlx_override_lcs_per_nic;
void (*prodinfo_route_private_nh)();
void (*prodinfo_trace_ifstate)();
int vlx_override_ports_per_lc;
uint32_t ae_max_links = AGG_MAX_LINKS, agg_max_links = AGG_MAX_LINKS;
uint64_t agg_max_bandwidth = AGG_MAX_BANDWIDTH;

namespace {

int product_series = 1;
int orvis_l2_rel;

int
sysctl_lcs_per_nic(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = vlx_lcs_per_nic();
	return sysctl_handle_int(oidp, &v, 0, req);
}

int
sysctl_ports_per_lc(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = vlx_ports_per_lc();
	return sysctl_handle_int(oidp, &v, 0, req);
}

// Model texts by product type; type 11 is not used.
const char *const model_texts[] = {
	"unknown", "unknown", "ravlin", "pellok", "qv55", "sevrin", "yarrin", "brovant",
	"ambrel", "tolvane", "tressin", "unknown", "zelmot", "qualin", "morvik", "pastek",
	"halvek", "belsar", "cadrun", "NELK", "vaskor", "ephrin", "fenlow", "gossin",
	"kvrhalvek", "kvrbelsar", "kvrcadrun", "kvrfenlow", "kvrgossin", "doveth", "elsket",
	"kvrdoveth", "kvrelsket", "delvane", "sorvin",
};
static_assert(sizeof(model_texts) / sizeof(model_texts[0]) == 35);

bool
switching_product()
{
	return vlx_product_type == 21 || vlx_product_type == 33 || vlx_product_type == 34 ||
	    (vlx_orvis_simulation & 1) != 0;
}

int
boot_int(const char *name, int dflt)
{
	int v = dflt;
	(void)getenv_int(name, &v);
	return v;
}

} // namespace

SYSCTL_NODE(_hw, OID_AUTO, product, CTLFLAG_RD, nullptr, "PFE subsystem");
SYSCTL_STRING(_hw_product, OID_AUTO, model, CTLFLAG_RD, product_model, sizeof(product_model), "");
SYSCTL_INT(_hw_product, OID_AUTO, series, CTLFLAG_RD, &product_series, 0, "");
SYSCTL_INT(_hw_product, OID_AUTO, simulation, CTLFLAG_RD, &vlx_product_simulation, 0, "");
SYSCTL_INT(_hw_product, OID_AUTO, bevrin_simulation, CTLFLAG_RD, &vlx_bevrin_simulation, 0, "");
SYSCTL_INT(_hw_product, OID_AUTO, orvis_simulation, CTLFLAG_RD, &vlx_orvis_simulation, 0, "");
SYSCTL_INT(_hw_product, OID_AUTO, orvis_l2_rel, CTLFLAG_RD, &orvis_l2_rel, 0, "");
SYSCTL_INT(_hw_product, OID_AUTO, chassis_max_fpc_slots, CTLFLAG_RD, &vlx_chassis_max_fpc_slots, 0, "");
SYSCTL_UINT(_hw_product, OID_AUTO, router_max_fpc_slots, CTLFLAG_RD, &vlx_router_max_fpc_slots, 0, "");
SYSCTL_INT(_hw_product, OID_AUTO, router_max_pfe_per_fpc, CTLFLAG_RD, &vlx_router_max_pfe_per_fpc, 0,
    "");
SYSCTL_INT(_hw_product, OID_AUTO, router_max_lcc_slots, CTLFLAG_RD, &vlx_router_max_lcc_slots, 0, "");
SYSCTL_INT(_hw_product, OID_AUTO, vlx_override_lcs_per_nic, CTLFLAG_RW, &vlx_override_lcs_per_nic, 0,
    "");
SYSCTL_INT(_hw_product, OID_AUTO, vlx_override_ports_per_lc, CTLFLAG_RW, &vlx_override_ports_per_lc,
    0, "");
SYSCTL_PROC(_hw_product, OID_AUTO, lcs_per_nic, CTLTYPE_INT | CTLFLAG_RD, nullptr, 0,
    sysctl_lcs_per_nic, "I", "");
SYSCTL_PROC(_hw_product, OID_AUTO, ports_per_lc, CTLTYPE_INT | CTLFLAG_RD, nullptr, 0,
    sysctl_ports_per_lc, "I", "");

int
vlx_chassis_eeprom_read(uint8_t *buf, int off, int len)
{
	if (off < 0 || len < 0 || off + len > 256)
		return EINVAL;
	return smb_ctlr_read(CHASSIS_EEPROM_ADDR, uint8_t(off), SMB_F_QUIET, len, buf);
}

int
vlx_re_eeprom_read(uint8_t *buf, int off, int len)
{
	if (off < 0 || len < 0 || off + len > 256)
		return EINVAL;
	return smb_ctlr_read(RE_EEPROM_ADDR, uint8_t(off), SMB_F_QUIET, len, buf);
}

int
vlx_lcs_per_nic()
{
	if (vlx_override_lcs_per_nic != 0)
		return vlx_override_lcs_per_nic;
	return switching_product() ? 4 : 0;
}

int
vlx_ports_per_lc()
{
	if (vlx_override_ports_per_lc != 0)
		return vlx_override_ports_per_lc;
	return switching_product() ? 10 : 0;
}

int
vlx_product_has_lc()
{
	return switching_product() ? 1 : 0;
}

void
prodinfo_set(int type, int slot)
{
	vlx_product_type = type;
	if (type >= 0 && type < int(sizeof(model_texts) / sizeof(model_texts[0])))
		strlcpy(product_model, model_texts[type], sizeof(product_model));
	if (slot >= 0)
		vlx_re_slotid = slot;
}

void
prodinfo_set_model(const char *text)
{
	strlcpy(product_model, text, sizeof(product_model));
}

void
prodinfo_set_limits(int chassis, int router, int lcc, int pfe_per_fpc)
{
	vlx_chassis_max_fpc_slots = chassis;
	vlx_router_max_fpc_slots = uint32_t(router);
	if (lcc >= 0)
		vlx_router_max_lcc_slots = lcc;
	vlx_router_max_pfe_per_fpc = pfe_per_fpc;
}

int
prodinfo_kvr(int plain, int kvr)
{
	return is_kvr() ? kvr : plain;
}

int
vlx_get_chassis_id_from_boot_arg(int *id)
{
	int cid = boot_int("cid", -1);
	if (cid == -1)
		return 0;
	if (cid >= 0 && cid <= 16) {
		printf("INFO: Got chassis ID %d from boot arg\n", cid);
		*id = cid;
	} else {
		printf("Illegal chassis ID %d in boot arg, using default %d\n", cid, 0);
		*id = 0;
	}
	vlx_product_simulation = 1;
	return 1;
}

int
vlx_product_ulvar_or_simulation()
{
	int result;
	switch (vlx_re_type) {
	case 0: {
		vlx_bevrin_simulation = boot_int("bevrin_simulation", 0);
		vlx_product_type = 1;
		int cid;
		if (vlx_get_chassis_id_from_boot_arg(&cid)) {
			prodinfo_set_chassis_id(uint32_t(cid));
			if (cid == 16)
				prodinfo_set_limits(32, 32, 4, 2);
			else
				prodinfo_set_limits(8, 32, 4, 2);
		}
		// The lab routing engine routes on private next hops too.
		if (prodinfo_route_private_nh != nullptr)
			prodinfo_route_private_nh();
		result = 1;
		break;
	}
	case 7: case 8: case 9: case 13: case 14: case 17: case 18:
		result = 0;
		break;
	default:
		return 0;
	}
	int model = boot_int("model", 0);
	int type;
	switch (model) {
	case 0:
		prodinfo_set_model("unknown");
		return result;
	case 16: case 17: case 18: case 22: case 23: case 29: case 30:
		// The KVR kernels name the model with their prefix; the type
		// stays the model's.
		type = model;
		prodinfo_set_model(model_texts[prodinfo_kvr(model, kvr_type_of(model))]);
		break;
	case 20: case 21: case 33: case 34:
		type = model;
		prodinfo_set_model(model_texts[model]);
		break;
	default:
		printf("Invalid product type %d\n", model);
		prodinfo_set_model("unknown");
		return result;
	}
	vlx_re_slotid = 0;
	vlx_product_type = type;
	vlx_product_simulation = 1;
	return 1;
}

void
vlx_set_prodinfo(void *)
{
	vlx_chassis_max_fpc_slots = 8;
	vlx_router_max_pfe_per_fpc = 2;
	vlx_router_max_lcc_slots = 0;
	ae_max_links = agg_max_links = AGG_MAX_LINKS;
	agg_max_bandwidth = AGG_MAX_BANDWIDTH;
	platform_set_prodinfo();
}
SYSINIT(vlx_set_prodinfo, SI_SUB_CONFIGURE, SI_ORDER_MIDDLE, vlx_set_prodinfo, nullptr);

int
scb_restart()
{
	if (vlx_product_type != 5)
		return 0;
	kern_log(LOG_WARNING, "SCB reset initiated by routing engine: process %d\n",
	    curthread != nullptr && curthread->td_proc != nullptr ? int(curthread->td_proc->p_pid) : 0);
	if (this_re != nullptr)
		(void)this_re->scb_restart();
	return 0;
}

int
ostrel_nmi()
{
	kern_log(LOG_WARNING, "OSTREL NMI initiated by routing engine: process %d\n",
	    curthread != nullptr && curthread->td_proc != nullptr ? int(curthread->td_proc->p_pid) : 0);
	uint8_t v = inb(0x4036);
	outb(0x4036, uint8_t(v & ~0x40));
	DELAY(100);
	outb(0x4036, uint8_t(v | 0x40));
	return 0;
}

// Whether the product pairs two routing engines on the internal network.
static int
product_dual()
{
	switch (vlx_product_type) {
	case 6: case 7: case 8: case 9: case 10: case 12: case 20: case 21: case 33: case 34:
		return 1;
	case 0: case 11: case 13:
		kern_log(LOG_WARNING, "Could not determine TARVO product type for setting local ifd names\n");
		return 0;
	default:
		return 0;
	}
}

void
platform_set_re_misc_properties()
{
	if (this_re != nullptr && this_re->set_etherinfo != nullptr)
		this_re->set_etherinfo(7, 3, 2, product_dual());
	if (vlx_sethostname(vlx_re_chassis(), uint32_t(vlx_re_slotid)) != 0)
		kern_log(LOG_ERR, "Unable to set TARVO hostname for chassis %d, RE %d\n",
		    int(vlx_re_chassis()), int(vlx_re_slotid));
	if (this_re != nullptr && this_re->set_misc != nullptr)
		(void)this_re->set_misc();
}

void
vlx_set_re_misc_properties(void *)
{
	platform_set_re_misc_properties();
}
SYSINIT(vlx_re_misc, SI_SUB_LATE_ATTACH, SI_ORDER_FIRST, vlx_set_re_misc_properties, nullptr);

} // namespace kernel

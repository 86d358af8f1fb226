// Board identification: which routing-engine model this is, from the boot
// environment, the SMBIOS strings and the signatures in the BIOS area;
// the model's descriptor, its texts and the hw.re nodes that show them.

#include "vlx/vlx_re.h"
#include "dev/smbus/piix_smb.h"
#include "vlx/vlx_at24c32.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_cmos.h"
#include "vlx/vlx_firmware.h"
#include "vlx/vlx_re_ident.h"
#include "sys/endian.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

const re_data *this_re = nullptr;
int32_t vlx_re_type;
int32_t vlx_re_slotid;
int32_t vlx_re_nolvet_blade;
char vlx_re_to_pfe_ifd_name[60];
char vlx_re_to_ore_ifd_name[60];
char re_biosversion[64] = "default";
char re_biosdate[64];
char re_biosid[64];
char re_model[64];
char re_name[64];

namespace {

int32_t vlx_re_series = 1;

} // namespace

uint32_t
vlx_get_re_slotid()
{
	return uint32_t(vlx_re_slotid);
}

SYSCTL_NODE(_hw, OID_AUTO, re, CTLFLAG_RD, nullptr, "RE subsystem");
SYSCTL_INT(_hw_re, OID_AUTO, type, CTLFLAG_RD, &vlx_re_type, 0, "");
SYSCTL_STRING(_hw_re, OID_AUTO, model, CTLFLAG_RD, re_model, sizeof(re_model), "");
SYSCTL_STRING(_hw_re, OID_AUTO, name, CTLFLAG_RD, re_name, sizeof(re_name), "");
SYSCTL_STRING(_hw_re, OID_AUTO, biosversion, CTLFLAG_RD, re_biosversion, sizeof(re_biosversion), "");
SYSCTL_STRING(_hw_re, OID_AUTO, biosdate, CTLFLAG_RD, re_biosdate, sizeof(re_biosdate), "");
SYSCTL_STRING(_hw_re, OID_AUTO, biosid, CTLFLAG_RD, re_biosid, sizeof(re_biosid), "");
SYSCTL_INT(_hw_re, OID_AUTO, nolvet_blade, CTLFLAG_RD, &vlx_re_nolvet_blade, 0, "");
SYSCTL_INT(_hw_re, OID_AUTO, series, CTLFLAG_RD, &vlx_re_series, 0, "");
SYSCTL_INT(_hw_re, OID_AUTO, slotid, CTLFLAG_RD, &vlx_re_slotid, 0, "");
SYSCTL_STRING(_hw_re, OID_AUTO, to_pfe_ifd_name, CTLFLAG_RD, vlx_re_to_pfe_ifd_name,
    sizeof(vlx_re_to_pfe_ifd_name), "");
SYSCTL_STRING(_hw_re, OID_AUTO, to_ore_ifd_name, CTLFLAG_RD, vlx_re_to_ore_ifd_name,
    sizeof(vlx_re_to_ore_ifd_name), "");

const vlhost_name vlhost_names_table[] = {
	{362, "Ulvar"}, {363, "RE-Kasso"}, {314, "RE-Lumet"}, {335, "RE-Varne"},
	{375, "RE-Fimbel"}, {374, "RE-Dossa"}, {400, "RE-Sellow"}, {414, "RE-Nuvet"},
	{417, "RE-Corrin"}, {427, "RE-Tresk"}, {474, "RE-Morvel"}, {475, "RE-Teskel"},
	{496, "RE-Brastel"}, {497, "RE-Crovin"}, {449, "RE-Dunmel"}, {447, "RE-Effrin"},
	{484, "RE-Pirret"}, {485, "RE-Holvin"}, {2334, "RE-Abrent"},
	{2335, "RE-HESKET-24-T"}, {2336, "RE-HESKET-24-P"}, {2337, "RE-HESKET-48-T"},
	{2338, "RE-HESKET-48-P"}, {2339, "RE-ILVARA-24-F"}, {2340, "RE-ILVARA-24-T"},
	{2341, "RE-ILVARA-24-P"}, {2342, "RE-ILVARA-48-T"}, {2343, "RE-ILVARA-48-P"},
	{0, "unknown"},
};

constexpr uint8_t RE_ASSEMBLY_EEPROM = 6;	// EEPROM device and address of the id
constexpr uint16_t RE_ASSEMBLY_ADDR = 4;

void
select_re_name(int id)
{
	const vlhost_name *n = vlhost_names_table;
	while (n->id != 0 && n->id != uint16_t(id))
		n++;
	strlcpy(re_name, n->name, sizeof(re_name));
	if (bootverbose)
		printf("RE_NAME: %s\n", re_name);
}

// A descriptor without an assembly id leaves it to the board EEPROM on the
// bit-bang lines, read with the SMBus host that shares them turned off. A
// board without lines (or before they are taken) has no EEPROM to ask.
void
set_re_name()
{
	int id = this_re != nullptr ? this_re->assembly_id : 0;
	if (id == 0 && at24c32_io_primitives != nullptr) {
		uint8_t b[2] = {};
		cfg_smb_interface(0);
		int error = at24c32_read(RE_ASSEMBLY_EEPROM, RE_ASSEMBLY_ADDR, 0, 2, b);
		cfg_smb_interface(1);
		if (error != 0) {
			printf("tekiic: cannot read ass. id %x - %x\n", b[0], b[1]);
			b[0] = b[1] = 0;
		}
		id = be16_get(b);
		if (bootverbose)
			printf("tekkiic: found ass. id %x\n", id);
	}
	select_re_name(id);
}

void
vlx_set_re_model(void *)
{
	if (this_re == nullptr)
		return;
	this_re->set_reboot_reason();
	if (this_re->vendor == nullptr)
		panic("vlx_re_type unknown: %d", int(vlx_re_type));
	strlcpy(re_model, this_re->vendor, sizeof(re_model));
}
SYSINIT(vlx_re_model, SI_SUB_CPU, SI_ORDER_SECOND, vlx_set_re_model, nullptr);

uint32_t
vlx_re_chassis()
{
	return tnp_chassis_id;
}

int
vlx_form_re_mac_addr(const char *name, uint8_t *mac)
{
	if (name == nullptr || name[0] == '\0' || mac == nullptr)
		panic("%s: invalid arguments\n", "vlx_form_re_mac_addr");
	auto begins = [name](const char *dev) {
		return dev[0] != '\0' && strncmp(name, dev, strlen(dev)) == 0;
	};
	bool pfe = begins(vlx_re_to_pfe_ifd_name), ore = begins(vlx_re_to_ore_ifd_name);
	if (!pfe && !ore)
		return 0;
	if (pfe && ore)
		panic("%s: IFD %s name matches both to_pfe and to_ore ifds\n", "vlx_form_re_mac_addr", name);
	mac[0] = 0x02;
	mac[1] = uint8_t(vlx_re_slotid);
	mac[2] = pfe ? 0 : 1;
	mac[3] = uint8_t(tnp_chassis_id);
	mac[4] = 0x00;
	mac[5] = vlx_re_slotid != 0 ? 0x05 : 0x04;
	return 1;
}

} // namespace kernel

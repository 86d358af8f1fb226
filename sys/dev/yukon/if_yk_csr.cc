// The controller's register window, the PCI identification table, the
// kit's speed and media codes and the management-port switch.

#include "dev/yukon/if_ykvar.h"
#include "sys/errno.h"
#include "sys/libkern.h"

namespace kernel {

namespace {

uint32_t
yk_read(yk_context *c, uint32_t off, int width)
{
	return csr_window_read(c->csr_model, c->csr_handle, false, off, width);
}

void
yk_write(yk_context *c, uint32_t off, uint32_t v, int width)
{
	csr_window_write(c->csr_model, c->csr_handle, false, off, v, width);
}

struct yk_ident_entry {
	uint16_t vendor, device, subvendor, subdevice;
	const char *desc;
};

#define YK_V " Ver. 8.14.9.3"
const yk_ident_entry yk_ident_table[] = {
	{0x11AB, 0x4320, 0, 0, "Generic Marvell Yukon 88E8001/8003/8010 based Ethernet Controller" YK_V},
	{0x11AB, 0x4340, 0, 0, "Generic Marvell Yukon 88E8021 based Ethernet Controller" YK_V},
	{0x11AB, 0x4341, 0, 0, "Generic Marvell Yukon 88E8022 based Ethernet Controller" YK_V},
	{0x11AB, 0x4342, 0, 0, "Generic Marvell Yukon 88E8061 based Ethernet Controller" YK_V},
	{0x11AB, 0x4343, 0, 0, "Generic Marvell Yukon 88E8062 based Ethernet Controller" YK_V},
	{0x11AB, 0x4344, 0, 0, "Generic Marvell Yukon 88E8021 based Ethernet Controller" YK_V},
	{0x11AB, 0x4345, 0, 0, "Generic Marvell Yukon 88E8022 based Ethernet Controller" YK_V},
	{0x11AB, 0x4346, 0, 0, "Generic Marvell Yukon 88E8061 based Ethernet Controller" YK_V},
	{0x11AB, 0x4347, 0, 0, "Generic Marvell Yukon 88E8062 based Ethernet Controller" YK_V},
	{0x11AB, 0x4350, 0, 0, "Generic Marvell Yukon 88E8035 based Ethernet Controller" YK_V},
	{0x11AB, 0x4351, 0, 0, "Generic Marvell Yukon 88E8036 based Ethernet Controller" YK_V},
	{0x11AB, 0x4352, 0, 0, "Generic Marvell Yukon 88E8038 based Ethernet Controller" YK_V},
	{0x11AB, 0x4353, 0, 0, "Generic Marvell Yukon 88E8039 PCI-E Fast Ethernet Controller" YK_V},
	{0x11AB, 0x4356, 0, 0, "Generic Marvell Yukon 88EC033 based Ethernet Controller" YK_V},
	{0x11AB, 0x4360, 0, 0, "Generic Marvell Yukon 88E8052 based Ethernet Controller" YK_V},
	{0x11AB, 0x4361, 0, 0, "Generic Marvell Yukon 88E8050 based Ethernet Controller" YK_V},
	{0x11AB, 0x4362, 0, 0, "Generic Marvell Yukon 88E8053 based Ethernet Controller" YK_V},
	{0x11AB, 0x4363, 0, 0, "Generic Marvell Yukon 88E8055 PCI-E Gigabit Ethernet Controller" YK_V},
	{0x11AB, 0x4364, 0, 0, "Generic Marvell Yukon 88E8056 based Ethernet Controller" YK_V},
	{0x11AB, 0x4366, 0, 0, "Generic Marvell Yukon 88EC036 PCI-E Ethernet Controller" YK_V},
	{0x11AB, 0x4367, 0, 0, "Generic Marvell Yukon 88EC032 based Ethernet Controller" YK_V},
	{0x11AB, 0x4368, 0, 0, "Generic Marvell Yukon 88EC034 based Ethernet Controller" YK_V},
	{0x11AB, 0x4369, 0, 0, "Generic Marvell Yukon 88EC042 based Ethernet Controller" YK_V},
	{0x11AB, 0x436A, 0, 0, "Marvell Yukon 88E8058 PCI-E Gigabit Ethernet Controller" YK_V},
	{0x1148, 0x4320, 0, 0, "Generic SysKonnect SK-98xx V2.0 Gigabit Ethernet Adapter" YK_V},
	{0x1148, 0x9000, 0, 0, "Generic SysKonnect SK-9Sxx 10/100/1000Base-T Server Adapter" YK_V},
	{0x1148, 0x9E00, 0, 0, "Generic SysKonnect SK-9Exx 10/100/1000Base-T Adapter" YK_V},
	{0, 0, 0, 0, nullptr},
};
#undef YK_V

} // namespace

uint32_t yk_read_4(yk_context *c, uint32_t off) { return yk_read(c, off, 4); }
uint16_t yk_read_2(yk_context *c, uint32_t off) { return uint16_t(yk_read(c, off, 2)); }
uint8_t yk_read_1(yk_context *c, uint32_t off) { return uint8_t(yk_read(c, off, 1)); }
void yk_write_4(yk_context *c, uint32_t off, uint32_t v) { yk_write(c, off, v, 4); }
void yk_write_2(yk_context *c, uint32_t off, uint16_t v) { yk_write(c, off, v, 2); }
void yk_write_1(yk_context *c, uint32_t off, uint8_t v) { yk_write(c, off, v, 1); }

const char *
yk_ident(uint16_t vendor, uint16_t device, uint16_t subvendor, uint16_t subdevice)
{
	for (const yk_ident_entry *e = yk_ident_table; e->vendor != 0; e++) {
		if (e->vendor != vendor || e->device != device)
			continue;
		if ((e->subvendor == 0 || e->subvendor == subvendor) &&
		    (e->subdevice == 0 || e->subdevice == subdevice))
			return e->desc;
	}
	return nullptr;
}

int
yk_probe_at(uint16_t vendor, uint16_t device, uint16_t subvendor, uint16_t subdevice, int bus,
    int slot, const char **desc)
{
	const char *d = yk_ident(vendor, device, subvendor, subdevice);
	if (d == nullptr)
		return ENXIO;
	if (desc != nullptr)
		*desc = d;
	// Only the management port's place on the board.
	return bus == 2 && slot == 2 ? -10 : ENXIO;
}

uint64_t
SkSetMacIfSpeed(int speed_code, int chip_family)
{
	switch (speed_code) {
	case 2: return 10000000;
	case 3: return 100000000;
	case 4: return 1000000000;
	default: return chip_family == 2 ? 100000000 : 1000000000;
	}
}

void
PacMediaUpdate(yk_media_codes *k, uint64_t speed, uint8_t duplex, uint16_t media)
{
	if (media & 0x4) {
		k->speed = 1;
		k->duplex1 = k->duplex2 = 5;
		k->extra2 = 1;
		k->extra1 = 4;
		return;
	}
	k->duplex1 = k->duplex2 = duplex == 1 ? 1 : 2;
	if (speed == 1000000000) {
		k->speed = 4;
		k->extra2 = 2;
	} else {
		k->speed = speed == 100000000 ? 3 : 2;
	}
}

bool
yk_mgmt_env_enabled(const char *value)
{
	if (value == nullptr || *value == '\0')
		return false;
	const char *end = nullptr;
	long v = strtol(value, &end, 0);
	return end != value && *end == '\0' && v == 1;
}

} // namespace kernel

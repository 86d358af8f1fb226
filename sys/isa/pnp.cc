// Finding Plug and Play ISA cards: the isolation protocol gives each card
// a number and reads its resource data, one ISA child is added per
// logical device, and the bus later switches each through pnp_set_config.
// Everything the cards answer is outside input: short answers end the
// card's isolation and resource data running past itself ends the walk.

#include "isa/pnp.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"


namespace kernel {

namespace {

// Which card and logical device a child's switch programs.
struct pnp_set_config_arg {
	int csn;
	int ldn;
};

// The card's identifier as isolation reads it.
struct pnp_card_id {
	uint32_t vendor_id;
	uint32_t serial;
	uint8_t checksum;
};

constexpr int PNP_MAX_CARDS = 7;
constexpr int PNP_RES_STEP = 1024;
// No card needs more; a card answering without end is cut off here.
constexpr int PNP_RES_MAX = 16 * 1024;
constexpr uint8_t PNP_TAG_LOGICAL = 0x2, PNP_TAG_END = 0xf, PNP_TAG_ANSI = 0x82;

// The read-port value of the current identify pass.
u_int pnp_rd_port;

u_int
pnp_read_data_port()
{
	return (pnp_rd_port << 2) | 3;
}

void
pnp_send_initiation_key()
{
	outb(PNP_ADDRESS, 0);
	outb(PNP_ADDRESS, 0);
	uint8_t v = 0x6a;
	outb(PNP_ADDRESS, v);
	for (int i = 1; i < 32; i++) {
		v = uint8_t((v >> 1) | (((v ^ (v >> 1)) & 1) << 7));
		outb(PNP_ADDRESS, v);
	}
}

// The 72 bits of the isolating card, least significant bit of each byte
// first; false when no card answered or the checksum does not match.
bool
pnp_get_serial(pnp_card_id *id)
{
	uint8_t data[9] = {};
	uint8_t checksum = 0x6a;
	bool valid = false;
	for (int i = 0; i < 72; i++) {
		uint8_t first = inb(pnp_read_data_port());
		DELAY(250);
		uint8_t second = inb(pnp_read_data_port());
		DELAY(250);
		int bit = first == 0x55 && second == 0xaa;
		valid = valid || bit != 0;
		if (i < 64)
			checksum = uint8_t((checksum >> 1) |
			    (((checksum ^ (checksum >> 1) ^ bit) & 1) << 7));
		data[i / 8] = uint8_t((data[i / 8] >> 1) | (bit ? 0x80 : 0));
		// A card's first byte is the start of its compressed vendor
		// name, never zero, so a card drives one of its bits: eight
		// silent bits mean no card, and the other 64 need not be read.
		if (i == 7 && !valid)
			return false;
	}
	id->vendor_id = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
	    uint32_t(data[3]) << 24;
	id->serial = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
	    uint32_t(data[7]) << 24;
	id->checksum = data[8];
	return valid && data[8] == checksum;
}

// Up to count bytes of resource data: fewer when the card stops saying
// one is ready.
int
pnp_get_resource_info(uint8_t *buffer, int count)
{
	for (int i = 0; i < count; i++) {
		outb(PNP_ADDRESS, PNP_STATUS);
		bool ready = false;
		for (int j = 0; j < 100 && !ready; j++) {
			ready = (inb(pnp_read_data_port()) & 1) != 0;
			if (!ready)
				DELAY(1);
		}
		if (!ready) {
			printf("PnP device failed to report resource data\n");
			return i;
		}
		outb(PNP_ADDRESS, PNP_RESOURCE_DATA);
		buffer[i] = inb(pnp_read_data_port());
	}
	return count;
}

// Appends amount bytes to the buffer, growing it in steps.
int
pnp_read_bytes(int amount, uint8_t **resourcesp, int *spacep, int *lenp)
{
	if (amount > PNP_RES_MAX - *lenp)
		return EINVAL;
	if (*spacep - *lenp < amount) {
		int space = *spacep;
		while (space - *lenp < amount)
			space += PNP_RES_STEP;
		auto *grown = static_cast<uint8_t *>(malloc(size_t(space), M_TEMP, M_NOWAIT));
		if (grown == nullptr)
			return ENOMEM;
		if (*resourcesp != nullptr) {
			memcpy(grown, *resourcesp, size_t(*lenp));
			free(*resourcesp, M_TEMP);
		}
		*resourcesp = grown;
		*spacep = space;
	}
	int got = pnp_get_resource_info(*resourcesp + *lenp, amount);
	*lenp += got;
	return got == amount ? 0 : EINVAL;
}

// The card's resource data, item by item, through its end tag.
int
pnp_read_resources(uint8_t **resourcesp, int *spacep, int *lenp)
{
	*lenp = 0;
	for (;;) {
		int error = pnp_read_bytes(1, resourcesp, spacep, lenp);
		if (error != 0)
			return error;
		uint8_t tag = (*resourcesp)[*lenp - 1];
		if ((tag & 0x80) == 0) {
			error = pnp_read_bytes(tag & 7, resourcesp, spacep, lenp);
			if (error != 0)
				return error;
			if (tag >= 0x78)
				return 0;
			continue;
		}
		error = pnp_read_bytes(2, resourcesp, spacep, lenp);
		if (error != 0)
			return error;
		const uint8_t *l = *resourcesp + *lenp - 2;
		error = pnp_read_bytes(l[0] | l[1] << 8, resourcesp, spacep, lenp);
		if (error != 0)
			return error;
	}
}

// One ISA child per logical device of the card.
void
pnp_create_devices(device_t parent, const pnp_card_id *id, int csn, const uint8_t *resources,
    int len)
{
	char desc[100] = "";
	device_t dev = nullptr;
	const uint8_t *section = nullptr;	// the current logical device's items
	int ldn = 0;
	auto finish = [&](const uint8_t *end) {
		if (dev != nullptr)
			pnp_parse_resources(dev, section, int(end - section), ldn - 1);
		dev = nullptr;
	};
	const uint8_t *p = resources, *end = resources + len;
	while (p < end) {
		const uint8_t *item = p;	// where this item starts
		uint8_t tag = *p++;
		if (tag & 0x80) {
			if (end - p < 2)
				break;
			int n = p[0] | p[1] << 8;
			p += 2;
			if (end - p < n)
				break;
			if (tag == PNP_TAG_ANSI && section == nullptr) {
				int k = n < int(sizeof(desc)) - 1 ? n : int(sizeof(desc)) - 1;
				memcpy(desc, p, size_t(k));
				desc[k] = '\0';
				while (k > 0 && desc[k - 1] == ' ')
					desc[--k] = '\0';
			}
			p += n;
			continue;
		}
		int n = tag & 7;
		if (end - p < n)
			break;
		uint8_t name = (tag >> 3) & 0xf;
		if (name == PNP_TAG_END) {
			if (section == nullptr)
				pnp_printf(id->vendor_id, "malformed resources\n");
			finish(item);
			return;
		}
		if (name != PNP_TAG_LOGICAL) {
			p += n;
			continue;
		}
		if (n < 4)
			break;
		finish(item);
		uint32_t logical_id = uint32_t(p[0]) | uint32_t(p[1]) << 8 |
		    uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
		p += n;
		section = p;
		pnp_check_quirks(id->vendor_id, logical_id, ldn, nullptr);
		device_t child = BUS_ADD_CHILD(parent, ISA_ORDER_PNP, nullptr, -1);
		if (child == nullptr) {
			printf("out of memory\n");
			return;
		}
		device_set_desc_copy(child, desc[0] != '\0' ? desc : pnp_eisaformat(logical_id));
		(void)BUS_WRITE_IVAR(parent, child, ISA_IVAR_VENDORID, id->vendor_id);
		(void)BUS_WRITE_IVAR(parent, child, ISA_IVAR_SERIAL, id->serial);
		(void)BUS_WRITE_IVAR(parent, child, ISA_IVAR_LOGICALID, logical_id);
		(void)BUS_WRITE_IVAR(parent, child, ISA_IVAR_CONFIGATTR,
		    ISACFGATTR_CANDISABLE | ISACFGATTR_DYNAMIC);
		auto *arg = static_cast<pnp_set_config_arg *>(malloc(sizeof(pnp_set_config_arg),
		    M_DEVBUF, M_NOWAIT));
		if (arg == nullptr) {
			printf("out of memory\n");
			(void)isa_delete_child(parent, child);
			return;
		}
		arg->csn = csn;
		arg->ldn = ldn;
		ISA_SET_CONFIG_CALLBACK(parent, child, pnp_set_config, arg);
		dev = child;
		ldn++;
	}
	// Data ending without its end tag: the last device keeps what it has.
	finish(end);
}

// Numbers the cards answering on the current read port; how many.
int
pnp_isolation_protocol(device_t parent)
{
	pnp_send_initiation_key();
	pnp_write(PNP_CONFIG_CONTROL, PNP_CONFIG_RESET_CSN);
	pnp_write(PNP_WAKE, 0);
	pnp_write(PNP_SET_RD_DATA, uint8_t(pnp_rd_port));

	uint8_t *resources = nullptr;
	int space = 0, len = 0, found = 0;
	for (int csn = 1; csn <= PNP_MAX_CARDS; csn++) {
		outb(PNP_ADDRESS, PNP_SERIAL_ISOLATION);
		DELAY(1000);
		pnp_card_id id;
		if (!pnp_get_serial(&id))
			break;
		pnp_write(PNP_SET_CSN, uint8_t(csn));
		if (pnp_read_resources(&resources, &space, &len) != 0)
			break;
		pnp_create_devices(parent, &id, csn, resources, len);
		pnp_write(PNP_WAKE, 0);
		found++;
	}
	pnp_write(PNP_CONFIG_CONTROL, PNP_CONFIG_WAIT_FOR_KEY);
	free(resources, M_TEMP);
	return found;
}

int
pnp_lowest_bit(uint32_t mask)
{
	return mask != 0 ? __builtin_ctz(mask) : -1;
}

int
pnp_clamp(int n, int max, const char *kind)
{
	if (n <= max)
		return n;
	printf("too many ISA %s (%d > %d)\n", kind, n, max);
	return max;
}

} // namespace

void
pnp_set_config(void *arg, isa_configuration *config, int enable)
{
	auto *a = static_cast<pnp_set_config_arg *>(arg);
	pnp_send_initiation_key();
	pnp_write(PNP_WAKE, uint8_t(a->csn));
	pnp_write(PNP_SET_LDN, uint8_t(a->ldn));

	int nmem = pnp_clamp(config->ic_nmem, PNP_NMEM, "memory ranges");
	int nport = pnp_clamp(config->ic_nport, PNP_NPORT, "I/O ranges");
	int nirq = pnp_clamp(config->ic_nirq, PNP_NIRQ, "IRQs");
	int ndrq = pnp_clamp(config->ic_ndrq, PNP_NDRQ, "DRQs");

	for (int i = 0; i < PNP_NMEM; i++) {
		uint32_t start = 0, size = 0;
		if (i < nmem && config->ic_mem[i].ir_size != 0) {
			start = config->ic_mem[i].ir_start;
			size = config->ic_mem[i].ir_size;
			if (start & 0xff)
				panic("pnp_set_config: bogus memory assignment");
		}
		pnp_write(uint8_t(PNP_MEM_BASE_HIGH + 8 * i), uint8_t(start >> 16));
		pnp_write(uint8_t(PNP_MEM_BASE_LOW + 8 * i), uint8_t(start >> 8));
		pnp_write(uint8_t(PNP_MEM_RANGE_HIGH + 8 * i), uint8_t(size >> 16));
		pnp_write(uint8_t(PNP_MEM_RANGE_LOW + 8 * i), uint8_t(size >> 8));
	}
	for (int i = 0; i < PNP_NPORT; i++) {
		uint32_t start = i < nport ? config->ic_port[i].ir_start : 0;
		pnp_write(uint8_t(PNP_IO_BASE_HIGH + 2 * i), uint8_t(start >> 8));
		pnp_write(uint8_t(PNP_IO_BASE_LOW + 2 * i), uint8_t(start));
	}
	for (int i = 0; i < PNP_NIRQ; i++) {
		int irq = i < nirq ? pnp_lowest_bit(config->ic_irqmask[i]) : -1;
		pnp_write(uint8_t(PNP_IRQ_LEVEL + 2 * i), uint8_t(irq >= 0 ? irq : 0));
		pnp_write(uint8_t(PNP_IRQ_TYPE + 2 * i), 2);
	}
	for (int i = 0; i < PNP_NDRQ; i++) {
		int drq = i < ndrq ? pnp_lowest_bit(config->ic_drqmask[i]) : -1;
		pnp_write(uint8_t(PNP_DMA_CHANNEL + i), uint8_t(drq >= 0 ? drq : 4));
	}
	pnp_write(PNP_ACTIVATE, enable ? 1 : 0);
	pnp_write(PNP_CONFIG_CONTROL, PNP_CONFIG_WAIT_FOR_KEY);
}

void
pnp_identify(driver_t *, device_t parent)
{
	for (pnp_rd_port = 0x80; pnp_rd_port <= 0xf0; pnp_rd_port += 0x10) {
		if (bootverbose)
			printf("pnp_identify: Trying Read_Port at %x\n", pnp_read_data_port());
		if (pnp_isolation_protocol(parent) > 0)
			break;
	}
	if (bootverbose)
		printf("PNP Identify complete\n");
}

namespace {

// The driver only finds cards; it takes none of the children it adds.
int
pnp_probe(device_t)
{
	return ENXIO;
}

kobj_method pnp_methods[] = {
	KOBJMETHOD(device_identify, pnp_identify),
	KOBJMETHOD(device_probe, pnp_probe),
	KOBJMETHOD_END,
};

} // namespace

devclass_t pnp_devclass;
constinit driver_t pnp_driver = {"pnp", pnp_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(pnp, isa, ::kernel::pnp_driver, ::kernel::pnp_devclass, nullptr, nullptr);

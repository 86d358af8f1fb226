// Plug and Play identifiers as text and the quirks of particular cards.

#include "isa/pnp.h"
#include "machine/cpufunc.h"
#include "sys/stdarg.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Converts compressed identifiers to text, writes card registers and applies a table of per-card
// quirks. pnp_check_quirks walks that table up to the entry with vendor 0, and whether it is given
// a configuration decides which kind of quirk applies: register writes without one, extra port
// ranges with one. The text of an identifier lives in one static buffer, which pnp_eisaformat
// refills on each call and pnp_printf uses as its message prefix.
enum : int { PNP_QUIRK_WRITE_REG = 1, PNP_QUIRK_EXTRA_IO = 2 };

struct pnp_quirk {
	uint32_t vendor, logical;	// logical 0: any
	int type;
	uint32_t arg1, arg2;
};

const pnp_quirk pnp_quirks[] = {
	{pnp_eisa_id("GRV0001"), 0, PNP_QUIRK_WRITE_REG, 0xf2, 0xff},
	{pnp_eisa_id("CTL0026"), pnp_eisa_id("CTL0021"), PNP_QUIRK_EXTRA_IO, 0x400, 0x800},
	{pnp_eisa_id("CTL0042"), pnp_eisa_id("CTL0021"), PNP_QUIRK_EXTRA_IO, 0x400, 0x800},
	{pnp_eisa_id("CTL0044"), pnp_eisa_id("CTL0021"), PNP_QUIRK_EXTRA_IO, 0x400, 0x800},
	{pnp_eisa_id("CTL0049"), pnp_eisa_id("CTL0021"), PNP_QUIRK_EXTRA_IO, 0x400, 0x800},
	{pnp_eisa_id("CTL00F1"), pnp_eisa_id("CTL0021"), PNP_QUIRK_EXTRA_IO, 0x400, 0x800},
	{pnp_eisa_id("CTL00C1"), pnp_eisa_id("CTL0022"), PNP_QUIRK_EXTRA_IO, 0x400, 0x800},
	{pnp_eisa_id("CTL00C5"), pnp_eisa_id("CTL0022"), PNP_QUIRK_EXTRA_IO, 0x400, 0x800},
	{pnp_eisa_id("CTL00E4"), pnp_eisa_id("CTL0022"), PNP_QUIRK_EXTRA_IO, 0x400, 0x800},
	{0, 0, 0, 0, 0},
};

} // namespace

void
pnp_write(uint8_t reg, uint8_t value)
{
	// The address write selects the register that the data write then fills, so the order matters.
	outb(PNP_ADDRESS, reg);
	outb(PNP_WRITE_DATA, value);
}

const char *
pnp_eisaformat(uint32_t id)
{
	static char buf[8];
	static const char hex[] = "0123456789abcdef";
	buf[0] = char(0x40 + ((id >> 2) & 0x1f));
	buf[1] = char(0x40 + (((id << 3) & 0x18) | ((id >> 13) & 7)));
	// The second letter straddles two bytes: CTL0021 is stored as 0x21008c0e, which gives 0x10 and
	// 4 here, so 0x14 and the letter T.
	buf[2] = char(0x40 + ((id >> 8) & 0x1f));
	buf[3] = hex[(id >> 20) & 0xf];
	buf[4] = hex[(id >> 16) & 0xf];
	buf[5] = hex[(id >> 28) & 0xf];
	buf[6] = hex[(id >> 24) & 0xf];
	buf[7] = '\0';
	return buf;
}

void
pnp_printf(uint32_t id, const char *fmt, ...)
{
	printf("%s: ", pnp_eisaformat(id));
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

void
pnp_check_quirks(uint32_t vendor, uint32_t logical, int ldn, isa_configuration *config)
{
	for (const pnp_quirk *q = pnp_quirks; q->vendor != 0; q++) {
		if (q->vendor != vendor || (q->logical != 0 && q->logical != logical))
			continue;
		if (q->type == PNP_QUIRK_WRITE_REG && config == nullptr) {
			pnp_write(PNP_SET_LDN, uint8_t(ldn));
			pnp_write(uint8_t(q->arg1), uint8_t(q->arg2));
		} else if (q->type == PNP_QUIRK_EXTRA_IO && config != nullptr &&
		    config->ic_nport > 0) {
			// Both shifts start from this copy of the first range: one at 0x220 gains ranges at
			// 0x620 and 0xa20, with size and alignment kept.
			isa_range first = config->ic_port[0];
			const uint32_t shifts[] = {q->arg1, q->arg2};
			for (uint32_t shift : shifts) {
				if (shift == 0 || config->ic_nport >= ISA_NPORT)
					continue;
				isa_range r = first;
				r.ir_start += shift;
				r.ir_end += shift;
				config->ic_port[config->ic_nport++] = r;
			}
		}
	}
}

} // namespace kernel

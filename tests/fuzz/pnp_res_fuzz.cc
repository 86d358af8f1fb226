// Fuzz target for a Plug and Play card's resource data as it is read from
// the card: any bytes parse into at most eight alternatives (or the base
// alone), each within the configuration's limits, and the description
// stays a bounded string.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console_fuzz.h"
#include "fuzz_once.h"
#include "isa/pnp.h"

using namespace kernel;

namespace {

int configs;

int
check(void *, int priority, isa_configuration *c)
{
	if (priority < 0 || priority > 255 || c->ic_nmem < 0 || c->ic_nmem > ISA_NMEM ||
	    c->ic_nport < 0 || c->ic_nport > ISA_NPORT || c->ic_nirq < 0 ||
	    c->ic_nirq > ISA_NIRQ || c->ic_ndrq < 0 || c->ic_ndrq > ISA_NDRQ)
		abort();
	configs++;
	return 0;
}

} // namespace

FUZZ_TARGET(boot_console, 1, 1 << 16)
{
	host_console_clear();	// what earlier inputs printed
	pnp_parse_target t{};
	// The first byte picks the card: one with a quirk or not.
	t.vendor = data[0] & 1 ? pnp_eisa_id("CTL0042") : pnp_eisa_id("ABC1234");
	t.logical = pnp_eisa_id("CTL0021");
	t.add = check;
	configs = 0;
	pnp_parse_resources_to(&t, data + 1, int(size - 1), 0);
	if (configs < 1 || configs > 8 || strnlen(t.desc, sizeof(t.desc)) >= sizeof(t.desc))
		abort();
}

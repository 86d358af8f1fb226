// Fuzz target for Plug and Play cards as the identify pass meets them: the
// input is what two cards answer on the configuration ports (their
// identifiers and resource data). Any answers leave the bus with at most
// one child per logical device item, each with a switch, and nothing read
// past the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "console_fuzz.h"
#include "fuzz_once.h"
#include "fuzz_untraced.h"
#include "isa/pnp.h"
#include "machine/cpufunc.h"
#include "sys/bus_private.h"
#include "sys/malloc.h"
#include "sys/module.h"

// What the model includes comes first, traced as everywhere.
FUZZ_UNTRACED_FLAT_BEGIN
#include "../host/isa/pnp_card_model.h"
FUZZ_UNTRACED_FLAT_END

using namespace kernel;

namespace {

device_t isa;

void
build()
{
	boot_console();
	if (root_bus == nullptr && root_bus_module_handler(nullptr, MOD_LOAD, nullptr) != 0)
		abort();
	if (devclass_add_driver(root_devclass, &isa_driver) != 0)
		abort();
	isa = device_add_child(root_bus, "isa", -1);
	if (isa == nullptr || device_probe_and_attach(isa) != 0)
		abort();
}

uint32_t
word(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input(build, size, 10, 1 << 14))
		return 0;
	host_console_clear();	// what earlier inputs printed
	// Bytes 0-7 and 8-9 name the cards and how they fail; the rest is
	// split between their resource data at byte 9's choice.
	pnp_model::Model m;
	size_t rest = size - 10, cut = rest == 0 ? 0 : data[9] % (rest + 1);
	const uint8_t *res = data + 10;
	m.cards.push_back({word(data) | 1, 1, {res, res + cut}});
	m.cards.push_back({word(data + 4) | 2, 2, {res + cut, res + rest}});
	m.cards[0].never_ready = (data[8] & 1) != 0;
	m.cards[1].bad_checksum = (data[8] & 2) != 0;
	m.accept_from = 0x80 + 0x10 * ((data[8] >> 2) & 7);
	// Past their data the cards answer end tags, or zeros without end.
	for (pnp_model::Card &c : m.cards)
		c.past_end = data[8] & 0x20 ? 0 : 0x79;
	pnp_model::attach(&m);
	pnp_identify(&pnp_driver, isa);
	pnp_model::attach(nullptr);

	// At most one child per logical device item of the data.
	size_t items = 0;
	for (size_t i = 0; i < rest; i++)
		items += (data[10 + i] & 0xf8) == 0x10;
	size_t children = 0;
	while (device_t c = isa->children.first()) {
		auto *info = static_cast<isa_child_info *>(device_get_ivars(c));
		if (info->config_callback != pnp_set_config || info->config_argument == nullptr)
			abort();
		free(info->config_argument, M_DEVBUF);
		if (isa_delete_child(isa, c) != 0)
			abort();
		children++;
	}
	if (children > items)
		abort();
	return 0;
}

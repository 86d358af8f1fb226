// The 16-bit card compatibility path: a card driver's device probe and
// attach go through its bus, which calls back its match, probe and attach
// entries; the serial driver's match takes serial-port functions only.

#include "bus_fixture.h"

#include "dev/pccard/card_if.h"
#include "dev/sio/sio_pccard.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

// A card function's child: its function type, or a bus that cannot say.
struct CardIvars {
	int function;
	bool readable;
};

int
cbus_read_ivar(device_t, device_t child, int index, uintptr_t *result)
{
	auto *iv = static_cast<CardIvars *>(device_get_ivars(child));
	if (iv == nullptr || !iv->readable || index != PCCARD_IVAR_FUNCTION)
		return ENOENT;
	*result = uintptr_t(iv->function);
	return 0;
}

int
cbus_probe(device_t)
{
	return 0;
}

int
cbus_attach(device_t)
{
	return 0;
}

kobj_method cbus_methods[] = {
	KOBJMETHOD(device_probe, cbus_probe),
	KOBJMETHOD(device_attach, cbus_attach),
	KOBJMETHOD(bus_read_ivar, cbus_read_ivar),
	KOBJMETHOD(card_compat_do_probe, pccard_compat_do_probe),
	KOBJMETHOD(card_compat_do_attach, pccard_compat_do_attach),
	KOBJMETHOD_END,
};

int card_probe_result, card_probes, card_attaches;

int
card_probe(device_t)
{
	card_probes++;
	return card_probe_result;
}

int
card_attach(device_t)
{
	card_attaches++;
	return 0;
}

// A driver shaped like the serial driver's card attachment, with the real
// match and counting probe and attach entries.
kobj_method card_methods[] = {
	KOBJMETHOD(device_probe, pccard_compat_probe),
	KOBJMETHOD(device_attach, pccard_compat_attach),
	KOBJMETHOD(card_compat_match, sio_pccard_match),
	KOBJMETHOD(card_compat_probe, card_probe),
	KOBJMETHOD(card_compat_attach, card_attach),
	KOBJMETHOD_END,
};

class CardCompat : public BusTest {};

} // namespace

TEST_F(CardCompat, SerialFunctionsMatchWeaklyAndAttachThroughTheBus)
{
	std::string cbus_name = busname + "cb";
	static kobj_class cbus_cls;
	cbus_cls = {strdup(cbus_name.c_str()), cbus_methods, 0, nullptr, 0, nullptr};
	ASSERT_EQ(devclass_add_driver(busclass, &cbus_cls), 0);
	device_t cbus = device_add_child(bus, cbus_name.c_str(), -1);
	ASSERT_NE(cbus, nullptr);
	ASSERT_EQ(device_probe_and_attach(cbus), 0);
	static kobj_class card_cls;
	std::string card_name = busname + "card";
	card_cls = {strdup(card_name.c_str()), card_methods, 0, nullptr, 0, nullptr};
	ASSERT_EQ(devclass_add_driver(devclass_find(cbus_name.c_str()), &card_cls), 0);

	static CardIvars ivars[4];
	const struct { const char *what; CardIvars iv; int probe_result, result, probes, attaches; }
	    cases[] = {
		{"serial port", {PCCARD_FUNCTION_SERIAL, true}, 0, 0, 1, 1},
		{"network adapter", {PCCARD_FUNCTION_NETWORK, true}, 0, ENXIO, 0, 0},
		{"bus cannot tell the function", {PCCARD_FUNCTION_SERIAL, false}, 0, ENXIO, 0, 0},
		{"the driver's own probe refuses", {PCCARD_FUNCTION_SERIAL, true}, ENXIO, ENXIO, 1, 0},
	};
	int i = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ivars[i] = c.iv;
		device_t child = device_add_child(cbus, card_name.c_str(), -1);
		ASSERT_NE(child, nullptr);
		device_set_ivars(child, &ivars[i]);
		if (c.iv.readable)
			EXPECT_EQ(sio_pccard_match(child), c.iv.function == 2 ? -100 : ENXIO);
		else
			EXPECT_EQ(sio_pccard_match(child), ENOENT);
		card_probe_result = c.probe_result;
		card_probes = card_attaches = 0;
		EXPECT_EQ(device_probe_and_attach(child), c.result);
		EXPECT_EQ(card_probes, c.probes);
		EXPECT_EQ(card_attaches, c.attaches);
		i++;
	}
}

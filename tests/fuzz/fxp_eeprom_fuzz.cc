// Fuzz target for the 8255x EEPROM reader against a hostile EEPROM, as the
// bits come off its data-out line: the attach's EEPROM steps (size
// detection, the revision word, the dynamic-standby word and its fix, the
// station address, the PHY word) run over either a part that speaks the
// protocol with the input as its contents (first byte bit 0 clear; bit 1
// picks 6 or 8 address bits) or a line that answers each read of the
// control register with the input's next bit. The width found is one the
// reads can use, and a part that speaks the protocol is written only by
// the standby fix: word 10 and the checksum word, nothing else.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/fxp/fake_fxp.h"
#include "fuzz_once.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus.h"
#include "sys/cons.h"
#include "sys/module.h"

using namespace kernel;

namespace {

// The raw line: every read of the EEPROM control register gives the next
// input bit on data-out; the other registers read as zero.
struct hostile_line : csr_window_model {
	const uint8_t *p = nullptr;
	size_t n = 0, bit = 0;

	hostile_line()
	{
		read = [](csr_window_model *m, uint32_t off, int) -> uint32_t {
			auto *h = static_cast<hostile_line *>(m);
			if (off != FXP_CSR_EEPROMCONTROL || h->bit >= h->n * 8)
				return 0;
			size_t b = h->bit++;
			return (h->p[b / 8] >> (b % 8)) & 1 ? FXP_EEPROM_EEDO : 0;
		};
		write = [](csr_window_model *, uint32_t, uint32_t, int) {};
	}
};

device_t dev;		// for the driver's messages

void
build()
{
	host_kernel_init();
	cninit();
	if (root_bus == nullptr && root_bus_module_handler(nullptr, MOD_LOAD, nullptr) != 0)
		abort();
	dev = device_add_child(root_bus, nullptr, -1);
}

// The attach's EEPROM steps, in its order.
void
attach_steps(fxp_softc *sc)
{
	fxp_autosize_eeprom(sc);
	if (sc->eeprom_size < 6 || sc->eeprom_size > 8)
		abort();
	uint16_t w;
	fxp_read_eeprom(sc, &w, 5, 1);
	fxp_read_eeprom(sc, &w, 10, 1);
	if (fxp_dynamic_standby(w))
		fxp_disable_dynamic_standby(sc, w);
	uint16_t ea[3];
	fxp_read_eeprom(sc, ea, 0, 3);
	fxp_read_eeprom(sc, &w, 6, 1);
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	uint8_t mode = data[0];
	data++;
	size--;
	host_console_clear();
	fxp_softc sc{};
	sc.dev = dev;
	if (mode & 1) {
		hostile_line line;
		line.p = data;
		line.n = size;
		sc.csr_model = &line;
		attach_steps(&sc);
		return;
	}
	int bits = (mode & 2) ? 8 : 6;
	FakeFxp f(bits, nullptr);
	for (size_t i = 0; i < f.eeprom.size() && 2 * i + 1 < size; i++)
		f.eeprom[i] = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
	const std::vector<uint16_t> before = f.eeprom;
	sc.csr_model = &f;
	attach_steps(&sc);
	if (sc.eeprom_size != bits)
		abort();
	for (size_t i = 0; i < f.eeprom.size(); i++)
		if (f.eeprom[i] != before[i] && i != 10 && i != f.eeprom.size() - 1)
			abort();
	if (f.eeprom != before && !fxp_dynamic_standby(before[10]))
		abort();
}

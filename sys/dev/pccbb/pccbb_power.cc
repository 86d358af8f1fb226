// Socket power and card reset of a CardBus bridge.

#include "dev/pccbb/pccbb_power.h"
#include "dev/pccbb/pccbb_print.h"
#include "machine/clock.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int cbb_debug = 0;
unsigned long cbb_start_mem = 0xf8000000;
unsigned long cbb_start_16_io = 0x100;
unsigned long cbb_start_32_io = 0x1000;

SYSCTL_NODE(_hw, OID_AUTO, cbb, CTLFLAG_RD, nullptr, "CBB parameters");
TUNABLE_ULONG("hw.cbb.start_memory", &cbb_start_mem);
SYSCTL_ULONG(_hw_cbb, OID_AUTO, start_memory, CTLFLAG_RW, &cbb_start_mem, 0,
    "Starting address for memory allocations");
TUNABLE_ULONG("hw.cbb.start_16_io", &cbb_start_16_io);
SYSCTL_ULONG(_hw_cbb, OID_AUTO, start_16_io, CTLFLAG_RW, &cbb_start_16_io, 0,
    "Starting ioport for 16-bit cards");
SYSCTL_ULONG(_hw_cbb, OID_AUTO, start_32_io, CTLFLAG_RW, &cbb_start_32_io, 0,
    "Starting ioport for 32-bit cards");
TUNABLE_INT("hw.cbb.debug", &cbb_debug);
SYSCTL_INT(_hw_cbb, OID_AUTO, debug, CTLFLAG_RW, &cbb_debug, 0,
    "Verbose cardbus bridge debugging");

namespace {

constexpr int CBBR_BRIDGECTRL = 0x3e;
constexpr uint32_t CBBM_BRIDGECTRL_RESET = 0x40;

} // namespace

// The control register holds the Vcc code in bits 4 to 6 and the Vpp code in bits 0 to 2, and both
// get the same voltage. With CARD_VCC_3V, vcc is 0x30 and a control value of 0 becomes 0x33; if it
// is already 0x33 the function returns 1 without any delay.
int
cbb_power(cbb_socket *sc, int volts)
{
	uint32_t vcc;
	switch (volts & 0x0f) {
	case CARD_OFF: vcc = 0x00; break;
	case CARD_VCC_YV: vcc = 0x50; break;
	case CARD_VCC_XV: vcc = 0x40; break;
	case CARD_VCC_3V: vcc = 0x30; break;
	case CARD_VCC_5V: vcc = 0x20; break;
	default: return 0;
	}
	uint32_t ctrl = cbb_get(sc, CBB_SOCKET_CONTROL);
	uint32_t want = (ctrl & ~(CBB_SOCKET_CTRL_VCCMASK | CBB_SOCKET_CTRL_VPPMASK)) | vcc |
	    (vcc >> 4);
	if (want == ctrl)
		return 1;
	DEVPRINTF(sc, "cbb_power: %dV\n", volts);
	// These bridges want an interrupt routed while the power changes.
	bool o2 = sc->chipset == CB_O2MICRO && (volts & 0x0f) != 0;
	uint8_t saved = 0;
	// The low four bits select the interrupt, so IRQ 1 is routed for the moment; the saved byte
	// goes back at the end, after a bad Vcc request too.
	if (o2) {
		saved = sc->exca->getb(sc->exca, EXCA_INTR);
		sc->exca->putb(sc->exca, EXCA_INTR, uint8_t((saved & 0xf0) | 1));
	}
	cbb_set(sc, CBB_SOCKET_CONTROL, want);
	uint32_t status = cbb_get(sc, CBB_SOCKET_STATE);
	uint32_t event = 0;
	// Polls up to 20 times at 20 ms, 400 ms in all. Running out is not an error: the result rests
	// on the bad-Vcc bit in the status read just after the switch.
	for (int i = 0; i < 20; i++) {
		event = cbb_get(sc, CBB_SOCKET_EVENT);
		if (event & CBB_SOCKET_EVENT_POWER)
			break;
		DELAY(20 * 1000);
	}
	cbb_set(sc, CBB_SOCKET_EVENT, event);
	DELAY(400 * 1000);
	int res = 1;
	if (status & CBB_STATE_BAD_VCC_REQ) {
		SOCK_PRINTF(sc, "bad Vcc request. ctrl=0x%x, status=0x%x\n", want, status);
		printf("cbb_power: %dV\n", volts);
		res = 0;
	}
	if (o2)
		sc->exca->putb(sc->exca, EXCA_INTR, saved);
	return res;
}

int
cbb_do_power(cbb_socket *sc)
{
	sc->exca->putb(sc->exca, EXCA_PWRCTL,
	    uint8_t(sc->exca->getb(sc->exca, EXCA_PWRCTL) & ~EXCA_PWRCTL_OE));
	// Read before the power goes off. The rows below run from the lowest voltage up, and the first
	// one that card and socket both support wins: a card marked for 3 V and 5 V in a socket that
	// has both gets 3 V.
	uint32_t status = cbb_get(sc, CBB_SOCKET_STATE);
	cbb_power(sc, CARD_OFF);
	const struct {
		uint32_t card, sock;
		int code;
	} order[] = {
		{CBB_STATE_YVCARD, CBB_STATE_YVSOCK, CARD_VCC_YV},
		{CBB_STATE_XVCARD, CBB_STATE_XVSOCK, CARD_VCC_XV},
		{CBB_STATE_3VCARD, CBB_STATE_3VSOCK, CARD_VCC_3V},
		{CBB_STATE_5VCARD, CBB_STATE_5VSOCK, CARD_VCC_5V},
	};
	for (const auto &o : order) {
		if ((status & o.card) && (status & o.sock)) {
			cbb_power(sc, o.code);
			return 0;
		}
	}
	SOCK_PRINTF(sc, "Unsupported card voltage\n");
	return ENXIO;
}

void
cbb_cardbus_reset(cbb_socket *sc)
{
	int delay_us = sc->chipset == CB_RF5C47X ? 400 * 1000 : 20 * 1000;
	uint32_t bc = sc->cfg->read(sc->cfg->arg, CBBR_BRIDGECTRL, 2);
	sc->cfg->write(sc->cfg->arg, CBBR_BRIDGECTRL, bc | CBBM_BRIDGECTRL_RESET, 2);
	DELAY(delay_us);
	// With both detect bits clear a card is present and its reset is released; an empty socket
	// keeps reset asserted.
	if ((cbb_get(sc, CBB_SOCKET_STATE) & CBB_STATE_CD) == 0) {
		bc = sc->cfg->read(sc->cfg->arg, CBBR_BRIDGECTRL, 2);
		sc->cfg->write(sc->cfg->arg, CBBR_BRIDGECTRL, bc & ~CBBM_BRIDGECTRL_RESET, 2);
		DELAY(delay_us);
	}
}

int
cbb_power_enable_socket(cbb_socket *sc)
{
	// The flag comes from cbb_insert, so it must be set before the card's driver asks for power. A
	// 16-bit card is reset through ExCA and a CardBus card through bridge control, in both cases
	// after power is on.
	if (sc->flags & CBB_16BIT_CARD) {
		DEVPRINTF(sc, "cbb_pcic_socket_enable:\n");
		int err = cbb_do_power(sc);
		if (err != 0)
			return err;
		exca_reset(sc->exca, nullptr);
		return 0;
	}
	if (cbb_get(sc, CBB_SOCKET_STATE) & CBB_STATE_CD)
		return ENODEV;
	int err = cbb_do_power(sc);
	if (err != 0)
		return err;
	cbb_cardbus_reset(sc);
	return 0;
}

void
cbb_power_disable_socket(cbb_socket *sc)
{
	if (sc->flags & CBB_16BIT_CARD) {
		DEVPRINTF(sc, "cbb_pcic_socket_disable\n");
		// Clearing EXCA_INTR_RESET asserts reset, which is held for 2 ms before power goes. The
		// outputs are disabled after that, and the final 300 ms keeps a later power-on at a
		// distance.
		sc->exca->putb(sc->exca, EXCA_INTR,
		    uint8_t(sc->exca->getb(sc->exca, EXCA_INTR) & ~EXCA_INTR_RESET));
		DELAY(2 * 1000);
		cbb_power(sc, CARD_OFF);
		sc->exca->putb(sc->exca, EXCA_PWRCTL,
		    uint8_t(sc->exca->getb(sc->exca, EXCA_PWRCTL) & ~EXCA_PWRCTL_OE));
		DELAY(300 * 1000);
		return;
	}
	cbb_power(sc, CARD_OFF);
	cbb_cardbus_reset(sc);
}

} // namespace kernel

// Self-test of the SMBus controller interface on the emulator's PIIX4
// host and its eight EEPROMs: byte-data writes and reads, a word read, a
// receive-byte read, the refused request, a device that does not answer,
// the statistics, and the chassis EEPROM's product id.

#include "selftest.h"
#include "dev/smbus/ichsmb.h"
#include "dev/smbus/piix_smb.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "vlx/vlx_bootdev.h"

namespace kernel {

static void
smbus_selftest(void *)
{
	if (!selftest_enabled("smbus"))
		return;
	printf("selftest: smbus initialized %u\n", piix_smb_ctlr_initialized | ichsmb_ctlr_initialized);
	const uint8_t out[4] = {0xa1, 0xb2, 0xc3, 0xd4};
	int w = smb_ctlr_write(0x52, 0x10, 0, 4, out);
	uint8_t in[4] = {};
	int r = smb_ctlr_read(0x52, 0x10, 0, 4, in);
	printf("selftest: smbus bytes write %d read %d: %02x %02x %02x %02x\n", w, r, in[0], in[1],
	    in[2], in[3]);
	uint8_t word[2] = {};
	r = smb_ctlr_read(0x52, 0x11, SMB_F_SHORT, 2, word);
	printf("selftest: smbus word %d: %02x %02x\n", r, word[0], word[1]);
	uint8_t three[3];
	printf("selftest: smbus three short %d\n", smb_ctlr_read(0x52, 0, SMB_F_SHORT | SMB_F_QUIET, 3, three));
	uint32_t errs = piix_smb_dev_err + ichsmb_target_ack_timeouts;
	uint8_t b;
	r = smb_ctlr_read(0x31, 0, SMB_F_QUIET, 1, &b);
	printf("selftest: smbus absent device %d errors %u\n", r,
	    piix_smb_dev_err + ichsmb_target_ack_timeouts - errs);
	// The ICH host's own transactions: quick, word data.
	if (ichsmb_ctlr_initialized) {
		auto *sc = static_cast<ichsmb_softc *>(device_get_softc(ichsmb_dev));
		uint16_t w16 = 0;
		int q = ichsmb_quick(sc, 0x52, 0), qa = ichsmb_quick(sc, 0x31, 0);
		int rw = ichsmb_readw(sc, 0x52, 0x10, &w16);
		printf("selftest: smbus ich quick %d absent %d word %d %04x\n", q, qa, rw, w16);
	}
	bus_stats st{};
	r = smb_ctlr_get_stats(&st);
	printf("selftest: smbus stats %d read %s written %s\n", r, st.read_bytes >= 6 ? "yes" : "no",
	    st.write_bytes >= 4 ? "yes" : "no");
	// The chassis EEPROM names a Sevrin chassis.
	const uint8_t id[2] = {0x05, 0x02};
	w = smb_ctlr_write(0x57, 4, 0, 2, id);
	printf("selftest: smbus chassis write %d product %d\n", w, vlhost_get_router_model());
	printf("selftest: done\n");
}
SYSINIT(smbus_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, smbus_selftest, nullptr);

} // namespace kernel

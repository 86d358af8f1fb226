// Fuzz target for the SMBus host controllers' transfers as a hostile
// slave (and a host that reports what it likes) answers them: every read
// of a host register returns the next input byte, so the status bits, the
// block count byte and each data byte are the input's. Once the input
// ends, the status reads "done" and the data reads zero. The first byte
// picks the host (bit 0: ICH, else PIIX4) and the transfer: on the ICH its
// own operations (quick, send, receive, byte and word writes and reads,
// process call, block write and block read), on either the controller
// interface's read and write as product identification and the SMBus
// device make them; the second byte is the length (block count) and the
// third the flags. Every caller's buffer is exactly as long as the
// transfer, so the sanitizers see a byte stored past it, and the ICH's
// block position and count must stay inside its 32-byte block buffer.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dev/smbus/ichsmb.h"
#include "dev/smbus/piix_smb.h"
#include "dev/smbus/smb_ctlr.h"
#include "machine/cpufunc.h"
#include "machine/host_sched.h"
#include "sys/eventhandler.h"
#include "sys/errno.h"
#include "sys/systm.h"

using namespace kernel;

namespace {

constexpr u_int PIIX_BASE = 0xb100, ICH_BASE = 0xe000;

struct slave {
	const uint8_t *p = nullptr;
	size_t n = 0;
	bool ich = false;
} bus;

u_int
port_in(u_int port, int)
{
	if (bus.n > 0) {
		bus.n--;
		return *bus.p++;
	}
	// The input is spent: the host reports the transfer done.
	if (bus.ich && port == ICH_BASE + ICH_HST_STA)
		return ICH_STA_INTR;
	return 0;
}

void
port_out(u_int, u_int, int)
{
}

const host_port_handler ports = {port_in, port_out};

struct {
	ichsmb_softc sc;
} ich;
piix_smb_softc piix{PIIX_BASE, nullptr, nullptr};

void
boot()
{
	host_kernel_init();
	eventhandler_init(nullptr);	// the smb device's exit hook
	cold = 1;	// no interrupts: the transfers finish by polling
	host_set_port_handler(&ports);
	ichsmb_attach(&ich.sc, nullptr, ICH_BASE);
}

int
ich_op(int op, int len, uint8_t flags, uint8_t *buf)
{
	ichsmb_softc *sc = &ich.sc;
	uint16_t w = 0;
	switch (op) {
	case 0: return ichsmb_quick(sc, 0x50, flags & 1);
	case 1: return ichsmb_sendb(sc, 0x50, flags);
	case 2: return ichsmb_recvb(sc, 0x50, buf);
	case 3: return ichsmb_writeb(sc, 0x50, 7, flags);
	case 4: return ichsmb_writew(sc, 0x50, 7, 0x1234);
	case 5: return ichsmb_readb(sc, 0x50, 7, buf);
	case 6: {
		int e = ichsmb_readw(sc, 0x50, 7, &w);
		memcpy(buf, &w, len < 2 ? size_t(len) : 2);
		return e;
	}
	case 7: {
		int e = ichsmb_pcall(sc, 0x50, 7, 0x55aa, &w);
		memcpy(buf, &w, len < 2 ? size_t(len) : 2);
		return e;
	}
	case 8: return ichsmb_bwrite(sc, 0x50, 7, len, buf);
	default: return ichsmb_bread(sc, 0x50, 7, len, buf);
	}
}

} // namespace

FUZZ_TARGET(boot, 3, SIZE_MAX)
{
	const uint8_t pick = data[0];
	const int len = data[1] % 40;	// past the block limit of 32 too
	const uint8_t flags = data[2];
	bus = {data + 3, size - 3, bool(pick & 1)};
	// The transfer's buffer, exactly its length (at least a byte, for
	// the operations that take one).
	std::vector<uint8_t> buf(len > 0 ? size_t(len) : 1, 0xee);
	const int op = (pick >> 1) & 15;
	if (pick & 1) {
		ich.sc.ich_cmd = -1;
		smb_ctlr_read = ichsmb_ctlr_read;
		smb_ctlr_write = ichsmb_ctlr_write;
		if (op < 10)
			(void)ich_op(op, len, flags, buf.data());
		else if (op & 1)
			(void)smb_ctlr_write(0x50, 7, flags, len, buf.data());
		else
			(void)smb_ctlr_read(0x50, 7, flags, len, buf.data());
		if (ich.sc.ich_cmd != -1)
			abort();	// a transfer left running
	} else {
		gblsc = &piix;
		piix_smb_ctlr_initialized = 1;
		if (op & 1)
			(void)piix_smb_ctlr_write(0x50, 7, flags, len, buf.data());
		else
			(void)piix_smb_ctlr_read(0x50, 7, flags, len, buf.data());
	}
	const int room = int(sizeof ich.sc.block_data);
	if (ich.sc.block_index < 0 || ich.sc.block_index > room || ich.sc.block_count > room)
		abort();	// the block position past its buffer
}

// The ICH SMBus host: one transaction at a time, each run by the host's
// status state machine. While the system starts the caller polls the
// machine; afterwards the host's interrupt runs it and wakes the caller.

#include "dev/smbus/ichsmb.h"
#include "dev/smbus/smb_dev.h"
#include "dev/pci/pcivar.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/bus_private.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/rman.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_re_ident.h"

namespace kernel {

// Runs SMBus transactions on an Intel ICH host controller and offers them to the rest of the bus
// code through the smb_ctlr hooks. Each operation takes the driver mutex, loads the address and
// data registers, calls start and then ichsmb_wait, which returns once ichsmb_device_intr has set
// ich_cmd back to -1 and left the outcome in smb_error. The hooks go through ctlr_transfer, which
// splits a request into one-byte transactions and counts bytes and errors. ichsmb_pci_attach must
// have the registers, interrupt and mutex ready before ichsmb_attach publishes the controller.
uint32_t ichsmb_read_bytes, ichsmb_write_bytes, ichsmb_collisions, ichsmb_busy_loops,
    ichsmb_busy_timeouts, ichsmb_target_timeouts, ichsmb_target_ack_timeouts, ichsmb_xmit_failures,
    ichsmb_ctlr_initialized;
device_t ichsmb_dev;

namespace {

ichsmb_softc *ichsmb_sc;	// the one controller
// SMBus alerts still to be logged: the sixteenth is logged together with a last notice, and later
// ones are acknowledged silently.
int smbalert_count = 16;

// The status bits each command may raise, by command field / 4.
constexpr uint8_t ichsmb_state_irqs[8] = {0x0e, 0x0e, 0x0e, 0x0e, 0x0e, 0x8e, 0x8e, 0x00};

// Polling bounds: 2048 waits of 10 microseconds and then 2049 of 50 add up to about 123
// milliseconds before a time-out.
constexpr int POLLS_SLOW = 2048, POLLS_MAX = 4096;
constexpr int ICHSMB_SLEEP_PRI = 84;
// A handler of the miscellaneous type (the interrupt layer's 0x10), safe
// without the global lock.
constexpr int ICHSMB_INTR_FLAGS = 0x10 | INTR_MPSAFE;

uint8_t
rd(ichsmb_softc *sc, u_int reg)
{
	return inb(sc->base + reg);
}

void
wr(ichsmb_softc *sc, u_int reg, uint8_t v)
{
	outb(sc->base + reg, v);
}

const char *
name_of(ichsmb_softc *sc)
{
	return sc->dev != nullptr ? device_get_nameunit(sc->dev) : "ichsmb";
}

// Must come last in a set-up, because writing the start bit sets the host going with whatever the
// address, command and data registers hold. ich_cmd is recorded first, since the state machine
// uses it to tell which status bits to expect.
void
start(ichsmb_softc *sc, int cmd)
{
	sc->ich_cmd = cmd;
	wr(sc, ICH_HST_CNT, uint8_t(cmd | ICH_CNT_START | ICH_CNT_INTREN));
}

// Waits for the transaction the caller started, holding the driver mutex
// from set-up to result: the result code, or a timeout with the host
// forced idle. While the system still starts (no interrupts yet) the state
// machine is polled; afterwards the interrupt handler finishes the
// transaction and wakes the caller.
int
ichsmb_wait(ichsmb_softc *sc)
{
	kassert(mtx_owned(&sc->mutex));
	if (cold || sc->irq_handle == nullptr) {
		for (int i = 0; i <= POLLS_MAX; i++) {
			DELAY(i >= POLLS_SLOW ? 50 : 10);
			// Called directly and not through ichsmb_intr, which would take the mutex this caller
			// already holds.
			ichsmb_device_intr(sc);
			if (sc->ich_cmd == -1)
				return sc->smb_error;
		}
	} else {
		int error = 0;
		// msleep gives up the mutex while asleep, which lets ichsmb_intr run the state machine. A
		// wakeup with the command still running sleeps again, each time for up to a quarter of a
		// second.
		while (sc->ich_cmd != -1 && error == 0)
			error = msleep(sc, &sc->mutex, ICHSMB_SLEEP_PRI, "ichsmb", hz / 4);
		// Tested before the error, so that a transaction which finished just as the sleep timed
		// out still returns its own result.
		if (sc->ich_cmd == -1)
			return sc->smb_error;
		if (error != EWOULDBLOCK)
			return SMB_EABORT;
	}
	printf("%s: device timeout, status=0x%02x\n", name_of(sc), rd(sc, ICH_HST_STA));
	sc->ich_cmd = -1;
	return SMB_ETIMEOUT;
}

// The host's interrupt: the state machine under the driver mutex.
void
ichsmb_intr(void *arg)
{
	auto *sc = static_cast<ichsmb_softc *>(arg);
	mtx_guard g(&sc->mutex);
	ichsmb_device_intr(sc);
}

// Sorts failures into the statistics counters: an aborted wait counts as a target timeout, while a
// transaction that timed out counts as a busy timeout. Codes not listed are not counted.
void
ichsmb_dev_err(int code)
{
	switch (code) {
	case SMB_EBUSERR: ichsmb_xmit_failures++; break;
	case SMB_ENOACK: ichsmb_target_ack_timeouts++; break;
	case SMB_ECOLLI: ichsmb_collisions++; break;
	case SMB_EABORT: ichsmb_target_timeouts++; break;
	case SMB_ETIMEOUT: ichsmb_busy_timeouts++; break;
	case SMB_EBUSY: ichsmb_busy_loops++; break;
	default: break;
	}
}

} // namespace

// One step of the transaction per pass, with the mutex held by the caller. It returns when no bit
// of 0xbe is set or when the transaction ends; after sixteen passes without either it logs the
// status and gives up, so that a stuck status bit cannot hold the processor here.
void
ichsmb_device_intr(ichsmb_softc *sc)
{
	for (int pass = 0; pass < 16; pass++) {
		uint8_t s = rd(sc, ICH_HST_STA);
		if ((s & 0xbe) == 0)
			return;
		uint8_t ok = ICH_STA_SMBALERT;
		// With no command running only the alert is expected, so a completion that arrives after
		// ichsmb_wait has timed out is logged and cleared as stray. The table entries of 0x8e also
		// admit bit 7, which the 0x0e entries treat as stray.
		if (sc->ich_cmd >= 0)
			ok |= ichsmb_state_irqs[(sc->ich_cmd >> 2) & 7];
		uint8_t stray = uint8_t(s & 0xbe & ~ok);
		if (stray != 0) {
			kern_log(LOG_ERR, "%s: irq 0x%02x during 0x%x\n", name_of(sc), s,
			    sc->ich_cmd >= 0 ? sc->ich_cmd >> 2 : -1);
			// Clears the unexpected bits alone; expected ones stay set and are handled on the next
			// pass.
			wr(sc, ICH_HST_STA, stray);
			continue;
		}
		if (s & ICH_STA_SMBALERT) {
			if (smbalert_count > 0) {
				kern_log(LOG_WARNING, "%s: SMBALERT# rec'd\n", name_of(sc));
				if (--smbalert_count == 0)
					kern_log(LOG_WARNING, "%s: not logging anymore\n", name_of(sc));
			}
		}
		bool finish = false;
		if (s & ICH_STA_BUS_ERR) {
			sc->smb_error = SMB_ECOLLI;
			finish = true;
		} else if (s & ICH_STA_DEV_ERR) {
			sc->smb_error = SMB_ENOACK;
			finish = true;
		} else if ((s & ICH_STA_BYTE_DONE) && sc->ich_cmd == ICH_CMD_BLOCK) {
			if (sc->block_write) {
				// With three bytes to write, the first was loaded before the start, so two
				// byte-done steps supply the others and the third finds nothing left to load.
				if (sc->block_index < sc->block_count)
					wr(sc, ICH_BLOCK_DB, sc->block_data[sc->block_index++]);
			} else {
				if (sc->block_index == 0) {
					int n = rd(sc, ICH_D0);
					// The buffer holds 32 bytes whatever the device claims.
					sc->block_count = n < sc->block_count ? n : sc->block_count;
				}
				if (sc->block_index < sc->block_count)
					sc->block_data[sc->block_index++] = rd(sc, ICH_BLOCK_DB);
				// The host must be told of the last byte before it fetches it. For a count of 3,
				// the second byte brings the index to 2, and the control register is rewritten
				// then, ahead of the third.
				if (sc->block_index >= sc->block_count - 1)
					wr(sc, ICH_HST_CNT, uint8_t(ICH_CNT_LAST_BYTE | ICH_CNT_INTREN | sc->ich_cmd));
			}
		}
		// An error seen in the same status wins over normal completion.
		if (!finish && (s & ICH_STA_INTR)) {
			sc->smb_error = SMB_ENOERR;
			finish = true;
		}
		// Writing the bits back clears them, and clearing byte-done lets the host move on, so the
		// data register must be served first. Only the bits read are cleared; one raised since
		// then stays for the next pass.
		wr(sc, ICH_HST_STA, s);
		if (finish) {
			sc->ich_cmd = -1;
			// While the system is cold the caller is polling, so there is no sleeper to wake.
			if (!cold)
				wakeup(sc);
			return;
		}
	}
	kern_log(LOG_ERR, "%s: interrupt loop, status=0x%02x\n", name_of(sc), rd(sc, ICH_HST_STA));
}

// The bus's request and release of the host: both granted at once, since
// every operation holds the driver mutex; anything else is refused.
int
ichsmb_callback(ichsmb_softc *, int index)
{
	return index == SMB_REQUEST_BUS || index == SMB_RELEASE_BUS ? SMB_ENOERR : SMB_EABORT;
}

int
ichsmb_quick(ichsmb_softc *sc, uint8_t slave, int how)
{
	if (how != 0 && how != 1)
		return SMB_ENOTSUPP;
	mtx_guard g(&sc->mutex);
	// The seven-bit address sits above the direction bit: slave 0x58 with how 1 is written as
	// 0xb1.
	wr(sc, ICH_XMIT_SLVA, uint8_t((slave << 1) | how));
	start(sc, ICH_CMD_QUICK);
	return ichsmb_wait(sc);
}

int
ichsmb_sendb(ichsmb_softc *sc, uint8_t slave, uint8_t byte)
{
	mtx_guard g(&sc->mutex);
	wr(sc, ICH_XMIT_SLVA, uint8_t(slave << 1));
	// This transaction has no separate data byte: the byte to send travels in the command
	// register.
	wr(sc, ICH_HST_CMD, byte);
	start(sc, ICH_CMD_BYTE);
	return ichsmb_wait(sc);
}

int
ichsmb_recvb(ichsmb_softc *sc, uint8_t slave, uint8_t *byte)
{
	mtx_guard g(&sc->mutex);
	wr(sc, ICH_XMIT_SLVA, uint8_t((slave << 1) | 1));
	start(sc, ICH_CMD_BYTE);
	int e = ichsmb_wait(sc);
	// Read while the mutex is still held, as another caller's transaction could overwrite the data
	// register. On failure the caller's byte is left alone.
	if (e == SMB_ENOERR)
		*byte = rd(sc, ICH_D0);
	return e;
}

int
ichsmb_writeb(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, uint8_t byte)
{
	mtx_guard g(&sc->mutex);
	wr(sc, ICH_XMIT_SLVA, uint8_t(slave << 1));
	wr(sc, ICH_HST_CMD, cmd);
	wr(sc, ICH_D0, byte);
	start(sc, ICH_CMD_BYTE_DATA);
	return ichsmb_wait(sc);
}

int
ichsmb_writew(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, uint16_t word)
{
	mtx_guard g(&sc->mutex);
	wr(sc, ICH_XMIT_SLVA, uint8_t(slave << 1));
	wr(sc, ICH_HST_CMD, cmd);
	// Low byte first: 0x1234 puts 0x34 in the first data register and 0x12 in the second.
	wr(sc, ICH_D0, uint8_t(word));
	wr(sc, ICH_D1, uint8_t(word >> 8));
	start(sc, ICH_CMD_WORD_DATA);
	return ichsmb_wait(sc);
}

int
ichsmb_readb(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, uint8_t *byte)
{
	mtx_guard g(&sc->mutex);
	wr(sc, ICH_XMIT_SLVA, uint8_t((slave << 1) | 1));
	wr(sc, ICH_HST_CMD, cmd);
	start(sc, ICH_CMD_BYTE_DATA);
	int e = ichsmb_wait(sc);
	if (e == SMB_ENOERR)
		*byte = rd(sc, ICH_D0);
	return e;
}

int
ichsmb_readw(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, uint16_t *word)
{
	mtx_guard g(&sc->mutex);
	wr(sc, ICH_XMIT_SLVA, uint8_t((slave << 1) | 1));
	wr(sc, ICH_HST_CMD, cmd);
	start(sc, ICH_CMD_WORD_DATA);
	int e = ichsmb_wait(sc);
	if (e == SMB_ENOERR)
		*word = uint16_t(rd(sc, ICH_D0) | (rd(sc, ICH_D1) << 8));
	return e;
}

int
ichsmb_pcall(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, uint16_t sent, uint16_t *received)
{
	mtx_guard g(&sc->mutex);
	// The address carries the write direction although a word comes back: one transaction sends
	// the word and then reads the reply from the same two data registers.
	wr(sc, ICH_XMIT_SLVA, uint8_t(slave << 1));
	wr(sc, ICH_HST_CMD, cmd);
	wr(sc, ICH_D0, uint8_t(sent));
	wr(sc, ICH_D1, uint8_t(sent >> 8));
	start(sc, ICH_CMD_PCALL);
	int e = ichsmb_wait(sc);
	if (e == SMB_ENOERR)
		*received = uint16_t(rd(sc, ICH_D0) | (rd(sc, ICH_D1) << 8));
	return e;
}

int
ichsmb_bwrite(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, int count, const uint8_t *buf)
{
	if (count < 1 || count > 32)
		return EINVAL;
	mtx_guard g(&sc->mutex);
	memcpy(sc->block_data, buf, size_t(count));
	sc->block_count = count;
	// Byte 0 goes straight into the block register below, so the state machine continues from byte
	// 1.
	sc->block_index = 1;
	sc->block_write = 1;
	wr(sc, ICH_XMIT_SLVA, uint8_t(slave << 1));
	wr(sc, ICH_HST_CMD, cmd);
	wr(sc, ICH_D0, uint8_t(count));
	wr(sc, ICH_BLOCK_DB, buf[0]);
	start(sc, ICH_CMD_BLOCK);
	return ichsmb_wait(sc);
}

// A device that claims more than asked for is cut to the request: nothing
// is stored past the 32-byte buffer or copied past the caller's.
int
ichsmb_bread(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, int count, uint8_t *buf)
{
	if (count < 1 || count > 32)
		return EINVAL;
	mtx_guard g(&sc->mutex);
	memset(sc->block_data, 0, sizeof(sc->block_data));
	sc->block_count = count;
	sc->block_index = 0;
	sc->block_write = 0;
	wr(sc, ICH_XMIT_SLVA, uint8_t((slave << 1) | 1));
	wr(sc, ICH_HST_CMD, cmd);
	wr(sc, ICH_D0, uint8_t(count));
	start(sc, ICH_CMD_BLOCK);
	int e = ichsmb_wait(sc);
	// A device may return fewer bytes than asked: 2 of 4 copies two, leaves the rest of the
	// caller's buffer untouched and still reports success.
	if (e == SMB_ENOERR)
		memcpy(buf, sc->block_data, size_t(sc->block_index < count ? sc->block_index : count));
	return e;
}

namespace {

// Each byte is a transaction of its own and the mutex is free between them, so other callers'
// transactions may come in between. An error stops the loop with the earlier bytes already
// transferred and counted. SMB_F_SHORT overrides SMB_F_BYTE, and the command advances with the
// byte index, wrapping from 0xff to 0x00.
template <bool READ, typename Buf>
int
ctlr_transfer(const char *who, uint8_t addr, uint8_t cmd, uint8_t flags, int len, Buf buf)
{
	ichsmb_softc *sc = ichsmb_sc;
	if (!ichsmb_ctlr_initialized || sc == nullptr) {
		if (!(flags & SMB_F_QUIET))
			kern_log(LOG_ERR, READ ? "%s read requested when controller not initialized\n"
						: "%s write requested when controller not initialized\n",
			    who);
		return ENXIO;
	}
	if (len <= 0)
		return 0;
	if ((flags & SMB_F_SHORT) && len > 2) {
		kern_log(LOG_ERR, "%s \"send command\" with > 2 bytes of data illegal\n", who);
		return EPERM;
	}
	for (int i = 0; i < len; i++) {
		int e;
		if constexpr (READ) {
			e = (flags & SMB_F_BYTE) && !(flags & SMB_F_SHORT)
			    ? ichsmb_recvb(sc, addr, &buf[i])
			    : ichsmb_readb(sc, addr, uint8_t(cmd + i), &buf[i]);
		} else {
			e = (flags & SMB_F_BYTE) && !(flags & SMB_F_SHORT)
			    ? ichsmb_sendb(sc, addr, buf[i])
			    : ichsmb_writeb(sc, addr, uint8_t(cmd + i), buf[i]);
		}
		if (e != 0) {
			ichsmb_dev_err(e);
			return e;
		}
		if (READ)
			ichsmb_read_bytes++;
		else
			ichsmb_write_bytes++;
	}
	return 0;
}

} // namespace

int
ichsmb_ctlr_read(uint8_t addr, uint8_t cmd, uint8_t flags, int len, uint8_t *buf)
{
	return ctlr_transfer<true>("ichsmb_ctlr_read:", addr, cmd, flags, len, buf);
}

int
ichsmb_ctlr_write(uint8_t addr, uint8_t cmd, uint8_t flags, int len, const uint8_t *buf)
{
	return ctlr_transfer<false>("ichsmb_ctlr_write:", addr, cmd, flags, len, buf);
}

int
ichsmb_ctlr_get_stats(bus_stats *out)
{
	return smb_stats_copy(ichsmb_ctlr_initialized != 0, out, ichsmb_busy_timeouts, ichsmb_busy_loops,
	    ichsmb_read_bytes, ichsmb_write_bytes, ichsmb_target_ack_timeouts, ichsmb_target_timeouts,
	    ichsmb_xmit_failures, ichsmb_collisions);
}

void
ichsmb_attach(ichsmb_softc *sc, device_t dev, uint32_t base)
{
	sc->dev = dev;
	sc->base = base;
	sc->ich_cmd = -1;
	// The PCI attachment has already made the mutex, because its handler needs it; it is made here
	// only for a softc that comes without one.
	if (!sc->mutex_ready) {
		mtx_init(&sc->mutex, dev != nullptr ? device_get_nameunit(dev) : "ichsmb", "ichsmb", MTX_DEF);
		sc->mutex_ready = true;
	}
	// Clears status left from before, so that the first transaction does not take it for its own.
	wr(sc, ICH_HST_STA, 0xff);
	smb_ctlr_read = ichsmb_ctlr_read;
	smb_ctlr_write = ichsmb_ctlr_write;
	smb_ctlr_get_stats = ichsmb_ctlr_get_stats;
	ichsmb_sc = sc;
	ichsmb_dev = dev;
	ichsmb_ctlr_initialized = 1;
	set_re_name();
	(void)smb_drvinit();
}

// Accepts a partly attached device: each resource is released only if held and its pointer then
// cleared, so a second call does nothing. The handler goes first, while the interrupt and the
// ports it reads still exist.
void
ichsmb_release_resources(ichsmb_softc *sc)
{
	if (sc->irq_handle != nullptr) {
		(void)bus_teardown_intr(sc->dev, sc->irq_res, sc->irq_handle);
		sc->irq_handle = nullptr;
	}
	if (sc->irq_res != nullptr) {
		bus_release_resource(sc->dev, SYS_RES_IRQ, sc->irq_rid, sc->irq_res);
		sc->irq_res = nullptr;
	}
	if (sc->io_res != nullptr) {
		bus_release_resource(sc->dev, SYS_RES_IOPORT, sc->io_rid, sc->io_res);
		sc->io_res = nullptr;
	}
}

namespace {

struct ich_id {
	uint16_t device;
	const char *desc;
};
constexpr ich_id ich_ids[] = {
	{0x2413, "Intel 82801AA (ICH) SMBus controller"},
	{0x2423, "Intel 82801AB (ICH0) SMBus controller"},
	{0x2443, "Intel 82801BA (ICH2) SMBus controller"},
	{0x2483, "Intel 82801CA (ICH3) SMBus controller"},
	{0x24c3, "Intel 82801DC (ICH4) SMBus controller"},
	{0x24d3, "Intel 82801EB (ICH5) SMBus controller"},
	{0x25a4, "Intel 6300ESB (ICH) SMBus controller"},
	{0x266a, "Intel 82801FB (ICH6) SMBus controller"},
};

int
ichsmb_pci_probe(device_t dev)
{
	if (pci_get_vendor(dev) == 0x8086) {
		for (const ich_id &id : ich_ids) {
			if (pci_get_device(dev) == id.device) {
				device_set_desc(dev, id.desc);
				// A negative result is a successful bid that a driver returning a value nearer
				// zero can beat.
				return -20;
			}
		}
	}
	// Any other vendor's or model's controller is accepted by its PCI class, with a generic
	// description.
	if (pci_get_class(dev) == 0x0c && pci_get_subclass(dev) == 0x05 && pci_get_progif(dev) == 0) {
		device_set_desc(dev, "SMBus controller");
		return -20;
	}
	return ENXIO;
}

int
ichsmb_pci_attach(device_t dev)
{
	// The hooks reach the controller through the single ichsmb_sc, so only unit 0 may attach.
	if (device_get_unit(dev) != 0) {
		kern_log(LOG_ERR, "%s: Bad unit number\n", device_get_nameunit(dev));
		return ENXIO;
	}
	auto *sc = static_cast<ichsmb_softc *>(device_get_softc(dev));
	*sc = ichsmb_softc{};
	sc->dev = dev;
	sc->ich_cmd = -1;
	// The host's registers sit behind the base address at 0x20: 16 ports
	// on the older hubs, 32 on the newer ones.
	sc->io_rid = 0x20;
	sc->io_res = bus_alloc_resource(dev, SYS_RES_IOPORT, &sc->io_rid, 0, ~0UL, 16, RF_ACTIVE);
	if (sc->io_res == nullptr) {
		// Set again because the failed allocation was given the address of this field and may have
		// changed it.
		sc->io_rid = 0x20;
		sc->io_res = bus_alloc_resource(dev, SYS_RES_IOPORT, &sc->io_rid, 0, ~0UL, 32,
		    RF_ACTIVE);
	}
	if (sc->io_res == nullptr) {
		kern_log(LOG_ERR, "%s: can't map I/O\n", device_get_nameunit(dev));
		return ENXIO;
	}
	// Needed before the handler is installed: the line is shareable, so the handler may run at
	// once for another device's interrupt and read the status register.
	sc->base = uint32_t(rman_get_start(sc->io_res));
	sc->irq_rid = 0;
	sc->irq_res = bus_alloc_resource(dev, SYS_RES_IRQ, &sc->irq_rid, 0, ~0UL, 1,
	    RF_ACTIVE | RF_SHAREABLE);
	if (sc->irq_res == nullptr) {
		kern_log(LOG_ERR, "%s: can't get IRQ\n", device_get_nameunit(dev));
		ichsmb_release_resources(sc);
		return ENXIO;
	}
	// The mutex the handler takes exists before the handler can run.
	mtx_init(&sc->mutex, device_get_nameunit(dev), "ichsmb", MTX_DEF);
	sc->mutex_ready = true;
	if (bus_setup_intr(dev, sc->irq_res, ICHSMB_INTR_FLAGS, ichsmb_intr, sc, &sc->irq_handle) != 0) {
		sc->irq_handle = nullptr;
		kern_log(LOG_ERR, "%s: can't setup irq\n", device_get_nameunit(dev));
		ichsmb_release_resources(sc);
		mtx_destroy(&sc->mutex);
		return ENXIO;
	}
	// Bit 0 of the PCI command register turns on decoding of I/O ports; it is read back because a
	// device may not implement it.
	pci_write_config(dev, 0x04, pci_read_config(dev, 0x04, 4) | 1, 4);
	if ((pci_read_config(dev, 0x04, 4) & 1) == 0) {
		kern_log(LOG_ERR, "%s: can't enable memory map\n", device_get_nameunit(dev));
		ichsmb_release_resources(sc);
		mtx_destroy(&sc->mutex);
		return ENXIO;
	}
	pci_write_config(dev, 0x40, 1, 1);
	ichsmb_attach(sc, dev, uint32_t(rman_get_start(sc->io_res)));
	return 0;
}

int
ichsmb_detach(device_t dev)
{
	auto *sc = static_cast<ichsmb_softc *>(device_get_softc(dev));
	// The handler has to be gone before the mutex it takes is destroyed.
	ichsmb_release_resources(sc);
	mtx_destroy(&sc->mutex);
	sc->mutex_ready = false;
	return 0;
}

kobj_method ichsmb_methods[] = {
	KOBJMETHOD(device_probe, ichsmb_pci_probe),
	KOBJMETHOD(device_attach, ichsmb_pci_attach),
	KOBJMETHOD(device_detach, ichsmb_detach),
	KOBJMETHOD_END,
};

devclass_t ichsmb_devclass;

} // namespace

// The size given here is what the bus code allocates for each device as the record
// device_get_softc returns.
constinit driver_t ichsmb_driver = {"ichsmb", ichsmb_methods, sizeof(ichsmb_softc), nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(ichsmb, pci, ::kernel::ichsmb_driver, ::kernel::ichsmb_devclass, nullptr, nullptr);

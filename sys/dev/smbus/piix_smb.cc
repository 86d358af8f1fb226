// The PIIX4 SMBus host: byte, byte-data and word-data transactions polled
// to completion, with the host's error accounting, and its PCI attach.

#include "dev/smbus/piix_smb.h"
#include "dev/smbus/smb_dev.h"
#include "dev/pci/pcivar.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/syslog.h"
#include "vlx/vlx_at24c32.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_ident.h"

namespace kernel {

smb_read_fn *smb_ctlr_read = piix_smb_ctlr_read;
smb_write_fn *smb_ctlr_write = piix_smb_ctlr_write;
smb_stats_fn *smb_ctlr_get_stats = piix_smb_ctlr_get_stats;
smb_recovery_fn *smb_hw_error_recovery_vector;
int (*smb_hw_group_select_vector)(int group);

piix_smb_softc *gblsc;
uint32_t piix_smb_ctlr_initialized;
uint32_t piix_smb_busy_timeouts, piix_smb_busy_loops, piix_smb_read_bytes, piix_smb_write_bytes,
    piix_smb_target_ack_timeouts, piix_smb_target_timeouts, piix_smb_xmit_failures,
    piix_smb_collisions, piix_smb_dev_err, piix_smb_stat_loop_max;

namespace {

constexpr int PCI_CMD = 0x04, PCI_SMBBA = 0x90, PCI_HOSTC = 0xd0;
constexpr int POLLS_SLOW = 2047, POLLS_MAX = 4095;

uint8_t
rd(u_int reg)
{
	return inb(gblsc->base + reg);
}

// Every register write is followed by a dummy read of the status.
void
wr(u_int reg, uint8_t v)
{
	outb(gblsc->base + reg, v);
	(void)inb(gblsc->base + PIIX_SMB_HST_STS);
}

void
piix_smb_count_host_err(uint8_t bits, uint8_t flags)
{
	uint8_t bus_addr = rd(PIIX_SMB_HST_ADD) >> 1, index = rd(PIIX_SMB_HST_CMD);
	bool quiet = (flags & SMB_F_QUIET) != 0;
	if (bits & PIIX_STS_DEV_ERR) {
		if (!quiet)
			kern_log(LOG_ERR, "SMB device error (bus_addr %#x, index %#x)\n", bus_addr, index);
		piix_smb_dev_err++;
	}
	if (bits & PIIX_STS_COLLISION) {
		if (!quiet)
			kern_log(LOG_ERR, "SMB bus collision (bus_addr %#x, index %#x)\n", bus_addr, index);
		piix_smb_collisions++;
	}
	if (bits & PIIX_STS_FAILED) {
		if (!quiet)
			kern_log(LOG_ERR, "SMB failed transaction (bus_addr %#x, index %#x)\n", bus_addr,
			    index);
		piix_smb_xmit_failures++;
	}
}

// 1 when the host is idle with a clear status, 0 when it will not clear.
int
piix_smb_ctlr_ready(bool started, uint8_t flags)
{
	if (started)
		DELAY(50);
	uint8_t prev = 0;
	for (uint32_t i = 0;; i++) {
		uint8_t s = rd(PIIX_SMB_HST_STS);
		if (s == 0)
			return 1;
		if ((s & PIIX_STS_BUSY) && i > piix_smb_busy_loops)
			piix_smb_busy_loops = i;
		if (s & PIIX_STS_ERRORS) {
			piix_smb_count_host_err(uint8_t((s ^ prev) & PIIX_STS_ERRORS), flags);
			wr(PIIX_SMB_HST_STS, s);
			if (i > piix_smb_stat_loop_max)
				piix_smb_stat_loop_max = i;
			if (i > POLLS_MAX) {
				piix_smb_busy_timeouts++;
				wr(PIIX_SMB_HST_CNT, PIIX_CNT_KILL);
				kern_log(LOG_ERR, "SMB cannot clear error status (%#x)\n", s);
				return 0;
			}
		}
		prev = s;
		if (i > POLLS_SLOW)
			DELAY(50);
		if (i > POLLS_MAX) {
			piix_smb_busy_timeouts++;
			wr(PIIX_SMB_HST_CNT, PIIX_CNT_KILL);
			kern_log(LOG_ERR, "SMB busy timeout\n");
			return 0;
		}
	}
}

// The protocol of a transfer, or -1 for a request the host refuses.
int
protocol(uint8_t flags, int len)
{
	if (flags & SMB_F_SHORT) {
		if (len == 1)
			return PIIX_PROTO_BYTE_DATA;
		if (len == 2)
			return PIIX_PROTO_WORD_DATA;
		return -1;
	}
	if (flags & SMB_F_BYTE)
		return PIIX_PROTO_BYTE;
	return PIIX_PROTO_BYTE_DATA;
}

template <bool READ, typename Buf>
int
transfer(const char *who, uint8_t addr, uint8_t cmd, uint8_t flags, int len, Buf buf)
{
	if (!piix_smb_ctlr_initialized || gblsc == nullptr) {
		if (!READ || !(flags & SMB_F_QUIET))
			kern_log(LOG_ERR, READ ? "%s read requested when controller not initialized\n"
						: "%s write requested when controller not initialized\n",
			    who);
		return ENXIO;
	}
	if (len <= 0)
		return 0;
	int proto = protocol(flags, len);
	if (proto < 0) {
		kern_log(LOG_ERR, "%s \"send command\" with > 2 bytes of data illegal\n", who);
		return EPERM;
	}
	int done = 0;
	while (done < len) {
		if (!piix_smb_ctlr_ready(false, flags))
			return EIO;
		if (READ) {
			if (proto != PIIX_PROTO_BYTE)
				wr(PIIX_SMB_HST_CMD, cmd);
		} else if (proto == PIIX_PROTO_BYTE) {
			wr(PIIX_SMB_HST_CMD, buf[done]);
		} else {
			wr(PIIX_SMB_HST_CMD, cmd);
			wr(PIIX_SMB_HST_D0, buf[done]);
			if (proto == PIIX_PROTO_WORD_DATA)
				wr(PIIX_SMB_HST_D1, buf[done + 1]);
		}
		wr(PIIX_SMB_HST_ADD, uint8_t((addr << 1) | (READ ? 1 : 0)));
		uint32_t errs = piix_smb_dev_err;
		wr(PIIX_SMB_HST_CNT, uint8_t(proto | PIIX_CNT_START));
		if (!piix_smb_ctlr_ready(true, flags) || piix_smb_dev_err != errs)
			return EIO;
		int n = proto == PIIX_PROTO_WORD_DATA ? 2 : 1;
		if (READ) {
			if constexpr (READ) {
				buf[done] = rd(PIIX_SMB_HST_D0);
				if (n == 2)
					buf[done + 1] = rd(PIIX_SMB_HST_D1);
			}
			piix_smb_read_bytes += uint32_t(n);
		} else {
			piix_smb_write_bytes += uint32_t(n);
		}
		done += n;
		if (!(flags & SMB_F_SHORT))
			cmd++;
	}
	return 0;
}

} // namespace

int
piix_smb_ctlr_read(uint8_t addr, uint8_t cmd, uint8_t flags, int len, uint8_t *buf)
{
	return transfer<true>("piix_smb_ctlr_read:", addr, cmd, flags, len, buf);
}

int
piix_smb_ctlr_write(uint8_t addr, uint8_t cmd, uint8_t flags, int len, const uint8_t *buf)
{
	return transfer<false>("piix_smb_ctlr_write:", addr, cmd, flags, len, buf);
}

int
piix_smb_ctlr_get_stats(bus_stats *out)
{
	return smb_stats_copy(piix_smb_ctlr_initialized != 0, out, piix_smb_busy_timeouts, piix_smb_busy_loops,
	    piix_smb_read_bytes, piix_smb_write_bytes, piix_smb_target_ack_timeouts, piix_smb_target_timeouts,
	    piix_smb_xmit_failures, piix_smb_collisions);
}

void
cfg_smb_interface(int on)
{
	if (!re_has_feature(RE_F_SMB_SHARED) || gblsc == nullptr)
		return;
	piix_smb_ctlr_initialized = on ? 1 : 0;
	uint32_t v = pci_read_config(gblsc->dev, PCI_HOSTC, 4);
	v &= 0x0000f0ffu;
	v |= uint32_t(on ? 3 : 2) << 16;
	pci_write_config(gblsc->dev, PCI_HOSTC, v, 4);
}

// The host is turned off, the bit-bang lines it shares are released so that
// a device holding them lets go, and the host takes them back.
int
piix_smb_error_recovery(const smb_handle *h, uint8_t cmd, int len, uint8_t *buf, int is_read)
{
	if (!re_has_feature(RE_F_SMB_SHARED))
		return 0;
	if (!(h->flags & SMB_F_QUIET))
		kern_log(LOG_WARNING, "Attempting SMB bus recovery\n");
	cfg_smb_interface(0);
	DELAY(100);
	at24c32_tristate();
	cfg_smb_interface(1);
	return is_read ? smb_ctlr_read(h->addr, cmd, h->flags, len, buf)
		       : smb_ctlr_write(h->addr, cmd, h->flags, len, buf);
}

int
piix_smb_probe(device_t dev)
{
	uint32_t id = pci_get_devid(dev);
	if (id == 0x71138086) {
		device_set_desc(dev, "Intel 82371AB SMB controller");
		return -20;
	}
	if (id == 0x02201166) {
		if (re_has_feature(RE_F_PIIX_SMB) && pci_get_function(dev) == 2) {
			(void)BUS_WRITE_IVAR(device_get_parent(dev), dev, PCI_IVAR_FUNCTION, 0);
			device_set_desc(dev, "Intel 82371AB Compatible SMB controller");
		}
		return -20;
	}
	return ENXIO;
}

int
piix_smb_attach(device_t dev)
{
	auto *sc = static_cast<piix_smb_softc *>(device_get_softc(dev));
	if (sc == nullptr)
		return ENOMEM;
	gblsc = sc;
	sc->dev = dev;
	uint32_t strap = this_re != nullptr ? this_re->smb_strap : 1;
	sc->base = pci_read_config(dev, PCI_SMBBA, 4) & 0xfff0;
	if (sc->base == 0) {
		piix_smb_ctlr_initialized = 0;
		return 0;
	}
	pci_write_config(dev, PCI_CMD, 1, 4);
	DELAY(10);
	uint32_t cmd = pci_read_config(dev, PCI_CMD, 4);
	uint32_t conf = 0xffff;
	bool ok = false;
	if (cmd & 1) {
		pci_write_config(dev, PCI_HOSTC, strap << 16, 4);
		DELAY(100);
		conf = pci_read_config(dev, PCI_HOSTC, 4) >> 16;
		ok = (conf & strap) != 0;
	}
	if (!ok) {
		printf("smb%d: controller initialization failed\npci cmd reg = 0x%04x, SMB host conf = 0x%02x\n",
		    device_get_unit(dev), cmd & 0xffff, conf);
		piix_smb_ctlr_initialized = 0;
		return 0;
	}
	piix_smb_ctlr_initialized = 1;
	set_re_name();
	sc->node = smb_drvinit();
	if (this_re != nullptr)
		smb_hw_error_recovery_vector = this_re->smb_error_recovery;
	return 0;
}

int
piix_smb_detach(device_t dev)
{
	if (piix_smb_ctlr_initialized) {
		piix_smb_ctlr_initialized = 0;
		pci_write_config(dev, PCI_HOSTC, 0, 4);
		pci_write_config(dev, PCI_CMD, 0, 4);
	}
	auto *sc = static_cast<piix_smb_softc *>(device_get_softc(dev));
	if (sc != nullptr && sc->node != nullptr) {
		smb_drvdone();
		sc->node = nullptr;
	}
	return 0;
}

namespace {

kobj_method piix_smb_methods[] = {
	KOBJMETHOD(device_probe, piix_smb_probe),
	KOBJMETHOD(device_attach, piix_smb_attach),
	KOBJMETHOD(device_detach, piix_smb_detach),
	KOBJMETHOD_END,
};

devclass_t piix_smb_devclass;

} // namespace

constinit driver_t piix_smb_driver = {"smb", piix_smb_methods, sizeof(piix_smb_softc), nullptr, 0,
    nullptr};

} // namespace kernel

DRIVER_MODULE(piix_smb, pci, ::kernel::piix_smb_driver, ::kernel::piix_smb_devclass, nullptr, nullptr);

// Serial-ATA links: bringing the phy up, waiting for and classifying the
// device behind it, hot-plug events and the SATA transfer mode.

#include "dev/ata/ata_sata.h"

#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Brings a Serial-ATA link up and turns link changes into attach or detach work. A phy reset
// through SControl ends in ata_sata_connect, which waits for the link, then for the device, and
// leaves the device kind in ch->devices. Hot-plug runs in two stages: ata_sata_serror_event
// samples the registers and queues a task, and ata_sata_phy_event later does the slow work under
// Giant and frees that task. The mode function asks the device for a transfer mode but, for a true
// SATA device, records the link speed instead.
bool
ata_sata_link_up(uint32_t sstatus)
{
	uint32_t s = sstatus & 0xfff;
	return s == 0x113 || s == 0x123;
}

int
ata_sata_connect(ata_chan *ch)
{
	uint32_t status = 0;
	int timeout;
	for (timeout = 0; timeout < 100; timeout++) {
		status = ata_idx_inl(ch, ATA_SSTATUS);
		if (ata_sata_link_up(status))
			break;
		ata_udelay(10000);
	}
	// About one second (100 polls of 10 ms) has passed without a link; ch->devices keeps its
	// earlier value on this path.
	if (timeout >= 100) {
		if (bootverbose)
			device_printf(ch->dev, "SATA connect status=%08x\n", status);
		return 0;
	}
	// SError bits clear when written as 1, so writing back the value just read drops the errors
	// collected while the link came up.
	ata_idx_outl(ch, ATA_SERROR, ata_idx_inl(ch, ATA_SERROR));
	ch->devices = 0;
	// Waits up to ten seconds for busy to drop. A device that stays busy leaves ch->devices at 0,
	// yet the result is still 1 because the link itself is up.
	for (timeout = 0; timeout < 1000; timeout++) {
		if (!(ata_idx_inb(ch, ATA_STATUS) & ATA_S_BUSY))
			break;
		ata_udelay(10000);
	}
	if (bootverbose)
		device_printf(ch->dev, "SATA connect ready time=%dms\n", timeout * 10);
	if (timeout < 1000) {
		// 0x14 and 0xeb in the cylinder registers are the packet device signature; other values
		// count as a disk.
		if (ata_idx_inb(ch, ATA_CYL_LSB) == 0x14 && ata_idx_inb(ch, ATA_CYL_MSB) == 0xeb)
			ch->devices = ATA_ATAPI_MASTER;
		else
			ch->devices = ATA_ATA_MASTER;
	}
	if (bootverbose) {
		char buf[64];
		device_printf(ch->dev, "sata_connect devices=0x%s\n",
		    ata_bits(buf, sizeof(buf), u_int(ch->devices), ATA_DEVICES_BITS));
	}
	return 1;
}

void
ata_sata_phy_enable(ata_chan *ch)
{
	if ((ata_idx_inl(ch, ATA_SCONTROL) & 0xf) == 0) {
		(void)ata_sata_connect(ch);
		return;
	}
	// Each round writes 1 until it reads back, holds the reset for 5 ms, then writes a value with
	// the low four bits 0 until that reads back. A register that does not follow gets ten rounds.
	for (int loop = 0; loop < 10; loop++) {
		for (int retry = 0; retry < 10; retry++) {
			ata_idx_outl(ch, ATA_SCONTROL, 0x1);
			ata_udelay(100);
			if ((ata_idx_inl(ch, ATA_SCONTROL) & 0xf) == 1)
				break;
		}
		ata_udelay(5000);
		for (int retry = 0; retry < 10; retry++) {
			ata_idx_outl(ch, ATA_SCONTROL, 0x300);
			ata_udelay(100);
			if ((ata_idx_inl(ch, ATA_SCONTROL) & 0xf) == 0) {
				(void)ata_sata_connect(ch);
				return;
			}
		}
	}
}

void
ata_sata_phy_event(void *context, int)
{
	auto *tp = static_cast<ata_connect_task *>(context);
	ata_chan *ch = ata_chan_of(tp->dev);
	mtx_lock(&Giant);
	if (tp->action == ATA_C_ATTACH) {
		if (bootverbose)
			device_printf(tp->dev, "CONNECTED\n");
		(void)ata_sata_connect(ch);
		(void)ata_identify(tp->dev);
	}
	if (tp->action == ATA_C_DETACH) {
		device_t *children;
		int nchildren;
		// The array comes from device_get_children but belongs to the caller, hence the free
		// below.
		if (device_get_children(tp->dev, &children, &nchildren) == 0) {
			for (int i = 0; i < nchildren; i++)
				if (children[i] != nullptr)
					(void)device_delete_child(tp->dev, children[i]);
			free(children, M_TEMP);
		}
		mtx_lock(&ch->state_mtx);
		ch->state = ATA_IDLE;
		mtx_unlock(&ch->state_mtx);
		if (bootverbose)
			device_printf(tp->dev, "DISCONNECTED\n");
	}
	mtx_unlock(&Giant);
	free(tp, M_ATA);
}

void
ata_sata_queue_event(device_t dev, int action)
{
	// M_NOWAIT because events are queued from the interrupt, where sleeping is not allowed.
	auto *tp = static_cast<ata_connect_task *>(malloc(sizeof(ata_connect_task), M_ATA,
	    M_NOWAIT | M_ZERO));
	if (tp == nullptr)
		return;	// the event is dropped
	tp->dev = dev;
	tp->action = action;
	TASK_INIT(&tp->task, 0, ata_sata_phy_event, tp);
	(void)taskqueue_enqueue(taskqueue_thread, &tp->task);
}

int
ata_sata_link_event(uint32_t sstatus, uint32_t serror)
{
	if (!(serror & 0x00010000))
		return 0;
	return (sstatus & 0xfff) != 0x113 ? ATA_C_DETACH : ATA_C_ATTACH;
}

void
ata_sata_serror_event(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	uint32_t sstatus = ata_idx_inl(ch, ATA_SSTATUS);
	uint32_t serror = ata_idx_inl(ch, ATA_SERROR);
	if (serror == 0)
		return;
	// Written back before the event is decided, so the bits are cleared even when they ask for no
	// action.
	ata_idx_outl(ch, ATA_SERROR, serror);
	int action = ata_sata_link_event(sstatus, serror);
	if (action == 0)
		return;
	if (bootverbose)
		device_printf(dev, "%s requested\n", action == ATA_C_ATTACH ? "CONNECT" : "DISCONNECT");
	ata_sata_queue_event(dev, action);
}

void
ata_sata_setmode(device_t dev, int mode)
{
	ata_dev *atadev = ata_dev_of(dev);
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	uint16_t w76 = atadev->param.word[ATA_ID_SATACAPABILITIES];
	if (w76 != 0x0000 && w76 != 0xffff) {
		mode = ata_limit_mode(dev, mode, ATA_UDMA6);
		(void)ata_controlcmd(dev, ATA_SETFEATURES, ATA_SF_SETXFER, 0, uint16_t(mode));
		// A channel without a mapped SStatus cannot tell its speed and is recorded as ATA_SA150.
		if (ch->r_io[ATA_SSTATUS].res != nullptr &&
		    (ata_idx_inl(ch, ATA_SSTATUS) & 0xfff) == 0x123)
			atadev->mode = ATA_SA300;
		else
			atadev->mode = ATA_SA150;
	} else {
		mode = ata_limit_mode(dev, mode, ATA_UDMA5);
		// A refused command leaves the previously recorded mode in place.
		if (ata_controlcmd(dev, ATA_SETFEATURES, ATA_SF_SETXFER, 0, uint16_t(mode)) == 0)
			atadev->mode = mode;
	}
}

} // namespace kernel

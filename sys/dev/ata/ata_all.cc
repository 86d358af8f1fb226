// The life of a channel: attach, identification of its devices and their
// child devices, the interrupt routine, re-initialisation after errors,
// detach, suspend and resume; the per-device ioctls the disk drivers pass
// through. The control device and the module live in ata_ctl.cc.

#include "dev/ata/ata_dma.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kerneldump.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "vlx/vlx_re.h"

namespace kernel {

// Takes a channel from reset to attached child devices and back, and recovers it when a command
// goes wrong. Attaching resets the channel under the controller lock, hooks the interrupt and,
// unless that is postponed, identifies what the reset found. The interrupt routine and
// re-initialisation both claim the running request by clearing ch->running under the state lock,
// so only one of them ends up owning it. The ioctl path builds its own requests and reads their
// results once queueing returns.
MALLOC_DEFINE(M_ATA, "ATA generic", "ATA driver generic layer");

devclass_t ata_devclass;
// Both switches start enabled and can be set from the loader environment; their sysctls are
// read-only.
int ata_dma = 1;
int atapi_dma = 1;
// While this is non-null, ata_attach leaves identification out.
intr_config_hook *ata_delayed_attach;

SYSCTL_NODE(_hw, OID_AUTO, ata, CTLFLAG_RD, nullptr, "ATA driver parameters");
TUNABLE_INT("hw.ata.ata_dma", &ata_dma);
SYSCTL_INT(_hw_ata, OID_AUTO, ata_dma, CTLFLAG_RD, &ata_dma, 0, "ATA disk DMA mode control");
TUNABLE_INT("hw.ata.atapi_dma", &atapi_dma);
SYSCTL_INT(_hw_ata, OID_AUTO, atapi_dma, CTLFLAG_RD, &atapi_dma, 0,
    "ATAPI device DMA mode control");

namespace {

// The removable compact-flash card sits on channel 1 of boards with the
// feature; that channel keeps its interrupt and locks across detach.
bool
ata_cf_channel(ata_chan *ch)
{
	return re_has_feature(RE_F_ATA_CH1_HOTPLUG) && ch->unit == 1;
}

// Takes the controller lock for this channel, sleeping a tick between tries.
void
ata_lock_controller(device_t dev, ata_chan *ch, const char *wmesg)
{
	// The call answers with a channel number, and the lock is ours only when that is our own unit:
	// channel 1 getting 0 must try again. The one-tick timeout ends the sleep, so no wakeup is
	// needed.
	while (ATA_LOCKING(dev, ATA_LF_LOCK) != ch->unit)
		(void)tsleep(&ch->state_mtx, PRIBIO, wmesg, 1);
}

} // namespace

int
ata_probe(device_t)
{
	return 0;
}

int
ata_attach(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	bool cf = ata_cf_channel(ch);
	// A non-null r_irq marks an attached channel. The compact-flash channel is let through because
	// its detach leaves r_irq in place.
	if (!cf && ch->r_irq != nullptr)
		return EEXIST;
	ch->dev = dev;
	ch->state = ATA_IDLE;
	bool reattach = cf && ch->r_irq != nullptr;
	// On a reattach the mutexes and the queue are still live from the first attach, so they must
	// not be initialised a second time.
	if (!reattach) {
		mtx_init(&ch->state_mtx, "ATA state lock", nullptr, MTX_DEF);
		mtx_init(&ch->queue_mtx, "ATA queue lock", nullptr, MTX_DEF);
		ch->queue.init();
	}
	ata_lock_controller(dev, ch, "ataatch");
	// The interrupt handler is still hooked on a reattach, so the state lock keeps it out during
	// the reset. On a first attach no handler exists yet.
	if (reattach) {
		mtx_lock(&ch->state_mtx);
		ATA_RESET(dev);
		mtx_unlock(&ch->state_mtx);
	} else {
		ATA_RESET(dev);
	}
	(void)ATA_LOCKING(dev, ATA_LF_UNLOCK);

	if (!reattach) {
		int rid = 0;
		ch->r_irq = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0, ~0UL, 1,
		    RF_SHAREABLE | RF_ACTIVE);
		if (ch->r_irq == nullptr) {
			device_printf(dev, "unable to allocate interrupt\n");
			return ENXIO;
		}
		int error = bus_setup_intr(dev, ch->r_irq, INTR_TYPE_BIO | INTR_ENTROPY |
		    INTR_MPSAFE, ata_interrupt, ch, &ch->ih);
		if (error != 0) {
			device_printf(dev, "unable to setup interrupt\n");
			(void)bus_release_resource(dev, SYS_RES_IRQ, rid, ch->r_irq);
			// Clearing the pointer makes detach and reinit treat the channel as not attached, and
			// lets a later attach pass the check at the top.
			ch->r_irq = nullptr;
			return error;
		}
	}
	if (ata_delayed_attach == nullptr)
		(void)ata_identify(dev);
	return 0;
}

int
ata_detach(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	if (ch == nullptr || ch->r_irq == nullptr)
		return ENXIO;
	bool cf = ata_cf_channel(ch);
	if (!cf) {
		mtx_lock(&ch->state_mtx);
		// The flag is added to the state, not stored over it, so a command in progress still shows
		// as active.
		ch->state |= ATA_STALL_QUEUE;
		mtx_unlock(&ch->state_mtx);
	}
	device_t *children;
	int nchildren;
	if (device_get_children(dev, &children, &nchildren) == 0) {
		for (int i = 0; i < nchildren; i++)
			if (children[i] != nullptr)
				(void)device_delete_child(dev, children[i]);
		// device_get_children allocates the array, and the caller has to free it.
		free(children, M_TEMP);
	}
	// The handler is torn down before the mutexes go, since it takes state_mtx on entry.
	if (!cf) {
		(void)bus_teardown_intr(dev, ch->r_irq, ch->ih);
		(void)bus_release_resource(dev, SYS_RES_IRQ, rman_get_rid(ch->r_irq), ch->r_irq);
		ch->r_irq = nullptr;
		mtx_destroy(&ch->state_mtx);
		mtx_destroy(&ch->queue_mtx);
	}
	return 0;
}

// Resets a channel and carries its interrupted request across. The controller lock is held from
// before the request is taken until the state is idle again, and the queue is restarted last.
int
ata_reinit(device_t dev)
{
	ata_chan *ch = dev != nullptr ? ata_chan_of(dev) : nullptr;
	if (ch == nullptr || ch->r_irq == nullptr)
		return ENXIO;
	if (bootverbose)
		device_printf(dev, "reiniting channel ..\n");
	ata_lock_controller(dev, ch, "atarini");

	// Once running is null, a late interrupt finds nothing to complete and returns, and the
	// stopped callout no longer times the request. From here the request belongs to this function.
	mtx_lock(&ch->state_mtx);
	ata_request *request = ch->running;
	if (request != nullptr)
		callout_stop(&request->callout);
	ch->running = nullptr;
	ch->state |= ATA_STALL_QUEUE;
	mtx_unlock(&ch->state_mtx);

	if (ata_cf_channel(ch)) {
		mtx_lock(&ch->state_mtx);
		ATA_RESET(dev);
		mtx_unlock(&ch->state_mtx);
	} else {
		ATA_RESET(dev);
	}

	// Giant covers the walk because children may be deleted from the device tree during it.
	mtx_lock(&Giant);
	device_t *children;
	int nchildren;
	if (device_get_children(dev, &children, &nchildren) == 0) {
		for (int i = 0; i < nchildren; i++) {
			if (children[i] == nullptr || !device_is_attached(children[i]))
				continue;
			if (ATA_REINIT(children[i]) == 0)
				continue;
			// The interrupted request was for a device that did not come back, so it fails with
			// ENXIO. Clearing the local pointer keeps it from being requeued below.
			if (request != nullptr && request->dev == children[i]) {
				request->result = ENXIO;
				device_printf(request->dev, "FAILURE - device detached\n");
				if (!(request->flags & ATA_RQ_TIMEOUT))
					ata_finish(request);
				request = nullptr;
			}
			// This needs the child, so it comes before the deletion.
			ad_remove_from_bootmask(children[i]);
			(void)device_delete_child(dev, children[i]);
		}
		free(children, M_TEMP);
	}
	mtx_unlock(&Giant);

	// A request marked ATA_RQ_TIMEOUT is neither finished nor requeued by this function.
	if (request != nullptr && !(request->flags & ATA_RQ_TIMEOUT)) {
		device_printf(request->dev, "WARNING - %s requeued due to channel reset",
		    ata_cmd2str(request));
		// The block number shares a union with the ATAPI packet, so for ATAPI requests it would
		// print packet bytes.
		if (!(request->flags & (ATA_RQ_ATAPI | ATA_RQ_CONTROL)))
			printf(" LBA=%ju", uintmax_t(request->u.ata.lba));
		printf("\n");
		request->flags |= ATA_RQ_REQUEUE;
		ata_queue_request(request);
	}

	// Storing ATA_IDLE also drops the stall flag set above. The state lock is released before the
	// controller lock, as the lock order demands.
	mtx_lock(&ch->state_mtx);
	ch->state = ATA_IDLE;
	mtx_unlock(&ch->state_mtx);
	(void)ATA_LOCKING(dev, ATA_LF_UNLOCK);
	if (bootverbose)
		device_printf(dev, "reinit done ..\n");
	ata_start(dev);
	return 0;
}

int
ata_suspend(device_t dev)
{
	ata_chan *ch = dev != nullptr ? ata_chan_of(dev) : nullptr;
	if (ch == nullptr)
		return ENXIO;
	for (;;) {
		mtx_lock(&ch->state_mtx);
		// The test and the claim happen under one hold of the lock, so no command can start
		// between them. ACTIVE with no running request then keeps the channel busy until resume;
		// otherwise the loop looks again after a tenth of a second.
		if (ch->state == ATA_IDLE) {
			ch->state = ATA_ACTIVE;
			mtx_unlock(&ch->state_mtx);
			break;
		}
		mtx_unlock(&ch->state_mtx);
		(void)tsleep(ch, PRIBIO, "atasusp", hz / 10);
	}
	(void)ATA_LOCKING(dev, ATA_LF_UNLOCK);
	return 0;
}

int
ata_resume(device_t dev)
{
	ata_chan *ch = dev != nullptr ? ata_chan_of(dev) : nullptr;
	if (ch == nullptr)
		return ENXIO;
	// Besides resetting the hardware, this turns the ACTIVE state left by ata_suspend back into
	// IDLE.
	int error = ata_reinit(dev);
	ata_start(dev);
	return error;
}

// Completes the running request if the interrupt is for this channel and the command is over. A
// zero return means nothing was finished.
int
ata_interrupt_poll(ata_chan *ch)
{
	mtx_lock(&ch->state_mtx);
	ata_request *request = ch->running;
	// The interrupt line is shareable, so the status hook, where there is one, is asked first
	// whether this channel raised it.
	if ((ch->hw.status != nullptr && !ch->hw.status(ch->dev)) || request == nullptr) {
		mtx_unlock(&ch->state_mtx);
		return 0;
	}
	if (ch->state == ATA_IDLE) {
		device_printf(request->dev, "interrupt on idle channel ignored\n");
		mtx_unlock(&ch->state_mtx);
		return 0;
	}
	// A zero answer means the command expects more interrupts, so the request stays in running and
	// the controller lock stays held.
	if (ch->hw.end_transaction(request)) {
		ch->running = nullptr;
		// Only a plain ACTIVE becomes IDLE. With ATA_STALL_QUEUE also set the comparison fails,
		// and the stall survives the completion.
		if (ch->state == ATA_ACTIVE)
			ch->state = ATA_IDLE;
		mtx_unlock(&ch->state_mtx);
		(void)ATA_LOCKING(ch->dev, ATA_LF_UNLOCK);
		// Finishing runs with both locks dropped; the request is already detached from the
		// channel, so no other path can reach it through running.
		ata_finish(request);
		return 1;
	}
	mtx_unlock(&ch->state_mtx);
	return 0;
}

void
ata_interrupt(void *arg)
{
	(void)ata_interrupt_poll(static_cast<ata_chan *>(arg));
}

// Ties a record to a new child device. On a null return the record still belongs to the caller,
// who must free it.
device_t
ata_add_child(device_t parent, ata_dev *atadev, int unit)
{
	device_t child = device_add_child(parent, nullptr, unit);
	if (child == nullptr)
		return nullptr;
	device_set_softc(child, atadev);
	device_quiet(child);
	atadev->dev = child;
	// Cautious starting values: one 512-byte sector per transfer, and PIO until the identify data
	// says otherwise.
	atadev->max_iosize = 512;
	atadev->mode = ATA_PIO_MAX;
	return child;
}

// Reads the device's identify data into atadev->param, choosing the command by what the reset
// found; a device it did not find gives ENXIO. With init set it also names the device and picks
// its starting mode.
int
ata_getparam(ata_dev *atadev, int init)
{
	ata_chan *ch = ata_chan_of(device_get_parent(atadev->dev));
	uint8_t command;
	bool slave = atadev->unit == ATA_DEV_SLAVE;
	if (ch->devices & (slave ? ATA_ATAPI_SLAVE : ATA_ATAPI_MASTER))
		command = ATA_ATAPI_IDENTIFY;
	else if (ch->devices & (slave ? ATA_ATA_SLAVE : ATA_ATA_MASTER))
		command = ATA_ATA_IDENTIFY;
	else
		return ENXIO;

	int error = 0;
	// Two attempts in all, each with a fresh request that has no retries of its own.
	for (int retries = 0; retries < 2; retries++) {
		ata_request *request = ata_alloc_request();
		if (request == nullptr)
			return ENOMEM;
		request->dev = atadev->dev;
		request->timeout = 1;
		request->retries = 0;
		request->u.ata.command = command;
		request->flags = ATA_RQ_READ | ATA_RQ_AT_HEAD | ATA_RQ_DIRECT | ATA_RQ_QUIET;
		request->data = reinterpret_cast<caddr_t>(&atadev->param);
		request->bytecount = sizeof(ata_ident);
		request->donecount = 0;
		request->transfersize = sizeof(ata_ident);
		ata_queue_request(request);
		// No callback is set, so this relies on ata_queue_request returning only after the request
		// has finished.
		error = request->result;
		ata_release_request(request);
		if (error == 0)
			break;
	}
	if (error != 0)
		return error;

	ata_ident *ap = &atadev->param;
	if (!ata_ident_fixup(ap))
		return ENXIO;
	if (bootverbose)
		printf("ata%d-%s: pio=%s wdma=%s udma=%s cable=%s wire\n", ch->unit,
		    slave ? "slave" : "master", ata_mode2str(ata_pmode(ap)),
		    ata_mode2str(ata_wmode(ap)), ata_mode2str(ata_umode(ap)),
		    (ap->word[ATA_ID_HWRES] & 0x2000) ? "80" : "40");
	// A later refresh through the ioctl passes 0 and so leaves the description and the current
	// mode alone.
	if (init) {
		char buffer[64];
		// The identify strings are fixed-width fields, so the precisions bound the reads. At most
		// 40 + 1 + 8 characters and the terminator, 50 bytes, go into the 64.
		snprintf(buffer, sizeof(buffer), "%.40s/%.8s", ata_ident_model(ap),
		    ata_ident_revision(ap));
		device_set_desc_copy(atadev->dev, buffer);
		atadev->mode = ata_ident_start_mode(ap, ch->dma != nullptr);
	}
	return 0;
}

// Creates children for the devices found by the reset. Both records are allocated before any child
// is added, so running out of memory needs only a free to undo. A device that fails to identify is
// dropped without affecting the other.
int
ata_identify(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	ata_dev *master = nullptr, *slave = nullptr;
	if (ch->devices & (ATA_ATA_MASTER | ATA_ATAPI_MASTER)) {
		master = static_cast<ata_dev *>(malloc(sizeof(ata_dev), M_ATA, M_NOWAIT | M_ZERO));
		if (master == nullptr) {
			device_printf(dev, "out of memory\n");
			return ENOMEM;
		}
		master->unit = 0;
	}
	if (ch->devices & (ATA_ATA_SLAVE | ATA_ATAPI_SLAVE)) {
		slave = static_cast<ata_dev *>(malloc(sizeof(ata_dev), M_ATA, M_NOWAIT | M_ZERO));
		if (slave == nullptr) {
			free(master, M_ATA);
			device_printf(dev, "out of memory\n");
			return ENOMEM;
		}
		slave->unit = ATA_DEV_SLAVE;
	}
	device_t mchild = nullptr, schild = nullptr;
	if (master != nullptr) {
		// ATA disks get fixed unit numbers by position, so channel 1 has units 2 and 3 whether or
		// not other disks are present. For ATAPI devices -1 lets the bus choose.
		int unit = (ch->devices & ATA_ATA_MASTER) ? 2 * ch->unit : -1;
		if ((mchild = ata_add_child(dev, master, unit)) == nullptr)
			free(master, M_ATA);
	}
	if (slave != nullptr) {
		int unit = (ch->devices & ATA_ATA_SLAVE) ? 2 * ch->unit + 1 : -1;
		if ((schild = ata_add_child(dev, slave, unit)) == nullptr)
			free(slave, M_ATA);
	}
	// The slave first: a master may hold the bus until the slave answers.
	device_t order[2] = {schild, mchild};
	for (device_t child : order) {
		if (child == nullptr)
			continue;
		ata_dev *atadev = ata_dev_of(child);
		if (ata_getparam(atadev, 1) != 0) {
			// The record was allocated here and is freed below, so the child is parted from it
			// before being deleted.
			device_set_softc(child, nullptr);
			(void)device_delete_child(dev, child);
			free(atadev, M_ATA);
		}
	}
	(void)bus_generic_probe(dev);
	(void)bus_generic_attach(dev);
	return 0;
}

void
ata_default_registers(device_t dev)
{
	ata_default_regs(ata_chan_of(dev));
}

// Copies the resource and offset of each entry, so the source registers must be filled in first,
// and changing them later means calling this again.
void
ata_default_regs(ata_chan *ch)
{
	ch->r_io[ATA_ERROR] = ch->r_io[ATA_FEATURE];
	ch->r_io[ATA_IREASON] = ch->r_io[ATA_COUNT];
	ch->r_io[ATA_STATUS] = ch->r_io[ATA_COMMAND];
	ch->r_io[ATA_ALTSTAT] = ch->r_io[ATA_CONTROL];
}

void
ata_taskfile_map(ata_chan *ch, resource *io, resource *ctlio, int ctl_offset)
{
	// The register numbers 0 to 7 double as port offsets, so ATA_DRIVE lands at offset 6.
	for (int i = ATA_DATA; i <= ATA_COMMAND; i++) {
		ch->r_io[i].res = io;
		ch->r_io[i].offset = i;
	}
	ch->r_io[ATA_CONTROL].res = ctlio;
	ch->r_io[ATA_CONTROL].offset = ctl_offset;
	// Only the resource is set; the offset keeps its earlier value.
	ch->r_io[ATA_IDX_ADDR].res = io;
	ata_default_regs(ch);
}

resource *
ata_alloc_ctlio(device_t dev, resource *io)
{
	int rid = 1;
	resource *ctlio = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, ATA_CTLIOSIZE,
	    RF_ACTIVE);
	// io is released under rid 0, so the caller must have allocated it with that id and must not
	// use it after a null return.
	if (ctlio == nullptr)
		(void)bus_release_resource(dev, SYS_RES_IOPORT, 0, io);
	return ctlio;
}

namespace {

// The largest raw request: what one request can move.
constexpr uint32_t ATA_IOC_MAXCOUNT = 0x10000;

// What may change the disk or its settings needs a descriptor open for
// writing and the privilege.
int
ata_ioc_may_change(thread *td, int fflag)
{
	if (!(fflag & FWRITE))
		return EPERM;
	return td != nullptr ? priv_check(td, PRIV_ROOT) : 0;
}

int
ata_ioc_raw(device_t dev, ata_ioc_request *ioc, thread *td, int fflag)
{
	// The ATAPI flag has to be ruled out because the packet shares the union: a packet starting
	// with 0xec would otherwise pass for ATA_ATA_IDENTIFY.
	bool identify = !(ioc->flags & ATA_CMD_ATAPI) &&
	    (ioc->u.ata.command == ATA_ATA_IDENTIFY || ioc->u.ata.command == ATA_ATAPI_IDENTIFY) &&
	    !(ioc->flags & ATA_CMD_WRITE);
	// Any command but IDENTIFY can change the disk or its settings.
	if (!identify) {
		int error = ata_ioc_may_change(td, fflag);
		if (error != 0)
			return error;
	}
	// Checked before the allocation, so the size from the caller is bounded: 65536 bytes are
	// accepted and 65537 refused.
	if (ioc->count > ATA_IOC_MAXCOUNT ||
	    (ioc->flags & (ATA_CMD_READ | ATA_CMD_WRITE)) == (ATA_CMD_READ | ATA_CMD_WRITE) ||
	    ioc->timeout < 0)
		return EINVAL;
	caddr_t buf = nullptr;
	if (ioc->count != 0) {
		// Zeroed, so any part of a read the device did not fill reaches the caller as zeros. With
		// a count of zero buf stays null, which free accepts.
		buf = static_cast<caddr_t>(malloc(ioc->count, M_ATA, M_NOWAIT | M_ZERO));
		if (buf == nullptr)
			return ENOMEM;
	}
	ata_request *request = ata_alloc_request();
	if (request == nullptr) {
		free(buf, M_ATA);
		return ENOMEM;
	}
	int error = 0;
	if ((ioc->flags & ATA_CMD_WRITE) && ioc->count != 0) {
		error = copyin(ioc->data, buf, ioc->count);
		if (error != 0) {
			free(buf, M_ATA);
			// The request was never queued, so it is freed directly, without the check for a late
			// completion that ata_release_request makes.
			ata_free_request(request);
			return error;
		}
	}
	request->dev = dev;
	if (ioc->flags & ATA_CMD_ATAPI) {
		request->flags = ATA_RQ_ATAPI;
		memcpy(request->u.atapi.ccb, ioc->u.atapi.ccb, 16);
	} else {
		request->u.ata.command = ioc->u.ata.command;
		request->u.ata.feature = ioc->u.ata.feature;
		request->u.ata.lba = ioc->u.ata.lba;
		request->u.ata.count = ioc->u.ata.count;
	}
	request->timeout = ioc->timeout;
	request->data = buf;
	request->bytecount = ioc->count;
	request->transfersize = request->bytecount;
	if (ioc->flags & ATA_CMD_CONTROL)
		request->flags |= ATA_RQ_CONTROL;
	if (ioc->flags & ATA_CMD_READ)
		request->flags |= ATA_RQ_READ;
	if (ioc->flags & ATA_CMD_WRITE)
		request->flags |= ATA_RQ_WRITE;
	// A data command with neither direction would move nothing.
	if (!(request->flags & (ATA_RQ_READ | ATA_RQ_WRITE)) && request->bytecount != 0)
		request->bytecount = request->transfersize = 0;
	ata_queue_request(request);
	// The sense data or the final register values are copied out whatever the result, so the
	// caller can see why a command failed.
	if (request->flags & ATA_RQ_ATAPI) {
		memcpy(ioc->sense, request->u.atapi.sense, sizeof(ioc->sense));
	} else {
		ioc->u.ata.command = request->u.ata.command;
		ioc->u.ata.feature = uint8_t(request->u.ata.feature);
		ioc->u.ata.lba = request->u.ata.lba;
		ioc->u.ata.count = request->u.ata.count;
	}
	// A failed command is reported here while the ioctl itself returns 0; the return value covers
	// only set-up and copying errors.
	ioc->error = request->result;
	if ((ioc->flags & ATA_CMD_READ) && ioc->count != 0 && request->result == 0)
		error = copyout(buf, ioc->data, ioc->count);
	ata_release_request(request);
	free(buf, M_ATA);
	return error;
}

} // namespace

int
ata_device_ioctl(device_t dev, u_long cmd, caddr_t data, thread *td, int fflag)
{
	ata_dev *atadev = ata_dev_of(dev);
	switch (cmd) {
	case IOCATAGMODE:
		*reinterpret_cast<int *>(data) = atadev->mode;
		return 0;
	case IOCATAGPARM: {
		int error = ata_getparam(atadev, 0);
		// A plain memcpy is enough because the ioctl layer moves data to and from user space, by
		// the size in the command code: 0x42006165 carries 0x200, the 512 bytes of ata_ident.
		if (error == 0)
			memcpy(data, &atadev->param, sizeof(ata_ident));
		return error;
	}
	case IOCATASMODE: {
		int error = ata_ioc_may_change(td, fflag);
		if (error != 0)
			return error;
		// ATA_SETMODE takes no mode argument, so the wanted mode is stored in the record before
		// the call.
		atadev->mode = *reinterpret_cast<int *>(data);
		ATA_SETMODE(device_get_parent(dev), dev);
		return 0;
	}
	case IOCATAREQUEST:
		return ata_ioc_raw(dev, reinterpret_cast<ata_ioc_request *>(data), td, fflag);
	default:
		return ENOTTY;
	}
}

} // namespace kernel

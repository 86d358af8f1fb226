// The SCSI direct-access disk driver: one "da" disk per direct-access
// unit, its capacity read from the device and checked, block requests as
// READ and WRITE commands of the smallest size the device takes; crash
// dumps written by polling, drive caches flushed at close, after a dump
// and at shutdown.

#include "cam/cam_xpt_internal.h"
#include "cam/scsi/scsi_sense.h"
#include "geom/geom.h"
#include "sys/bio.h"
#include "sys/disk.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/eventhandler.h"
#include "sys/taskqueue.h"

namespace kernel {

// Each unit moves through a small state machine. daasync creates it, daregister fills the softc
// and takes the periph lock, and dastart and dadone then carry the capacity probe to
// DA_STATE_NORMAL, where the lock is released. From then on dastrategy sorts requests into
// bio_queue, dastart turns one request into one command each time it is given a CCB, and dadone
// finishes the request. Open and close sleep on their commands, while dump and shutdown poll for
// theirs; the type kept in the CCB tells dadone which is which. A callout walks the registered
// units and asks for an ordered tag now and then.
SYSCTL_DECL(_kern_cam_da);

namespace {

// dastart picks the command to build from this state. It only moves forward: PROBE goes straight
// to NORMAL, or by way of PROBE2 when the short capacity reply is 0xffffffff.
enum da_state : uint32_t { DA_STATE_PROBE, DA_STATE_PROBE2, DA_STATE_NORMAL };

enum : uint32_t {
	// Set when a command ends in ENXIO or the periph is invalidated. While it is set, dastrategy
	// and dadump answer ENXIO and the cache flushes are skipped; daopen clears it.
	DA_FLAG_PACK_INVALID = 0x001,
	// Follows the last PREVENT command that succeeded, so that daprevent can skip one that would
	// change nothing.
	DA_FLAG_PACK_LOCKED = 0x004,
	DA_FLAG_PACK_REMOVABLE = 0x008,
	DA_FLAG_TAGGED_QUEUING = 0x010,
	// Set by the timer and used up by the next command dastart builds, so one request yields one
	// ordered tag.
	DA_FLAG_NEED_OTAG = 0x020,
	// Set when the last outstanding command finishes, and cleared by a timer tick that finds
	// commands outstanding.
	DA_FLAG_WENT_IDLE = 0x040,
	DA_FLAG_RETRY_UA = 0x080,
	DA_FLAG_OPEN = 0x100,
	DA_FLAG_SCTX_INIT = 0x200,
};

enum : uint32_t { DA_Q_NO_SYNC_CACHE = 0x1, DA_Q_NO_6_BYTE = 0x2, DA_Q_NO_PREVENT = 0x4 };

// The type sits in the low four bits of periph_priv[0].field, and DA_CCB_RETRY_UA is a flag beside
// it: 0x13 is a buffer I/O with the flag set. Switch on the value only after masking it with
// DA_CCB_TYPE_MASK.
enum : uint32_t {
	DA_CCB_PROBE = 1,
	DA_CCB_PROBE2 = 2,
	DA_CCB_BUFFER_IO = 3,
	DA_CCB_WAITING = 4,
	DA_CCB_DUMP = 5,
	DA_CCB_TYPE_MASK = 0x0f,
	DA_CCB_RETRY_UA = 0x10,
};

constexpr uint32_t SENSE_LEN = sizeof(scsi_sense_data);

using da_ccb_list = list_head<ccb_hdr, &ccb_hdr::periph_links>;

// Allocated zeroed by daregister and freed by dacleanup. bio_queue holds requests not yet sent;
// pending_ccbs holds the buffer I/O commands already sent, and outstanding_cmds is the length of
// that list, so the two must change together.
struct da_softc {
	bio_queue_head bio_queue;
	da_ccb_list pending_ccbs;
	da_state state;
	uint32_t flags;
	uint32_t quirks;
	// One of 6, 10, 12 or 16. The sysctl node exports the address of this field, so the node has
	// to go before the softc does.
	uint32_t minimum_cmd_size;
	// Ordered tags sent since the last timer tick.
	uint32_t ordered_tag_count;
	uint32_t outstanding_cmds;
	uint8_t heads;
	uint32_t cylinders;
	uint8_t secs_per_track;
	// Zero until dasetgeom has accepted a capacity, and a divisor in dastart and dadump.
	uint32_t sectorsize;
	// A count of sectors, one more than the last block address the device reports.
	uint64_t sectors;
	kernel::disk *disk;
	// Handed to cam_periph_error, which sets the original command aside here while it runs a
	// recovery command.
	ccb saved_ccb;
	da_softc *timer_next;
	cam_periph *periph;
	task sysctl_task;
	sysctl_ctx_list sysctl_ctx;
	sysctl_oid *sysctl_tree;
};

// inq_pat must stay the first member: scsi_inquiry_match is given the address of a table entry and
// reads a pattern there.
struct da_quirk_entry {
	scsi_inquiry_pattern inq_pat;
	uint32_t quirks;
};

constexpr uint8_t R = SIP_MEDIA_REMOVABLE, F = SIP_MEDIA_FIXED;

// cam_quirkmatch takes the first entry that fits, so a narrow pattern has to stand before a broad
// one, such as the entry near the end that accepts any vendor.
constexpr da_quirk_entry da_quirk_table[] = {
	{{T_DIRECT, R, "FUJITSU", "M2513A", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_OPTICAL, R, "FUJITSU", "M2513A", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, F, "FUJITSU", "M2954*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, F, "MICROP", "2217*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, F, "MICROP", "2112*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, F, "NEC", "D3847*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, F, "QUANTUM", "MAVERICK 540S", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, F, "QUANTUM", "LPS525S", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, F, "QUANTUM", "LPS540S", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, F, "QUANTUM", "VIKING 4*", "*"}, DA_Q_NO_6_BYTE},
	{{T_DIRECT, F, "QUANTUM", "VIKING 2*", "*"}, DA_Q_NO_6_BYTE},
	{{T_DIRECT, F, "CONNER", "CP3500*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, F, "COMPAQ", "RAID*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "EXATEL", "i-BEAD10*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "Generic*", "USB Flash Disk*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "CREATIVE", "NOMAD_MUVO", "*"}, DA_Q_NO_SYNC_CACHE | DA_Q_NO_PREVENT},
	{{T_DIRECT, R, "JUNGSOFT", "NEXDISK*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "FreeDik*", "Mini Data Drive", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "SigmaTel", "MSCN", "*"}, DA_Q_NO_SYNC_CACHE | DA_Q_NO_PREVENT},
	{{T_DIRECT, R, "NEUROS", "dig. audio comp.", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "SEAGRAND", "NP-900*", "*"}, DA_Q_NO_SYNC_CACHE | DA_Q_NO_PREVENT},
	{{T_DIRECT, R, "iRiver", "iFP*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "FL", "Nex*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "ACTIONS*", "USB DISK*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "TEAC", "FD-05*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "Kingston", "DataTraveler II+", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "Motorola", "Motorola Phone", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "GENERIC", "USB DISK DEVICE", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "USB2.0*", "(FS) FLASH DISK*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "USB-DISK", "FreeDik-FlashUsb", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "Kingston", "DataTraveler 2.0", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "CREATIVE", "MuVo Slim", "*"}, DA_Q_NO_SYNC_CACHE | DA_Q_NO_PREVENT},
	{{T_DIRECT, R, "Generic*", "MUSIC DISK", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "SanDisk", "Micro Cruzer", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "TOSHIBA", "TransMemory", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "*", "USB DISK*", "*"}, DA_Q_NO_SYNC_CACHE},
	{{T_DIRECT, R, "Generic*", "STORAGE DEVICE*", "*"}, DA_Q_NO_SYNC_CACHE},
};
// Adding or removing an entry means changing this count as well.
static_assert(sizeof(da_quirk_table) / sizeof(da_quirk_table[0]) == 37);

int da_retry_count = 4;
// In seconds. It also sets the pace of the ordered tag timer, which fires four times per timeout.
int da_default_timeout = 60;
// Units linked through timer_next, from daregister until daoninvalidate.
da_softc *da_timer_list;
callout da_ordered_tag_callout;

void dadone(cam_periph *periph, ccb *done_ccb);
void daasync(void *callback_arg, uint32_t code, xpt_path *path, void *arg);
int dadump(void *arg, void *virtual_addr, vm_offset_t physical, off_t offset, size_t length);
void dasysctlinit(void *context, int pending);
void da_sysctl_tree(cam_periph *periph, da_softc *sc);

// Rounds up to the next command size there is: 7 gives 10, 11 gives 12, and anything above 12
// gives 16. Zero and negative values give 6.
uint32_t
normalise_cmd_size(int v)
{
	if (v <= 6)
		return 6;
	if (v <= 10)
		return 10;
	if (v <= 12)
		return 12;
	return 16;
}

// The sense bytes that arrived with a CCB.
size_t
da_sense_len(const ccb_scsiio *csio)
{
	// A residual as large as the buffer or larger gives 0 instead of wrapping round: 32 bytes with
	// a residual of 14 leave 18, with a residual of 40 none.
	return csio->sense_len > csio->sense_resid ? size_t(csio->sense_len - csio->sense_resid) : 0;
}

// The error handler for normal and probe commands. A 6-byte READ or WRITE refused as invalid is
// rewritten in place and sent again; everything else goes to cam_periph_error. A result of -1
// means the command is on its way again, so the caller must not touch or release the CCB.
int
daerror(ccb *c, uint32_t camflags, uint32_t sense_flags)
{
	cam_periph *periph = xpt_path_periph(c->ccb_h.path);
	auto *sc = static_cast<da_softc *>(periph->softc);
	uint32_t status = c->ccb_h.status & CAM_STATUS_MASK;
	bool illegal = false;
	// Sense data is read only if it arrived and lies in the CCB itself; with either of the two
	// pointer flags set, sense_data does not hold the bytes. A CDB kept behind a pointer is
	// likewise left alone below.
	if (status == CAM_SCSI_STATUS_ERROR && c->csio.scsi_status == SCSI_STATUS_CHECK_COND &&
	    (c->ccb_h.status & CAM_AUTOSNS_VALID) != 0 &&
	    (c->ccb_h.flags & (CAM_SENSE_PTR | CAM_SENSE_PHYS)) == 0) {
		illegal = scsi_extract_sense(&c->csio.sense_data, da_sense_len(&c->csio)).key ==
		    SSD_KEY_ILLEGAL_REQUEST;
	}
	uint8_t *cdb = c->csio.cdb_io.cdb_bytes;
	if ((status == CAM_REQ_INVALID || illegal) && (c->ccb_h.flags & CAM_CDB_POINTER) == 0 &&
	    (cdb[0] == READ_6 || cdb[0] == WRITE_6)) {
		// The device takes no 6-byte commands: from now on 10 bytes.
		uint8_t c10[10] = {};
		c10[0] = cdb[0] == READ_6 ? READ_10 : WRITE_10;
		// A 6-byte command has a 21-bit block address, its top five bits in the low part of byte
		// 1. Thus 08 01 02 03 00 00 (256 blocks from 0x010203) becomes 28 00 00 01 02 03 00 01 00
		// 00.
		c10[3] = cdb[1] & 0x1f;
		c10[4] = cdb[2];
		c10[5] = cdb[3];
		c10[8] = cdb[4];
		c10[7] = cdb[4] == 0 ? 1 : 0;	// a count of 0 meant 256
		if (cdb[4] == 0)
			c10[8] = 0;
		c10[9] = cdb[5];
		memcpy(cdb, c10, sizeof(c10));
		c->csio.cdb_len = 10;
		// Later commands start at 10 bytes and avoid the refusal. The rewritten command cannot
		// come back here for another rewrite, as its opcode is no longer a 6-byte one.
		sc->minimum_cmd_size = 10;
		// The failure may have frozen the device queue, and the command sent below could not get
		// through until that freeze is released.
		if ((c->ccb_h.status & CAM_DEV_QFRZN) != 0)
			cam_release_devq(c->ccb_h.path, 0, 0, 0, 0);
		c->ccb_h.status = CAM_REQ_INPROG;
		xpt_action(c);
		return -1;
	}
	return cam_periph_error(c, camflags, sense_flags | SF_RETRY_UA, &sc->saved_ccb);
}

// The capacity the device reports, refused when it names no usable disk.
bool
dasetgeom(cam_periph *periph, uint32_t block_len, uint64_t maxsector)
{
	auto *sc = static_cast<da_softc *>(periph->softc);
	// The disk's size in bytes must fit the signed 64 bits GEOM keeps it in.
	constexpr uint64_t largest_size = (uint64_t(1) << 63) - 1;
	// The block length must be a power of two up to 65536. The division tests the size without
	// overflowing: with 512-byte blocks maxsector must be below 2^54 - 1, so the largest disk is
	// 2^63 - 512 bytes. The same test keeps maxsector + 1 from wrapping.
	if (block_len == 0 || (block_len & (block_len - 1)) != 0 || block_len > 65536 ||
	    maxsector >= largest_size / block_len)
		return false;
	sc->sectorsize = block_len;
	sc->sectors = maxsector + 1;
	// The heads, sectors and cylinders come from the transport layer, which works them out from
	// the block size and volume size filled in here.
	ccb ccg{};
	xpt_setup_ccb(&ccg.ccb_h, periph->path, CAM_PRIORITY_CONTROL);
	ccg.ccb_h.func_code = XPT_CALC_GEOMETRY;
	ccg.ccg.block_size = block_len;
	ccg.ccg.volume_size = sc->sectors;
	xpt_action(&ccg);
	sc->heads = ccg.ccg.heads;
	sc->secs_per_track = ccg.ccg.secs_per_track;
	sc->cylinders = ccg.ccg.cylinders;
	return true;
}

// Ends the requests still waiting in bio_queue, with the full count as residual because nothing
// was moved. Commands already sent are not touched; they finish through dadone.
void
da_fail_queue(da_softc *sc, int error)
{
	while (bio *bp = bioq_takefirst(&sc->bio_queue)) {
		bp->bio_resid = bp->bio_bcount;
		biofinish(bp, nullptr, error);
	}
}

// Reads the capacity anew at each open, so changed media is noticed. It sleeps for memory, for a
// CCB and for the commands, and the one CCB and buffer serve both forms of the command.
int
dagetcapacity(cam_periph *periph)
{
	auto *sc = static_cast<da_softc *>(periph->softc);
	// Zeroed, so a reply that brings no data shows a block length of 0, which dasetgeom refuses.
	auto *buf = static_cast<uint8_t *>(malloc(12, M_TEMP, M_WAITOK | M_ZERO));
	ccb *c = cam_periph_getccb(periph, CAM_PRIORITY_CONTROL);
	scsi_read_capacity(&c->csio, 4, dadone, MSG_SIMPLE_Q_TAG,
	    reinterpret_cast<scsi_read_capacity_data *>(buf), SENSE_LEN, 60000);
	c->ccb_h.periph_priv[0].field = DA_CCB_WAITING;
	int error = cam_periph_runccb(c, daerror, CAM_RETRY_SELTO, SF_RETRY_UA, sc->disk->d_devstat);
	if (error == 0) {
		uint32_t maxsector = scsi_4btoul(buf), block_len = scsi_4btoul(buf + 4);
		// The short reply has only 32 bits for the last block; all ones says that the address does
		// not fit and the 16-byte command must be asked.
		if (maxsector != 0xffffffff) {
			if (!dasetgeom(periph, block_len, maxsector))
				error = EINVAL;
		} else {
			scsi_read_capacity_16(&c->csio, 4, dadone, MSG_SIMPLE_Q_TAG, 0,
			    reinterpret_cast<scsi_read_capacity_data_16 *>(buf), SENSE_LEN, 60000);
			c->ccb_h.periph_priv[0].field = DA_CCB_WAITING;
			error = cam_periph_runccb(c, daerror, CAM_RETRY_SELTO, SF_RETRY_UA,
			    sc->disk->d_devstat);
			// The long reply has the last block in bytes 0 to 7 and the block length in bytes 8 to
			// 11.
			if (error == 0 && !dasetgeom(periph, scsi_4btoul(buf + 8), scsi_8btou64(buf)))
				error = EINVAL;
		}
	}
	xpt_release_ccb(c);
	free(buf, M_TEMP);
	return error;
}

void
daprevent(cam_periph *periph, int action)
{
	auto *sc = static_cast<da_softc *>(periph->softc);
	bool locked = (sc->flags & DA_FLAG_PACK_LOCKED) != 0;
	// Nothing is sent when the medium is already in the state asked for.
	if (locked == (action != 0))
		return;
	ccb *c = cam_periph_getccb(periph, CAM_PRIORITY_CONTROL);
	scsi_prevent(&c->csio, 1, dadone, MSG_SIMPLE_Q_TAG, uint8_t(action), SENSE_LEN, 5000);
	c->ccb_h.periph_priv[0].field = DA_CCB_WAITING;
	// The flag changes only on success. A failed command leaves it as it was, so a later open or
	// close tries again.
	if (cam_periph_runccb(c, daerror, CAM_RETRY_SELTO, SF_RETRY_UA, nullptr) == 0) {
		if (action)
			sc->flags |= DA_FLAG_PACK_LOCKED;
		else
			sc->flags &= ~DA_FLAG_PACK_LOCKED;
	}
	xpt_release_ccb(c);
}

// How a SYNCHRONIZE CACHE ended, told as close, dump and shutdown tell it:
// a drive that has no such command (illegal request) is not worth a line.
void
da_sync_report(cam_periph *periph, ccb *c)
{
	uint32_t status = c->ccb_h.status & CAM_STATUS_MASK;
	if (status == CAM_SCSI_STATUS_ERROR) {
		if ((c->ccb_h.status & CAM_AUTOSNS_VALID) != 0 &&
		    c->csio.scsi_status == SCSI_STATUS_CHECK_COND &&
		    scsi_extract_sense(&c->csio.sense_data, da_sense_len(&c->csio)).key !=
			SSD_KEY_ILLEGAL_REQUEST)
			scsi_sense_print(&c->csio, nullptr);
	} else if (status != CAM_REQ_CMP) {
		xpt_print_path(periph->path);
		printf("Synchronize cache failed, status == 0x%x, scsi status == 0x%x\n",
		    c->ccb_h.status, c->csio.scsi_status);
	}
	// A freeze left by the failed flush would hold back later commands to the device.
	if ((c->ccb_h.status & CAM_DEV_QFRZN) != 0)
		cam_release_devq(c->ccb_h.path, 0, 0, 0, 0);
}

int
daopen(disk *dp)
{
	auto *periph = static_cast<cam_periph *>(dp->d_drv1);
	if (periph == nullptr)
		return ENXIO;
	auto *sc = static_cast<da_softc *>(periph->softc);
	int error = cam_periph_lock(periph, PRIBIO | PCATCH);
	if (error != 0)
		return error;
	// This reference lasts as long as the disk is open and keeps the instance from being freed;
	// daclose gives it back, as does the failure path below.
	if (cam_periph_acquire(periph) != CAM_REQ_CMP) {
		cam_periph_unlock(periph);
		return ENXIO;
	}
	sc->flags |= DA_FLAG_OPEN;
	sc->flags &= ~DA_FLAG_PACK_INVALID;
	error = dagetcapacity(periph);
	if (error == 0) {
		dp->d_sectorsize = sc->sectorsize;
		// Cannot overflow, because dasetgeom has bounded the product: 2097152 sectors of 512 bytes
		// give 1073741824.
		dp->d_mediasize = off_t(sc->sectorsize) * off_t(sc->sectors);
		dp->d_fwsectors = sc->secs_per_track;
		dp->d_fwheads = sc->heads;
		if ((sc->flags & (DA_FLAG_PACK_REMOVABLE | DA_FLAG_PACK_LOCKED)) ==
		    DA_FLAG_PACK_REMOVABLE && (sc->quirks & DA_Q_NO_PREVENT) == 0)
			daprevent(periph, 1);
	} else {
		sc->flags &= ~DA_FLAG_OPEN;
		cam_periph_release(periph);
	}
	cam_periph_unlock(periph);
	return error;
}

int
daclose(disk *dp)
{
	auto *periph = static_cast<cam_periph *>(dp->d_drv1);
	if (periph == nullptr)
		return ENXIO;
	auto *sc = static_cast<da_softc *>(periph->softc);
	if (cam_periph_lock(periph, PRIBIO) != 0)
		return 0;
	if ((sc->quirks & DA_Q_NO_SYNC_CACHE) == 0 && (sc->flags & DA_FLAG_PACK_INVALID) == 0) {
		ccb *c = cam_periph_getccb(periph, CAM_PRIORITY_CONTROL);
		scsi_synchronize_cache(&c->csio, 1, dadone, MSG_SIMPLE_Q_TAG, 0, 0, SENSE_LEN, 300000);
		c->ccb_h.periph_priv[0].field = DA_CCB_WAITING;
		// Run without an error handler, so the outcome stays in the CCB for da_sync_report to read
		// before the CCB is released.
		cam_periph_runccb(c, nullptr, 0, SF_RETRY_UA, nullptr);
		da_sync_report(periph, c);
		xpt_release_ccb(c);
	}
	if ((sc->flags & DA_FLAG_PACK_REMOVABLE) != 0 && (sc->quirks & DA_Q_NO_PREVENT) == 0 &&
	    (sc->flags & DA_FLAG_PACK_INVALID) == 0)
		daprevent(periph, 0);
	sc->flags &= ~DA_FLAG_OPEN;
	cam_periph_unlock(periph);
	// Comes last, since dropping the final reference can lead to dacleanup, which frees sc.
	cam_periph_release(periph);
	return 0;
}

void
dastrategy(bio *bp)
{
	auto *periph = static_cast<cam_periph *>(bp->bio_disk->d_drv1);
	auto *sc = periph != nullptr ? static_cast<da_softc *>(periph->softc) : nullptr;
	// d_drv1 is null once dacleanup has run, so a late request ends here with ENXIO.
	if (sc == nullptr || (sc->flags & DA_FLAG_PACK_INVALID) != 0) {
		biofinish(bp, nullptr, ENXIO);
		return;
	}
	bioq_disksort(&sc->bio_queue, bp);
	// Only asks for a CCB; the request is sent when dastart is called with one.
	xpt_schedule(periph, CAM_PRIORITY_CONTROL);
}

void
dastart(cam_periph *periph, ccb *start_ccb)
{
	auto *sc = static_cast<da_softc *>(periph->softc);
	switch (sc->state) {
	case DA_STATE_NORMAL: {
		// A thread waiting for a CCB of its own goes before block requests. When this returns true
		// the CCB has been given away and must not be used here.
		if (cam_periph_hand_to_waiter(periph, start_ccb))
			return;
		bio *bp = bioq_takefirst(&sc->bio_queue);
		// The queue can be empty by now, for instance after da_fail_queue; the CCB then goes
		// straight back.
		if (bp == nullptr) {
			xpt_release_ccb(start_ccb);
			return;
		}
		uint8_t tag = MSG_SIMPLE_Q_TAG;
		if ((sc->flags & DA_FLAG_NEED_OTAG) != 0) {
			sc->flags &= ~DA_FLAG_NEED_OTAG;
			sc->ordered_tag_count++;
			tag = MSG_ORDERED_Q_TAG;
		}
		// The device counts in its own sectors, so a request of 65536 bytes at 512 bytes each asks
		// for 128. The timeout is passed in milliseconds, 60 seconds being 60000.
		scsi_read_write(&start_ccb->csio, uint32_t(da_retry_count), dadone, tag,
		    bp->bio_cmd == BIO_READ, 0, int(sc->minimum_cmd_size),
		    uint64_t(bp->bio_pblkno), uint32_t(bp->bio_bcount / sc->sectorsize),
		    reinterpret_cast<uint8_t *>(bp->bio_data), uint32_t(bp->bio_bcount), SENSE_LEN,
		    uint32_t(da_default_timeout) * 1000);
		start_ccb->ccb_h.periph_priv[0].field = DA_CCB_BUFFER_IO;
		if ((sc->flags & DA_FLAG_RETRY_UA) != 0)
			start_ccb->ccb_h.periph_priv[0].field |= DA_CCB_RETRY_UA;
		start_ccb->ccb_h.periph_priv[1].ptr = bp;
		// Listed and counted before it is sent, because dadone unlinks it and lowers the count
		// when it completes.
		sc->pending_ccbs.insert_head(&start_ccb->ccb_h);
		sc->outstanding_cmds++;
		xpt_action(start_ccb);
		// One call sends one request, so another CCB is asked for as long as requests remain.
		if (bioq_first(&sc->bio_queue) != nullptr)
			xpt_schedule(periph, CAM_PRIORITY_CONTROL);
		return;
	}
	case DA_STATE_PROBE:
	case DA_STATE_PROBE2: {
		// M_NOWAIT, as a start routine must not sleep. dadone_probe frees the buffer when the
		// command completes.
		auto *buf = static_cast<uint8_t *>(malloc(12, M_TEMP, M_NOWAIT | M_ZERO));
		if (buf == nullptr) {
			printf("dastart: Couldn't malloc read_capacity data\n");
			// The probe ends all the same: the unit stays unsized.
			sc->state = DA_STATE_NORMAL;
			xpt_release_ccb(start_ccb);
			// The lock was taken in daregister. With no command sent, dadone_probe will not run to
			// release it, and opens would wait for ever.
			cam_periph_unlock(periph);
			return;
		}
		if (sc->state == DA_STATE_PROBE) {
			scsi_read_capacity(&start_ccb->csio, 4, dadone, MSG_SIMPLE_Q_TAG,
			    reinterpret_cast<scsi_read_capacity_data *>(buf), SENSE_LEN, 5000);
			start_ccb->ccb_h.periph_priv[0].field = DA_CCB_PROBE;
		} else {
			scsi_read_capacity_16(&start_ccb->csio, 4, dadone, MSG_SIMPLE_Q_TAG, 0,
			    reinterpret_cast<scsi_read_capacity_data_16 *>(buf), SENSE_LEN, 60000);
			start_ccb->ccb_h.periph_priv[0].field = DA_CCB_PROBE2;
		}
		xpt_action(start_ccb);
		return;
	}
	}
}

// Ends the probe in one of three ways: it moves on to the long command, announces the unit with
// its size or the reason there is none, or invalidates the periph. Only the first, and a command
// being retried, keep the periph lock.
void
dadone_probe(cam_periph *periph, ccb *done_ccb)
{
	auto *sc = static_cast<da_softc *>(periph->softc);
	ccb_scsiio *csio = &done_ccb->csio;
	uint8_t *buf = csio->data_ptr;
	char announce[80] = "";
	uint32_t state = done_ccb->ccb_h.periph_priv[0].field & DA_CCB_TYPE_MASK;
	if ((done_ccb->ccb_h.status & CAM_STATUS_MASK) == CAM_REQ_CMP) {
		uint64_t maxsector;
		uint32_t block_len;
		// The bytes that really arrived. A residual above the transfer length counts as nothing
		// received.
		uint32_t got = csio->resid <= csio->dxfer_len ? csio->dxfer_len - csio->resid : 0;
		if (state == DA_CCB_PROBE) {
			maxsector = scsi_4btoul(buf);
			block_len = scsi_4btoul(buf + 4);
			// Too large for the short form. The buffer is freed because dastart allocates a new
			// one for DA_STATE_PROBE2, and the lock stays held so that opens go on waiting.
			if (got >= 8 && maxsector == 0xffffffff) {
				free(buf, M_TEMP);
				xpt_release_ccb(done_ccb);
				sc->state = DA_STATE_PROBE2;
				xpt_schedule(periph, CAM_PRIORITY_NORMAL);
				return;
			}
		} else {
			maxsector = scsi_8btou64(buf);
			block_len = scsi_4btoul(buf + 8);
		}
		// The short form needs 8 bytes and the long one 12. A unit with an unusable capacity still
		// attaches, and a later open asks for its size again.
		if (got < (state == DA_CCB_PROBE ? 8u : 12u) || !dasetgeom(periph, block_len, maxsector)) {
			snprintf(announce, sizeof(announce), "Attempt to query device size failed: "
			    "unusable capacity (%u byte blocks)", block_len);
		} else {
			// dasetgeom has made sure that the product fits: 2097152 sectors of 512 bytes print as
			// 1024MB.
			snprintf(announce, sizeof(announce), "%juMB (%ju %u byte sectors: %dH %dS/T %dC)",
			    uintmax_t(sc->sectors * sc->sectorsize / (1024 * 1024)),
			    uintmax_t(sc->sectors), sc->sectorsize, sc->heads, sc->secs_per_track,
			    int(sc->cylinders));
		}
	} else {
		// The command is running again and still uses buf, so nothing may be freed or released
		// here.
		if (daerror(done_ccb, CAM_RETRY_SELTO, SF_RETRY_UA | SF_NO_PRINT) == -1)
			return;
		if ((done_ccb->ccb_h.status & CAM_DEV_QFRZN) != 0)
			cam_release_devq(done_ccb->ccb_h.path, 0, 0, 0, 0);
		scsi_sense_codes c = scsi_extract_sense(&csio->sense_data, da_sense_len(csio));
		// A current error with valid sense and any asc but 0x25 is only announced, and the unit
		// stays. In the other cases the periph is invalidated.
		if ((done_ccb->ccb_h.status & CAM_AUTOSNS_VALID) != 0 &&
		    (done_ccb->ccb_h.flags & (CAM_SENSE_PTR | CAM_SENSE_PHYS)) == 0 &&
		    c.error_code == SSD_CURRENT_ERROR && c.asc != 0x25) {
			const char *key_desc, *asc_desc;
			scsi_sense_desc(c.key, c.asc, c.ascq, nullptr, &key_desc, &asc_desc);
			snprintf(announce, sizeof(announce), "Attempt to query device size failed: %s, %s",
			    key_desc, asc_desc);
		} else {
			if ((done_ccb->ccb_h.status & CAM_AUTOSNS_VALID) != 0) {
				scsi_sense_print(csio, nullptr);
			} else {
				xpt_print_path(periph->path);
				printf("got CAM status %#x\n", done_ccb->ccb_h.status);
			}
			xpt_print_path(periph->path);
			printf("fatal error, failed to attach to device\n");
			cam_periph_invalidate(periph);
		}
	}
	free(buf, M_TEMP);
	if (announce[0] != '\0') {
		xpt_announce_periph(periph, announce);
		// The task holds the instance until it has run.
		if (cam_periph_acquire(periph) == CAM_REQ_CMP)
			(void)taskqueue_enqueue(taskqueue_thread, &sc->sysctl_task);
	}
	sc->state = DA_STATE_NORMAL;
	xpt_release_ccb(done_ccb);
	// Last of all, when state and geometry are settled: this lets in the opens that wait for the
	// lock.
	cam_periph_unlock(periph);
}

void
dadone(cam_periph *periph, ccb *done_ccb)
{
	auto *sc = static_cast<da_softc *>(periph->softc);
	uint32_t state = done_ccb->ccb_h.periph_priv[0].field;
	switch (state & DA_CCB_TYPE_MASK) {
	case DA_CCB_PROBE:
	case DA_CCB_PROBE2:
		dadone_probe(periph, done_ccb);
		return;
	case DA_CCB_BUFFER_IO: {
		auto *bp = static_cast<bio *>(done_ccb->ccb_h.periph_priv[1].ptr);
		ccb_scsiio *csio = &done_ccb->csio;
		// The residual comes from the device: never above the request.
		uint32_t resid = csio->resid > csio->dxfer_len ? csio->dxfer_len : csio->resid;
		if ((done_ccb->ccb_h.status & CAM_STATUS_MASK) != CAM_REQ_CMP) {
			int error = daerror(done_ccb, CAM_RETRY_SELTO,
			    (state & DA_CCB_RETRY_UA) != 0 ? uint32_t(SF_RETRY_UA) : 0u);
			if (error == -1)
				return;
			// Read again, since daerror may have changed the CCB in the meantime.
			resid = csio->resid > csio->dxfer_len ? csio->dxfer_len : csio->resid;
			if (error != 0) {
				if (error == ENXIO) {
					xpt_print_path(periph->path);
					printf("Invalidating pack\n");
					sc->flags |= DA_FLAG_PACK_INVALID;
				}
				// A request that fails for good takes the waiting ones with it, so none of those
				// queued behind it is sent.
				da_fail_queue(sc, EIO);
				bp->bio_error = error;
				bp->bio_resid = bp->bio_bcount;
				bp->bio_flags |= BIO_ERROR;
			} else {
				bp->bio_resid = resid;
				bp->bio_error = 0;
				if (resid != 0)
					bp->bio_flags |= BIO_ERROR;
			}
			if ((done_ccb->ccb_h.status & CAM_DEV_QFRZN) != 0)
				cam_release_devq(done_ccb->ccb_h.path, 0, 0, 0, 0);
		} else {
			// A short transfer is flagged as an error even though the command succeeded; bio_resid
			// tells how many bytes are missing.
			bp->bio_resid = resid;
			if (resid != 0)
				bp->bio_flags |= BIO_ERROR;
		}
		da_ccb_list::remove(&done_ccb->ccb_h);
		if (--sc->outstanding_cmds == 0)
			sc->flags |= DA_FLAG_WENT_IDLE;
		// The request belongs to its issuer after this call, so bp must not be used again.
		biodone(bp);
		xpt_release_ccb(done_ccb);
		return;
	}
	case DA_CCB_WAITING:
		// Wakes the thread that sleeps in cam_periph_runccb. That thread still reads the CCB and
		// releases it itself.
		wakeup(&done_ccb->ccb_h.cbfcnp);
		return;
	case DA_CCB_DUMP:
		// The CCB lies on the stack of the polling caller, which reads the status there, so it
		// must not be released.
		return;
	default:
		xpt_release_ccb(done_ccb);
		return;
	}
}

// The disk's providers, and at the end the disk itself, go in the event
// thread under the topology lock: the caller may hold Giant, which the
// disk class takes only inside that lock (a disk's methods run under it).
void
da_disk_gone(void *arg, int flag)
{
	if (flag != EV_CANCEL)
		disk_gone(static_cast<kernel::disk *>(arg));
}

void
da_disk_destroy(void *arg, int)
{
	// The flag is not looked at: the disk is destroyed even if the event is cancelled, unlike in
	// da_disk_gone.
	disk_destroy(static_cast<kernel::disk *>(arg));
}

void
daoninvalidate(cam_periph *periph)
{
	auto *sc = static_cast<da_softc *>(periph->softc);
	cam_periph_set_async(periph->path, 0, daasync, periph);
	// Set before the queue is emptied, so that dastrategy refuses new requests from here on.
	// Commands already sent still complete through dadone.
	sc->flags |= DA_FLAG_PACK_INVALID;
	da_fail_queue(sc, ENXIO);
	for (da_softc **pp = &da_timer_list; *pp != nullptr; pp = &(*pp)->timer_next)
		if (*pp == sc) {
			*pp = sc->timer_next;
			break;
		}
	(void)g_post_event(da_disk_gone, sc->disk, M_WAITOK, nullptr);
	xpt_print_path(periph->path);
	printf("lost device\n");
}

void
dacleanup(cam_periph *periph)
{
	auto *sc = static_cast<da_softc *>(periph->softc);
	xpt_print_path(periph->path);
	printf("removing device entry\n");
	if ((sc->flags & DA_FLAG_SCTX_INIT) != 0 && sysctl_ctx_free(&sc->sysctl_ctx) != 0) {
		xpt_print_path(periph->path);
		printf("can't remove sysctl context\n");
	}
	// Cleared before sc is freed, so disk methods called until the event thread destroys the disk
	// find no periph and return ENXIO.
	sc->disk->d_drv1 = nullptr;
	(void)g_post_event(da_disk_destroy, sc->disk, M_WAITOK, nullptr);
	free(sc, M_DEVBUF);
}

// A SYNCHRONIZE CACHE of the whole disk, run by polling (no interrupts
// or sleeps: a dump or the end of the system).
void
da_polled_sync(cam_periph *periph, ccb *c, uint32_t timeout)
{
	xpt_setup_ccb(&c->ccb_h, periph->path, CAM_PRIORITY_CONTROL);
	c->ccb_h.periph_priv[0].field = DA_CCB_DUMP;
	scsi_synchronize_cache(&c->csio, 1, dadone, MSG_SIMPLE_Q_TAG, 0, 0, SENSE_LEN, timeout);
	xpt_polled_action(c);
	da_sync_report(periph, c);
}

// The crash dump: each piece written by polling with an ordered tag; a
// piece of length 0 ends the dump and flushes the drive's cache.
int
dadump(void *arg, void *virtual_addr, vm_offset_t, off_t offset, size_t length)
{
	auto *dp = static_cast<disk *>(arg);
	auto *periph = static_cast<cam_periph *>(dp->d_drv1);
	auto *sc = periph != nullptr ? static_cast<da_softc *>(periph->softc) : nullptr;
	if (sc == nullptr || (sc->flags & DA_FLAG_PACK_INVALID) != 0 || sc->sectorsize == 0)
		return ENXIO;
	ccb c{};
	if (length > 0) {
		xpt_setup_ccb(&c.ccb_h, periph->path, CAM_PRIORITY_CONTROL);
		c.ccb_h.periph_priv[0].field = DA_CCB_DUMP;
		// Half the normal timeout: the default of 60 seconds gives 30000 milliseconds here.
		scsi_read_write(&c.csio, 1, dadone, MSG_ORDERED_Q_TAG, false, 0,
		    int(sc->minimum_cmd_size), uint64_t(offset) / sc->sectorsize,
		    uint32_t(length / sc->sectorsize), static_cast<uint8_t *>(virtual_addr),
		    uint32_t(length), SENSE_LEN, uint32_t(da_default_timeout) * 500);
		xpt_polled_action(&c);
		if ((c.ccb_h.status & CAM_STATUS_MASK) != CAM_REQ_CMP) {
			printf("Aborting dump due to I/O error.\n");
			if ((c.ccb_h.status & CAM_STATUS_MASK) == CAM_SCSI_STATUS_ERROR)
				scsi_sense_print(&c.csio, nullptr);
			else
				printf("status == 0x%x, scsi status == 0x%x\n", c.ccb_h.status,
				    c.csio.scsi_status);
			return EIO;
		}
		return 0;
	}
	if ((sc->quirks & DA_Q_NO_SYNC_CACHE) == 0)
		da_polled_sync(periph, &c, 300000);
	return 0;
}

// After the file systems are synced: every open disk's cache goes to
// its medium.
void
dashutdown(void *, int)
{
	// Giant is taken only if the caller does not hold it, and only then released at the end.
	bool giant = !mtx_owned(&Giant);
	if (giant)
		mtx_lock(&Giant);
	for (cam_periph *periph = dadriver.units_first; periph != nullptr;
	     periph = periph->unit_next) {
		auto *sc = static_cast<da_softc *>(periph->softc);
		if (sc == nullptr || (sc->flags & DA_FLAG_OPEN) == 0 ||
		    (sc->flags & DA_FLAG_PACK_INVALID) != 0 || (sc->quirks & DA_Q_NO_SYNC_CACHE) != 0)
			continue;
		ccb c{};
		da_polled_sync(periph, &c, 60 * 60 * 1000);
	}
	if (giant)
		mtx_unlock(&Giant);
}

int
dacmdsizesysctl(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	auto *size = static_cast<uint32_t *>(arg1);
	int value = int(*size);
	int error = sysctl_handle_int(oidp, &value, 0, req);
	// A plain read stops here, as does a failed copy; only a new value is normalised and stored.
	if (error != 0 || req->newptr == nullptr)
		return error;
	*size = normalise_cmd_size(value);
	return 0;
}

// The unit's own sysctl node, kern.cam.da.N, made once the unit is
// announced.
void
dasysctlinit(void *context, int)
{
	auto *periph = static_cast<cam_periph *>(context);
	auto *sc = static_cast<da_softc *>(periph->softc);
	mtx_lock(&Giant);
	if ((sc->flags & (DA_FLAG_SCTX_INIT | DA_FLAG_PACK_INVALID)) == 0 &&
	    sysctl_ctx_init(&sc->sysctl_ctx) == 0) {
		sc->flags |= DA_FLAG_SCTX_INIT;
		da_sysctl_tree(periph, sc);
	}
	cam_periph_release(periph);
	mtx_unlock(&Giant);
}

void
da_sysctl_tree(cam_periph *periph, da_softc *sc)
{
	char unit[16], descr[32];
	snprintf(unit, sizeof(unit), "%u", periph->unit_number);
	snprintf(descr, sizeof(descr), "CAM DA unit %u", periph->unit_number);
	sc->sysctl_tree = SYSCTL_ADD_NODE(&sc->sysctl_ctx, SYSCTL_STATIC_CHILDREN(_kern_cam_da),
	    OID_AUTO, unit, CTLFLAG_RD, nullptr, descr);
	if (sc->sysctl_tree == nullptr) {
		printf("dasysctlinit: unable to allocate sysctl tree\n");
		return;
	}
	(void)SYSCTL_ADD_PROC(&sc->sysctl_ctx, SYSCTL_CHILDREN(sc->sysctl_tree), OID_AUTO,
	    "minimum_cmd_size", CTLTYPE_INT | CTLFLAG_RW, &sc->minimum_cmd_size, 0,
	    dacmdsizesysctl, "I", "Minimum CDB size");
}

// Sets up a new unit and starts its probe. It returns with the periph lock held; dadone_probe, or
// dastart when it has no memory, releases it.
uint32_t
daregister(cam_periph *periph, void *arg)
{
	if (periph == nullptr) {
		printf("daregister: periph was NULL!!\n");
		return CAM_REQ_CMP_ERR;
	}
	auto *cgd = static_cast<ccb_getdev *>(arg);
	if (cgd == nullptr) {
		printf("daregister: no getdev CCB, can't register device\n");
		return CAM_REQ_CMP_ERR;
	}
	auto *sc = static_cast<da_softc *>(malloc(sizeof(da_softc), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (sc == nullptr) {
		printf("daregister: Unable to probe new device. Unable to allocate softc\n");
		return CAM_REQ_CMP_ERR;
	}
	bioq_init(&sc->bio_queue);
	sc->pending_ccbs.init();
	sc->periph = periph;
	sc->state = DA_STATE_PROBE;
	if (sid_is_removable(&cgd->inq_data))
		sc->flags |= DA_FLAG_PACK_REMOVABLE;
	if ((cgd->inq_data.flags & SID_CMDQUE) != 0)
		sc->flags |= DA_FLAG_TAGGED_QUEUING;
	periph->softc = sc;
	auto *q = static_cast<const da_quirk_entry *>(cam_quirkmatch(
	    reinterpret_cast<const uint8_t *>(&cgd->inq_data), da_quirk_table,
	    sizeof(da_quirk_table) / sizeof(da_quirk_table[0]), sizeof(da_quirk_table[0]),
	    scsi_inquiry_match));
	sc->quirks = q != nullptr ? q->quirks : 0;
	ccb cpi{};
	xpt_setup_ccb(&cpi.ccb_h, periph->path, CAM_PRIORITY_CONTROL);
	cpi.ccb_h.func_code = XPT_PATH_INQ;
	xpt_action(&cpi);
	if ((cpi.cpi.hba_misc & PIM_NO_6_BYTE) != 0)
		sc->quirks |= DA_Q_NO_6_BYTE;
	// The default is 10 for a device or controller that takes no 6-byte commands and for T_RBC,
	// otherwise 6. The tunable can replace it, and normalising comes last so that a tunable of 8
	// becomes 10.
	int cmd_size = (sc->quirks & DA_Q_NO_6_BYTE) != 0 || sid_type(&cgd->inq_data) == T_RBC ? 10
													   : 6;
	char tunable[48];
	snprintf(tunable, sizeof(tunable), "kern.cam.da.%u.minimum_cmd_size", periph->unit_number);
	TUNABLE_INT_FETCH(tunable, &cmd_size);
	sc->minimum_cmd_size = normalise_cmd_size(cmd_size);
	TASK_INIT(&sc->sysctl_task, 0, dasysctlinit, periph);
	sc->timer_next = da_timer_list;
	da_timer_list = sc;

	sc->disk = disk_alloc();
	sc->disk->d_open = daopen;
	sc->disk->d_close = daclose;
	sc->disk->d_strategy = dastrategy;
	sc->disk->d_dump = dadump;
	sc->disk->d_name = "da";
	sc->disk->d_drv1 = periph;
	sc->disk->d_maxsize = 65536;
	sc->disk->d_unit = periph->unit_number;
	sc->disk->d_flags = DISKFLAG_NEEDSGIANT;
	disk_create(sc->disk, DISK_VERSION);

	cam_periph_set_async(periph->path, AC_SENT_BDR | AC_BUS_RESET | AC_LOST_DEVICE, daasync,
	    periph);

	// Opens wait until the capacity is known.
	cam_periph_lock(periph, PRIBIO);
	xpt_schedule(periph, CAM_PRIORITY_NORMAL);
	return CAM_REQ_CMP;
}

// Serves two registrations. The one made in dainit passes a null callback_arg and brings found
// devices; the one made in daregister passes the unit's periph. The AC_FOUND_DEVICE case therefore
// must not use periph.
void
daasync(void *callback_arg, uint32_t code, xpt_path *path, void *arg)
{
	auto *periph = static_cast<cam_periph *>(callback_arg);
	switch (code) {
	case AC_FOUND_DEVICE: {
		auto *cgd = static_cast<ccb_getdev *>(arg);
		if (cgd == nullptr)
			return;
		uint8_t type = sid_type(&cgd->inq_data);
		if (type != T_DIRECT && type != T_OPTICAL && type != T_RBC)
			return;
		uint32_t status = cam_periph_alloc(daregister, daoninvalidate, dacleanup, dastart,
		    "da", CAM_PERIPH_BIO, cgd->ccb_h.path, daasync, AC_FOUND_DEVICE, cgd);
		if (status != CAM_REQ_CMP && status != CAM_REQ_INPROG)
			printf("daasync: Unable to attach to new device due to status 0x%x\n", status);
		return;
	}
	case AC_SENT_BDR:
	case AC_BUS_RESET: {
		// The unit attention the reset brings is expected, by the next
		// command and by every one in flight.
		auto *sc = static_cast<da_softc *>(periph->softc);
		sc->flags |= DA_FLAG_RETRY_UA;
		for (ccb_hdr *h = sc->pending_ccbs.first(); h != nullptr; h = da_ccb_list::next(h))
			h->periph_priv[0].field |= DA_CCB_RETRY_UA;
		cam_periph_async(periph, code, path, arg);
		return;
	}
	default:
		if (periph != nullptr)
			cam_periph_async(periph, code, path, arg);
		return;
	}
}

// Keeps simple-tagged commands from being passed over for ever, as an ordered tag makes the drive
// finish the earlier ones first. A tick that saw no ordered tag and no idle moment asks for one.
// Under steady load with a 60 second timeout, ticks come every 15 seconds: one asks, the next
// counts the tag sent and resets, the third asks again.
void
dasendorderedtag(void *)
{
	for (da_softc *sc = da_timer_list; sc != nullptr; sc = sc->timer_next) {
		// If the unit went idle, every earlier command has finished and no ordered tag is needed.
		if (sc->ordered_tag_count == 0 && (sc->flags & DA_FLAG_WENT_IDLE) == 0)
			sc->flags |= DA_FLAG_NEED_OTAG;
		if (sc->outstanding_cmds > 0)
			sc->flags &= ~DA_FLAG_WENT_IDLE;
		sc->ordered_tag_count = 0;
	}
	callout_reset(&da_ordered_tag_callout, da_default_timeout * hz / 4, dasendorderedtag,
	    nullptr);
}

void
dainit()
{
	// Without this registration no device would ever be reported to the driver, so a failure ends
	// the setup before the timer is started.
	uint32_t csa_status = cam_periph_set_async(xpt_periph->path, AC_FOUND_DEVICE, daasync,
	    nullptr);
	if (csa_status != CAM_REQ_CMP) {
		printf("da: Failed to attach master async callback due to status 0x%x!\n",
		    csa_status);
		return;
	}
	callout_init(&da_ordered_tag_callout, 0);
	callout_reset(&da_ordered_tag_callout, 15 * hz, dasendorderedtag, nullptr);
	if (EVENTHANDLER_REGISTER(shutdown_post_sync, dashutdown, static_cast<void *>(nullptr),
		SHUTDOWN_PRI_DEFAULT) == nullptr)
		printf("dainit: shutdown event registration failed!\n");
}

} // namespace

// dashutdown finds the units by walking the list that starts at units_first.
periph_driver dadriver = {dainit, "da", nullptr, 0};

namespace {

int
da_modevent(module_t, int what, void *)
{
	return cam_periph_module_event("da", &dadriver, what);
}

moduledata_t da_moduledata = {"da", da_modevent, nullptr};

} // namespace

SYSCTL_DECL(_kern_cam);
SYSCTL_NODE(_kern_cam, OID_AUTO, da, CTLFLAG_RD, nullptr, "CAM Direct Access Disk driver");
SYSCTL_INT(_kern_cam_da, OID_AUTO, retry_count, CTLFLAG_RW, &da_retry_count, 0,
    "Normal I/O retry count");
SYSCTL_INT(_kern_cam_da, OID_AUTO, default_timeout, CTLFLAG_RW, &da_default_timeout, 0,
    "Normal I/O timeout (in seconds)");
TUNABLE_INT("kern.cam.da.retry_count", &da_retry_count);
TUNABLE_INT("kern.cam.da.default_timeout", &da_default_timeout);
DECLARE_MODULE(da, da_moduledata, SI_SUB_CONFIGURE, SI_ORDER_FIRST);

} // namespace kernel

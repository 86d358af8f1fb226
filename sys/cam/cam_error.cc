// A CCB's outcome as console text, and the geometry of a volume.

#include "cam/cam_xpt_internal.h"
#include "sys/sbuf.h"
#include "sys/systm.h"

namespace kernel {

// Builds a CCB's text in the caller's buffer through a fixed-length sbuf, so output that does not
// fit is cut short. One mask picks the command, CAM status and SCSI parts, and the flags decide
// how much SCSI detail follows. The console printer wraps this with a stack buffer and prints
// nothing when the arguments yield no string. The geometry routine is independent of both and
// writes its result and a completed status into the CCB it is given.
char *
cam_error_string(const ccb *c, char *buf, int len, int what, int flags)
{
	if (c == nullptr || buf == nullptr || len <= 0 || what == 0)
		return nullptr;
	bool is_io = c->ccb_h.func_code == XPT_SCSI_IO;
	if (is_io) {
		// The low four bits act as a level: 1 turns on the SCSI status line, 2 and 3 add the sense
		// data, and other values leave the flags as passed.
		int low = flags & 0xf;
		if (low == 1)
			flags |= CAM_ESF_SCSI_STATUS;
		else if (low == 2 || low == 3)
			flags |= CAM_ESF_SCSI_STATUS | CAM_ESF_SENSE;
	}
	char path[64];
	xpt_path_string(c->ccb_h.path, path, sizeof(path));
	sbuf sb;
	sbuf_new(&sb, buf, len, SBUF_FIXEDLEN);

	scsi_inquiry_data inq{};
	const scsi_inquiry_data *inqp = nullptr;
	cam_ed *dev = c->ccb_h.path != nullptr ? c->ccb_h.path->device : nullptr;
	if (dev != nullptr && (dev->flags & CAM_DEV_UNCONFIGURED) == 0) {
		inq = dev->inq_data;
		inqp = &inq;
	}

	if ((what & CAM_EPF_CMD) != 0 && is_io) {
		sbuf_cat(&sb, path);
		scsi_command_string(&c->csio, inqp, &sb);
		sbuf_printf(&sb, "\n");
	}
	if ((what & CAM_EPF_STATUS) != 0) {
		sbuf_cat(&sb, path);
		const cam_status_entry *e = cam_fetch_status_entry(c->ccb_h.status);
		if (e != nullptr)
			sbuf_printf(&sb, "CAM Status: %s\n", e->status_text);
		else
			sbuf_printf(&sb, "CAM Status: Unknown (%#x)\n", c->ccb_h.status);
	}
	if ((what & CAM_EPF_SCSI) != 0 && is_io &&
	    (c->ccb_h.status & CAM_STATUS_MASK) == CAM_SCSI_STATUS_ERROR) {
		if ((flags & CAM_ESF_SCSI_STATUS) != 0) {
			sbuf_cat(&sb, path);
			sbuf_printf(&sb, "SCSI Status: %s\n", scsi_status_string(&c->csio));
		}
		if ((flags & CAM_ESF_SENSE) != 0 && c->csio.scsi_status == SCSI_STATUS_CHECK_COND &&
		    (c->ccb_h.status & CAM_AUTOSNS_VALID) != 0)
			scsi_sense_sbuf(&c->csio, inqp, &sb, 0);
	}
	sbuf_finish(&sb);
	return sbuf_data(&sb);
}

void
cam_error_print(const ccb *c, int what, int flags)
{
	char buf[512];
	char *s = cam_error_string(c, buf, sizeof(buf), what, flags);
	if (s != nullptr)
		printf("%s", s);
}

void
cam_calc_geometry(ccb_calc_geometry *ccg, int extended)
{
	// With 512-byte blocks per_mb is 2048, so 4194304 blocks are 2048 MB. With extended set, 255 *
	// 63 = 16065 sectors per cylinder give 261 cylinders; otherwise 64 * 32 = 2048 give 2048.
	uint32_t per_mb = ccg->block_size != 0 ? (1024 * 1024) / ccg->block_size : 0;
	uint64_t size_mb = ccg->volume_size / (per_mb != 0 ? per_mb : 1);
	if (size_mb > 1024 && extended) {
		ccg->heads = 255;
		ccg->secs_per_track = 63;
	} else {
		ccg->heads = 64;
		ccg->secs_per_track = 32;
	}
	uint32_t secs_per_cylinder = uint32_t(ccg->heads) * ccg->secs_per_track;
	ccg->cylinders = uint32_t(ccg->volume_size / secs_per_cylinder);
	ccg->ccb_h.status = CAM_REQ_CMP;
}

} // namespace kernel

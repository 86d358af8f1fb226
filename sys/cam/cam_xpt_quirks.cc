// Device quirks of the probe, and the settle time after a bus reset.

#include "cam/cam_xpt_internal.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Classifies a device by running its inquiry data through an ordered pattern table and storing a
// pointer to the matching entry on the device. The accessor functions then read tag limits and
// flags through that pointer. Two settings live here as well: the bus settle delay, set from a
// boot tunable or a sysctl through one shared range check, and the switch for searching high LUNs,
// set by sysctl alone.
struct xpt_quirk_entry {
	// Stays the first member, because the matcher is handed the address of a whole entry and reads
	// the pattern from there.
	scsi_inquiry_pattern inq_pat;
	uint8_t quirks;
	// Zero makes xpt_set_transfer_settings refuse tagged queueing when it filters a request.
	uint32_t mintags;
	// Ceiling on openings once tags start; xpt_start_tags lowers it further if the SIM allows
	// fewer.
	uint32_t maxtags;
};

namespace {

constexpr uint8_t F = SIP_MEDIA_FIXED, R = SIP_MEDIA_REMOVABLE, B = F | R;

// The first match applies; the last entry matches every device.
constexpr xpt_quirk_entry xpt_quirk_table[] = {
	{{T_DIRECT, F, "QUANTUM", "XP39100*", "*"}, 0, 24, 32},
	{{T_DIRECT, F, "QUANTUM", "XP34550*", "*"}, 0, 24, 32},
	{{T_DIRECT, F, "QUANTUM", "XP32275*", "*"}, 0, 24, 32},
	{{T_DIRECT, F, "MICROP", "4421-07*", "*"}, 0, 0, 0},
	{{T_DIRECT, F, "HP", "C372*", "*"}, 0, 0, 0},
	{{T_DIRECT, F, "MICROP", "3391*", "x43h"}, 0, 0, 0},
	{{T_DIRECT, F, "QUANTUM", "QM39100*", "*"}, 0, 24, 32},
	{{T_DIRECT, F, "QUANTUM", "QM318000*", "*"}, 0, 24, 32},
	{{T_DIRECT, F, "SEAGATE", "ST410800*", "71*"}, 0, 0, 0},
	{{T_DIRECT, F, "SEAGATE", "ST34520*", "*"}, 0, 2, 2},
	{{T_DIRECT, F, "SEAGATE", "ST36530*", "*"}, 0, 2, 2},
	{{T_DIRECT, F, "SEAGATE", "ST39140*", "*"}, 0, 2, 2},
	{{T_DIRECT, F, "IBM", "DCAS*", "*"}, 0, 0, 0},
	{{T_DIRECT, R, "iomega", "jaz*", "*"}, 0, 0, 0},
	{{T_DIRECT, F, "CONNER", "CFP2107*", "*"}, 0, 0, 0},
	{{T_DIRECT, F, "SAMSUNG", "WN34324U*", "*"}, 0, 0, 0},
	{{T_DIRECT, F, "WDIGTL", "WDE*", "*"}, 0, 0, 0},
	{{T_DIRECT, F, "WDIGTL", "ENTERPRISE", "*"}, 0, 0, 0},
	{{T_DIRECT, F, "SAMSUNG", "WN321010S*", "*"}, 0, 2, 32},
	{{T_ENCLOSURE, F, "SUN", "SENA", "*"}, CAM_QUIRK_NOLUNS, 0, 0},
	{{T_ANY, B, "DPT", "*", "*"}, CAM_QUIRK_NOLUNS | CAM_QUIRK_NOSERIAL, 0, 255},
	{{T_CDROM, R, "SONY", "CD-ROM CDU*", "*"}, CAM_QUIRK_NOLUNS, 0, 0},
	{{T_WORM, R, "SONY", "CD-R   CDU9*", "*"}, CAM_QUIRK_NOLUNS, 0, 0},
	{{T_WORM, R, "YAMAHA", "CDR100*", "*"}, CAM_QUIRK_NOLUNS, 0, 0},
	{{T_SEQUENTIAL, R, "EXABYTE", "EXB-8200*", "*"}, CAM_QUIRK_NOLUNS | CAM_QUIRK_NOSERIAL, 0, 0},
	{{T_SEQUENTIAL, R, "EXABYTE", "IPL-6860*", "*"}, CAM_QUIRK_NOLUNS | CAM_QUIRK_NOSERIAL, 0, 0},
	{{T_DIRECT, F, "HITACHI", "DK31*", "*"}, CAM_QUIRK_NOLUNS, 2, 255},
	{{T_DIRECT, F, "HITACHI", "DK32CJ*", "J8A8"}, CAM_QUIRK_NOLUNS, 0, 0},
	{{T_DIRECT, F, "HITACHI", "OPEN*", "*"}, CAM_QUIRK_HILUNS, 2, 1024},
	{{T_SEQUENTIAL, R, "TANDBERG", " TDC 3600", "U07:"}, CAM_QUIRK_NOSERIAL, 0, 0},
	{{T_DIRECT, F, "Maxtor", "1394 storage", "*"}, CAM_QUIRK_NOSERIAL, 0, 0},
	{{T_SEQUENTIAL, R, "CALIPER", "CP150", "*"}, CAM_QUIRK_NOLUNS, 0, 0},
	{{T_SEQUENTIAL, R, "KENNEDY", "96X2*", "*"}, CAM_QUIRK_NOLUNS, 0, 0},
	{{T_PROCESSOR, F, "Cabletrn", "EA41*", "*"}, CAM_QUIRK_NOLUNS, 0, 0},
	{{T_PROCESSOR, F, "CABLETRN", "EA41*", "*"}, CAM_QUIRK_NOLUNS, 0, 0},
	{{T_DIRECT, F, "TERASOLU", "TRC-22", "*"}, 0, 55, 255},
	{{T_DIRECT, F, "VERITAS", "*", "*"}, CAM_QUIRK_HILUNS, 2, 1024},
	{{T_ANY, B, "MaxOptix", "Tahiti 1", "*"}, CAM_QUIRK_NOLUNS, 0, 0},
	{{T_DIRECT, F, "easyRAID", "*", "*"}, CAM_QUIRK_NOHILUNS, 2, 255},
	{{T_ANY, B, "*", "*", "*"}, 0, 2, 255},
};
constexpr size_t xpt_quirk_table_size = sizeof(xpt_quirk_table) / sizeof(xpt_quirk_table[0]);
// Adding or removing a table entry means changing this count too.
static_assert(xpt_quirk_table_size == 40);

constexpr int SCSI_DELAY_DEFAULT = 5000;
constexpr int SCSI_MIN_DELAY = 100;

// Zero asks for the minimum, so 0 stores 100. Values from 1 to 99 and negative ones return EINVAL
// and leave scsi_delay as it was.
int
set_scsi_delay(int delay)
{
	if (delay == 0) {
		printf("cam: using minimum scsi_delay (%dms)\n", SCSI_MIN_DELAY);
		delay = SCSI_MIN_DELAY;
	}
	if (delay < SCSI_MIN_DELAY)
		return EINVAL;
	scsi_delay = delay;
	return 0;
}

void
init_scsi_delay(void *)
{
	// Preloaded so that an unset tunable still yields 5000.
	int delay = SCSI_DELAY_DEFAULT;
	TUNABLE_INT_FETCH("kern.cam.scsi_delay", &delay);
	if (set_scsi_delay(delay) != 0) {
		printf("cam: invalid value for tunable kern.cam.scsi_delay\n");
		// A rejected tunable, such as 50, ends up as the default rather than being rounded up to
		// the minimum.
		scsi_delay = SCSI_DELAY_DEFAULT;
	}
}

int
sysctl_scsi_delay(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// The handler works on a copy, so a bad number from user space never reaches scsi_delay before
	// the range check.
	int delay = scsi_delay;
	int error = sysctl_handle_int(oidp, &delay, 0, req);
	// Without a new value the request was a plain read, and there is nothing to store.
	if (error != 0 || req->newptr == nullptr)
		return error;
	return set_scsi_delay(delay);
}

int
sysctl_cam_search_luns(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = cam_srch_hi;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	// A strict switch: 2 or -1 is refused and the old setting stays.
	if (v != 0 && v != 1)
		return EINVAL;
	cam_srch_hi = v;
	return 0;
}

} // namespace

// The initializer gives a usable delay even before init_scsi_delay runs.
int scsi_delay = SCSI_DELAY_DEFAULT;
int cam_srch_hi;

SYSINIT(scsi_delay, SI_SUB_TUNABLES, SI_ORDER_ANY, init_scsi_delay, nullptr);
SYSCTL_NODE(_kern, OID_AUTO, cam, CTLFLAG_RD, nullptr, "CAM Subsystem");
SYSCTL_PROC(_kern_cam, OID_AUTO, scsi_delay, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_scsi_delay, "I", "Delay to allow devices to settle after a SCSI bus reset (ms)");
SYSCTL_PROC(_kern_cam, OID_AUTO, cam_srch_hi, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_cam_search_luns, "I", "allow search above LUN 7 for SCSI3 and greater devices");

// Relies on the wildcard being the last entry of the table.
const xpt_quirk_entry *
xpt_default_quirk()
{
	return &xpt_quirk_table[xpt_quirk_table_size - 1];
}

int32_t
xpt_quirk_mintags(const xpt_quirk_entry *q)
{
	return int32_t(q->mintags);
}

int32_t
xpt_quirk_maxtags(const xpt_quirk_entry *q)
{
	return int32_t(q->maxtags);
}

uint8_t
xpt_quirk_flags(const xpt_quirk_entry *q)
{
	return q->quirks;
}

// The inquiry data must be filled in beforehand. A HITACHI DK32CJ disk with revision J8A8 gets its
// own entry without tags, while another revision falls through to the wildcard with 2 to 255 tags.
// The table is static, so the stored pointer never needs freeing.
void
xpt_find_quirk(cam_ed *device)
{
	const void *match = cam_quirkmatch(reinterpret_cast<const uint8_t *>(&device->inq_data),
	    xpt_quirk_table, xpt_quirk_table_size, sizeof(xpt_quirk_table[0]), scsi_inquiry_match);
	// The wildcard takes every device, so a null result means the table itself is broken.
	if (match == nullptr)
		panic("xpt_find_quirk: device didn't match wildcard entry!!");
	device->quirk = static_cast<const xpt_quirk_entry *>(match);
}

} // namespace kernel

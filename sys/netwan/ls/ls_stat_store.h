#pragma once
// Where the statistics of link-services and multilink bundles and
// devices are kept: a bundle's images with its bundle record, a device's
// module statistics block in a record of its own, made with the device
// and freed with it.

#include "netwan/ls/ls_stat_buf.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct ls_bundle;

// The images of bundle unit l's record (a redundant device's bundle gets
// the residual part too), zeroed, and where its PIC reports queue
// statistics (an lsq PIC's) its queue-statistics record: 0 or 12, with
// nothing left behind. Freed with the record (b->lb_ifl the unit).
[[nodiscard]] int ls_stat_bundle_alloc(ls_bundle *b, ifl *l);
void ls_stat_bundle_free(ls_bundle *b);

// A device's statistics record.
struct ls_stat_dev {
	const ifd *sd_ifd;
	ml_ifd_stats sd_stats;
	uint32_t sd_stamp;		// when the engines were last asked (uptime tenths)
	ml_stats_buf *sd_mfr;		// an MFR bundle device's sum of its units, M_IFSTAT
	ls_stat_dev *sd_next;
};
// The device's record, made zeroed when missing: null without memory.
ls_stat_dev *ls_stat_dev_get(const ifd *d);
// The record, or null.
ls_stat_dev *ls_stat_dev_of(const ifd *d);
// The device gone: its record freed (none: nothing).
void ls_stat_dev_free(const ifd *d);

// A device of these media made (or changed): its statistics record and
// the multilink statistics method, an MFR bundle device the sum of its
// units and the MFR method. A device left without them (no memory)
// answers no statistics of its own.
void ls_stat_ifd_attach(ifd *d);

// A bundle's figures once its PICs were asked (c the child bundle asked
// on a redundant device): summed, repaired, then replied (ops 4, 5, into
// block A: 12 without memory, -1 when they do not fit) or cleared (6).
struct if_stats_desc;
[[nodiscard]] int ls_stat_bundle_reply(ifd *d, int op, ifl *b, ifl *c, if_stats_desc *reply);

// Whether the device is a redundant lsq device.
bool ls_stat_is_rlsq(const ifd *d);

} // namespace kernel

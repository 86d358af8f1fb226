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
struct if_statblk;

// The images of bundle unit l's record (a redundant device's bundle gets
// the residual part too), zeroed: 0 or 12.
[[nodiscard]] int ls_stat_bundle_alloc(ls_bundle *b, const ifl *l);
void ls_stat_bundle_free(ls_bundle *b);

// A device's statistics record.
struct ls_stat_dev {
	const ifd *sd_ifd;
	ml_ifd_stats sd_stats;
	uint32_t sd_stamp;		// when the engines were last asked (uptime tenths)
	if_statblk *sd_resid_traffic;	// a redundant device's residual traffic, M_IFSTAT
	ls_stat_dev *sd_next;
};
// The device's record, made zeroed when missing: null without memory.
ls_stat_dev *ls_stat_dev_get(const ifd *d);
// The record, or null.
ls_stat_dev *ls_stat_dev_of(const ifd *d);
// The device gone: its record freed (none: nothing).
void ls_stat_dev_free(const ifd *d);

// A device of these media made (or changed): its statistics record and
// the multilink statistics method; MFR bundle devices keep their own.
// A device left without a record (no memory) answers no statistics.
void ls_stat_ifd_attach(ifd *d);

// Whether the device is a redundant lsq device.
bool ls_stat_is_rlsq(const ifd *d);

} // namespace kernel

// Unit channels of queued E3 ports (port type 42): as below a root
// controller, but the scheduler groups come from the global channel map of
// the port's PIC, and the channels a group takes are counted nowhere.

#include "net/pic.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_chan_unit.h"
#include "netpfe/if/pic_pfe_qpic.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const ifc_unit_texts e3_texts = {"if_pfe_non_ctlr_chan_op",
    "if_pfe_ifc_chan_op: %s: exceeded the number of schdulable dlci/vlan %d\n",
    "%s: Bad global channel group number - IFD %s, grp_num %d, bindex %d\n",
    "%s: Global channel group number is in use - IFD %s, grp_num %d, bindex %d\n",
    "%s: Different group channel group number - ifd %s,old group %d, current group %d, bindex %d\n",
    true};

} // namespace

int
if_pfe_non_ctlr_chan_op(ifd *d, int op, uint32_t *unit)
{
	const pic *p = static_cast<const pic *>(d->ifd_pic);
	uint8_t *map = pic_pfe_glob_chan_map(p);
	if (map == nullptr) {
		kern_log(LOG_ERR, "%s: Could not get the global channel map - IFD %s, op %d\n",
		    e3_texts.fn, d->ifd_name, op);
		return ENOENT;
	}
	int ngroups = pic_pfe_max_channel_groups(p);
	int nchannels = pic_pfe_max_channels(p);
	if (ngroups < 0 || nchannels < 0) {
		kern_log(LOG_ERR, "%s: IFD %s: Could not find the maximum number channels\n",
		    e3_texts.fn, d->ifd_name);
		return EINVAL;
	}
	ifc *r = if_pfe_ifc_of(d);
	if (r == nullptr || r->ifc_unit_bitstr == nullptr) {
		kern_log(LOG_ERR, "if_pfe_ifc_chan_op: %s: ifc not defined %d\n", d->ifd_name, op);
		return EINVAL;
	}
	const uint32_t n = if_pfe_max_chan(d) + 1;
	// Groups past the map's bits cannot be held by it.
	uint32_t groups = uint32_t(ngroups);
	if (groups > uint32_t(nchannels) / 16)
		groups = uint32_t(nchannels) / 16;
	const ifc_group_table t = {map, groups, uint32_t(nchannels), nullptr};
	return ifc_unit_op(d, r, t, n, op, unit, e3_texts);
}

int
if_pfe_unit_chan_op(ifd *d, int op, uint32_t *unit)
{
	if (d->ifd_type == IFD_PORT_QE3)
		return if_pfe_non_ctlr_chan_op(d, op, unit);
	return if_pfe_ctlr_chan_op(d, op, unit);
}

} // namespace kernel

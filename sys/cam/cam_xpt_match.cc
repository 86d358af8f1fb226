// Device-table matching: the registry's buses, devices and peripherals
// that the caller's patterns select, into the caller's buffer. A full
// buffer saves the count returned so far with the registry's generations;
// the next call resumes after them, or reports that the list changed.

#include "cam/cam_dev_match.h"
#include "cam/cam_xpt_internal.h"
#include "sys/buf.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Walks the registry in a fixed order, bus first, then each device under it, then that device's
// peripherals, and copies what the patterns select into the caller's buffer. xpt_dev_match checks
// the buffers and the saved position, sets up a match_walk and hands it to walk, which asks the
// three match functions about each record and takes its output space from slot. All progress lives
// in the match_walk, so a resumed call repeats the walk from the start and passes over the results
// that earlier calls delivered.
struct match_walk {
	ccb_dev_match_body *cdm;
	uint32_t skip;		// results the earlier calls returned
	uint32_t seen;		// results matched in this walk
	uint32_t room;
	bool full;
};

// Patterns are alternatives, while the flag bits inside one pattern must all hold. No patterns at
// all selects every bus, and so does a bus pattern with no flags set. A list holding only device
// or peripheral patterns selects no bus, because the loop then ends without a candidate. The
// device and peripheral tests follow the same scheme.
bool
bus_matches(const ccb_dev_match_body *cdm, const cam_eb *bus)
{
	if (cdm->num_patterns == 0)
		return true;
	for (uint32_t i = 0; i < cdm->num_patterns; i++) {
		const dev_match_pattern &p = cdm->patterns[i];
		if (p.type != DEV_MATCH_BUS)
			continue;
		const bus_match_pattern &b = p.pattern.bus_pattern;
		if ((b.flags & 0x1) && b.path_id != bus->path_id)
			continue;
		if ((b.flags & 0x2) && strncmp(b.dev_name, bus->sim->sim_name, DEV_IDLEN) != 0)
			continue;
		if ((b.flags & 0x4) && b.unit_number != bus->sim->unit_number)
			continue;
		if ((b.flags & 0x8) && b.bus_id != bus->sim->bus_id)
			continue;
		return true;
	}
	return false;
}

bool
device_matches(const ccb_dev_match_body *cdm, const cam_ed *dev)
{
	if (cdm->num_patterns == 0)
		return true;
	for (uint32_t i = 0; i < cdm->num_patterns; i++) {
		const dev_match_pattern &p = cdm->patterns[i];
		if (p.type != DEV_MATCH_DEVICE)
			continue;
		const device_match_pattern &d = p.pattern.device_pattern;
		if ((d.flags & 0x1) && d.path_id != dev->target->bus->path_id)
			continue;
		if ((d.flags & 0x2) && d.target_id != dev->target->target_id)
			continue;
		if ((d.flags & 0x4) && d.target_lun != dev->lun_id)
			continue;
		// The inquiry comparison returns zero for a match, as strncmp does, so a non-zero result
		// rejects the pattern.
		if ((d.flags & 0x8) && scsi_static_inquiry_match(&dev->inq_data, &d.inq_pat) != 0)
			continue;
		return true;
	}
	return false;
}

bool
periph_matches(const ccb_dev_match_body *cdm, const cam_periph *periph)
{
	if (cdm->num_patterns == 0)
		return true;
	const xpt_path *path = periph->path;
	for (uint32_t i = 0; i < cdm->num_patterns; i++) {
		const dev_match_pattern &p = cdm->patterns[i];
		if (p.type != DEV_MATCH_PERIPH)
			continue;
		const periph_match_pattern &m = p.pattern.periph_pattern;
		if ((m.flags & 0x01) && m.path_id != path->bus->path_id)
			continue;
		if ((m.flags & 0x02) && m.target_id != path->target->target_id)
			continue;
		if ((m.flags & 0x04) && m.target_lun != path->device->lun_id)
			continue;
		if ((m.flags & 0x08) && strncmp(m.periph_name, periph->periph_name, DEV_IDLEN) != 0)
			continue;
		if ((m.flags & 0x10) && m.unit_number != periph->unit_number)
			continue;
		return true;
	}
	return false;
}

// A slot for the next result, or none when the buffer is full.
dev_match_result *
slot(match_walk *w)
{
	// Only the bus loop in walk tests full. The loops over targets, devices and peripherals run on
	// to their end, and this check turns their remaining matches into no-ops.
	if (w->full)
		return nullptr;
	if (w->seen++ < w->skip)
		return nullptr;
	// The buffer counts as full only when one more match turns up without room for it. With room
	// for 4 and exactly 4 matches the walk ends with full still false, and the caller gets
	// CAM_DEV_MATCH_LAST rather than a pointless extra round.
	if (w->cdm->num_matches >= w->room) {
		w->full = true;
		return nullptr;
	}
	dev_match_result *r = &w->cdm->matches[w->cdm->num_matches++];
	memset(r, 0, sizeof(*r));
	return r;
}

void
walk(match_walk *w)
{
	for (cam_eb *bus = xpt_busses.first(); bus != nullptr && !w->full;
	     bus = xpt_busses_list::next(bus)) {
		if (bus->path_id == CAM_XPT_PATH_ID)
			continue;
		if (bus_matches(w->cdm, bus)) {
			if (dev_match_result *r = slot(w)) {
				r->type = DEV_MATCH_BUS;
				bus_match_result &b = r->result.bus_result;
				b.path_id = bus->path_id;
				strlcpy(b.dev_name, bus->sim->sim_name, sizeof(b.dev_name));
				b.unit_number = bus->sim->unit_number;
				b.bus_id = bus->sim->bus_id;
			}
		}
		for (cam_et *t = bus->et_entries.first(); t != nullptr; t = bus->et_entries.next(t))
			for (cam_ed *d = t->ed_entries.first(); d != nullptr; d = t->ed_entries.next(d)) {
				// Wildcard targets and devices exist only because some path was compiled with
				// wildcard ids. They stand for no hardware, so they and the peripherals attached
				// to them are left out.
				if (t->target_id == CAM_TARGET_WILDCARD || d->lun_id == CAM_LUN_WILDCARD)
					continue;
				if (device_matches(w->cdm, d)) {
					if (dev_match_result *r = slot(w)) {
						r->type = DEV_MATCH_DEVICE;
						device_match_result &m = r->result.device_result;
						m.path_id = bus->path_id;
						m.target_id = t->target_id;
						m.target_lun = d->lun_id;
						m.inq_data = d->inq_data;
						m.flags = (d->flags & CAM_DEV_UNCONFIGURED) ? 0x1 : 0;
					}
				}
				for (cam_periph *p = d->periphs; p != nullptr; p = p->dev_next) {
					if (!periph_matches(w->cdm, p))
						continue;
					if (dev_match_result *r = slot(w)) {
						r->type = DEV_MATCH_PERIPH;
						periph_match_result &m = r->result.periph_result;
						strlcpy(m.periph_name, p->periph_name, sizeof(m.periph_name));
						m.unit_number = p->unit_number;
						m.path_id = bus->path_id;
						m.target_id = t->target_id;
						m.target_lun = d->lun_id;
					}
				}
			}
	}
}

} // namespace

void
xpt_dev_match(ccb *c)
{
	ccb_dev_match_body *cdm = dev_match_body(c);
	c->ccb_h.status = CAM_REQ_CMP;
	cdm->num_matches = 0;
	// The product is taken in 64 bits, since num_patterns comes from the caller and a 32-bit
	// product could wrap to a small value and let the pattern loops read past the buffer.
	if (cdm->match_buf_len < sizeof(dev_match_result) ||
	    uint64_t(cdm->num_patterns) * sizeof(dev_match_pattern) > cdm->pattern_buf_len) {
		cdm->status = CAM_DEV_MATCH_SIZE_ERROR;
		return;
	}
	uint32_t skip = 0;
	if (cdm->pos.position_type != 0) {
		// The saved position is a plain count of results, which means something only while the
		// walk yields the same sequence, so a change in either generation ends the resumed
		// listing.
		if (cdm->pos.generations[0] != bus_generation ||
		    cdm->pos.generations[3] != xsoftc.generation) {
			cdm->status = CAM_DEV_MATCH_LIST_CHANGED;
			return;
		}
		skip = cdm->pos.generations[1];
	}
	match_walk w{cdm, skip, 0, uint32_t(cdm->match_buf_len / sizeof(dev_match_result)), false};
	walk(&w);
	if (w.full) {
		cdm->status = CAM_DEV_MATCH_MORE;
		cdm->pos.position_type = 0x100;
		cdm->pos.generations[0] = bus_generation;
		// The count is cumulative. With 10 matches and room for 4, the first call saves 4, the
		// second skips 4 and saves 8, and the third skips 8, returns 2 and clears the position.
		cdm->pos.generations[1] = skip + cdm->num_matches;
		cdm->pos.generations[3] = xsoftc.generation;
	} else {
		cdm->status = CAM_DEV_MATCH_LAST;
		cdm->pos = ccb_dev_position{};
	}
}

int
cam_dev_match_lengths(ccb *c, uint8_t ***ptrs, uint32_t *lengths, int *dirs, int *n)
{
	ccb_dev_match_body *cdm = dev_match_body(c);
	*n = 0;
	if (cdm->match_buf_len == 0)
		return 1;
	if (cdm->pattern_buf_len > 0) {
		// The addresses of the pointer fields are handed out, not the buffers, so the caller can
		// replace the pointers in place. The three arrays share the index *n, which therefore
		// advances only with the last store of each entry.
		ptrs[*n] = reinterpret_cast<uint8_t **>(&cdm->patterns);
		lengths[*n] = cdm->pattern_buf_len;
		dirs[(*n)++] = BIO_WRITE;
	}
	ptrs[*n] = reinterpret_cast<uint8_t **>(&cdm->matches);
	lengths[*n] = cdm->match_buf_len;
	dirs[(*n)++] = BIO_READ;
	return 0;
}

} // namespace kernel

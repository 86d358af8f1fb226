// Fuzz target for the CCBs user programs hand the transport's control
// device "xpt0" and the peripherals' pass-through look-up, as the record
// arrives: a bus with a disk (a stand-in SIM scanned once), then per input
// the 608-byte CCB from the input with a function code the input picks
// (the device-table match, path inquiry, engine inquiry, debug, or any
// other), a pattern buffer and a match buffer of the input's lengths (the
// patterns from the input), sent as CAMIOCOMMAND or CAMGETPASSTHRU to
// "xpt0", or as CAMGETPASSTHRU to the disk's peripheral. What comes back
// holds none of the kernel's words: the header's links, places, path,
// callback and private words are the caller's own; a match fills no more
// results than its buffer holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../host/cam/stand_in_sim.h"
#include "cam/cam_dev_match.h"
#include "cam/cam_periph.h"
#include "fuzz_once.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "vm/vm_pager.h"

using namespace camtest;

namespace {

cdev *xpt_node;
stand_in_sim *sim;	// the bus, for the process's life
cam_periph *da;
// The pager buffers the match's buffers are mapped through.
buf pbufs[4];

void
build()
{
	da_host_boot();
	swbuf = pbufs;
	nswbuf = int(std::size(pbufs));
	pbuf_pool_init(0xd0000000);
	scsi_delay = 100;
	xpt_node = xpt_make_control_device();
	sim = stand_in_attach(0);
	if (!stand_in_scan(sim))
		abort();
	settle_after_scan(0);
	for (int i = 0; i < nperiph_drivers; i++)
		if (std::strcmp(periph_drivers[i]->driver_name, "da") == 0)
			da = periph_drivers[i]->units_first;
	if (da == nullptr)
		abort();
}

// The header words a program may not learn.
struct kernel_words {
	size_t off, len;
};
const kernel_words header_words[] = {
	{offsetof(ccb_hdr, pinfo), sizeof(cam_pinfo)},
	{offsetof(ccb_hdr, xpt_links), sizeof(ccb_hdr::xpt_links)},
	{offsetof(ccb_hdr, sim_links), sizeof(ccb_hdr::sim_links)},
	{offsetof(ccb_hdr, periph_links), sizeof(ccb_hdr::periph_links)},
	{offsetof(ccb_hdr, cbfcnp), sizeof(ccb_hdr::cbfcnp)},
	{offsetof(ccb_hdr, path), sizeof(ccb_hdr::path)},
	{offsetof(ccb_hdr, periph_priv), sizeof(ccb_hdr::periph_priv)},
	{offsetof(ccb_hdr, sim_priv), sizeof(ccb_hdr::sim_priv)},
	{offsetof(ccb_hdr, timeout_ch), sizeof(ccb_hdr::timeout_ch)},
};

constexpr uint32_t codes[] = {XPT_DEV_MATCH, XPT_PATH_INQ, XPT_ENG_INQ, XPT_DEBUG,
	XPT_GDEVLIST};

} // namespace

FUZZ_TARGET(build, 3 + sizeof(ccb), SIZE_MAX)
{
	uint8_t how = data[0], code = data[1];
	uint8_t bufs = data[2];
	data += 3;
	size -= 3;
	ccb c;
	memcpy(&c, data, sizeof(c));
	data += sizeof(c);
	size -= sizeof(c);
	if (code < 0xf0)
		c.ccb_h.func_code = codes[code % std::size(codes)];
	// The match's buffers are the program's: lengths within them.
	std::vector<uint8_t> patterns(size), matches(4096, 0xee);
	if (size > 0)
		memcpy(patterns.data(), data, size);
	ccb_dev_match_body *cdm = dev_match_body(&c);
	if (c.ccb_h.func_code == XPT_DEV_MATCH) {
		cdm->patterns = reinterpret_cast<dev_match_pattern *>(patterns.data());
		cdm->pattern_buf_len = (bufs & 0x0f) == 0 ? 0 : uint32_t(size % (size + 1));
		if (cdm->pattern_buf_len > size)
			cdm->pattern_buf_len = uint32_t(size);
		cdm->matches = reinterpret_cast<dev_match_result *>(matches.data());
		cdm->match_buf_len = (uint32_t(bufs >> 4) * sizeof(dev_match_result)) %
		    uint32_t(matches.size() + 1);
	}
	const ccb before = c;
	mtx_lock(&Giant);
	int error;
	switch (how % 3) {
	case 0:
		error = xpt_node->si_devsw->d_ioctl(xpt_node, CAMIOCOMMAND,
		    reinterpret_cast<caddr_t>(&c), 0, &thread0);
		break;
	case 1:
		error = xpt_node->si_devsw->d_ioctl(xpt_node, CAMGETPASSTHRU,
		    reinterpret_cast<caddr_t>(&c), 0, &thread0);
		break;
	default:
		error = cam_periph_ioctl(da, CAMGETPASSTHRU, &c, nullptr);
		break;
	}
	mtx_unlock(&Giant);
	(void)error;
	for (const kernel_words &w : header_words)
		if (memcmp(c.bytes + w.off, before.bytes + w.off, w.len) != 0)
			abort();
	if (before.ccb_h.func_code == XPT_DEV_MATCH && how % 3 == 0 && error == 0) {
		if (uint64_t(cdm->num_matches) * sizeof(dev_match_result) > cdm->match_buf_len)
			abort();
		for (size_t i = cdm->match_buf_len; i < matches.size(); i++)
			if (matches[i] != 0xee)
				abort();
	}
	host_console_clear();
}

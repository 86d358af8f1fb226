#pragma once
// A link-services PIC for host tests: its device on an FPC and PIC slot
// with a port type and PIC identifier, bundle units made on demand, and
// the PIC slot's bundle-id block and path map released when the world
// comes and goes, so no test sees another's ids or path weights.

#include <cstring>
#include <map>
#include <memory>

#include "machine/host_mbuf.h"
#include "net/if_var.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_pathmap.h"

namespace lstest {

using namespace kernel;

struct ls_pic {
	ifd dev{};
	std::map<uint32_t, std::unique_ptr<ifl>> units;

	ls_pic(const char *name, uint8_t fpc, uint8_t pic, uint16_t porttype, uint16_t pictype)
	{
		std::strncpy(dev.ifd_name, name, sizeof dev.ifd_name - 1);
		dev.ifd_fpc = fpc;
		dev.ifd_picslot = pic;
		dev.ifd_type = porttype;
		dev.ifd_pictype = pictype;
		ls_bundle_hooks_attach();
		if (ls_bdl_cb_attach() == 0)
			release();
	}
	~ls_pic()
	{
		for (auto &u : units)
			ls_bundle_detach(u.second.get(), false);
		release();
	}
	ls_pic(const ls_pic &) = delete;
	ls_pic &operator=(const ls_pic &) = delete;

	void release()
	{
		if (bdl_cb *cb = if_pfe_ls_get_bdl_cb_list(dev.ifd_fpc, dev.ifd_picslot))
			ls_bdl_cb_release(cb);
		if (bdl_pathmap **pm = if_pfe_lsq_get_bdl_pathmap_list(dev.ifd_fpc, dev.ifd_picslot);
		    pm != nullptr && *pm != nullptr) {
			free(*pm, M_DEVBUF);
			*pm = nullptr;
		}
	}
	bdl_cb *cb() { return if_pfe_ls_get_bdl_cb_list(dev.ifd_fpc, dev.ifd_picslot); }
	ifl *unit(uint32_t u)
	{
		auto &p = units[u];
		if (!p) {
			p = std::make_unique<ifl>();
			p->ifl_unit = u;
			static uint32_t next_index = 1000;
			p->ifl_index = next_index++;
			p->ifl_ifd = &dev;
		}
		return p.get();
	}
	// Unit u as a bundle of the encapsulation (28 MLPPP, 29 MLFR, 48
	// MFR), its record made; null when that fails.
	ifl *bundle(uint32_t u, uint8_t encaps = 28)
	{
		ifl *l = unit(u);
		l->ifl_encaps = encaps;
		return ls_bundle_attach(l) == 0 ? l : nullptr;
	}
	// Allocates an id for unit u: the result, the id in *bid.
	int take(uint32_t u, uint16_t *bid)
	{
		return if_pfe_ls_bid_bitstring_op(&dev, unit(u), 1, bid, false);
	}
};

} // namespace lstest

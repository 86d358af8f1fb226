#pragma once
// A PIC for the extended link-services module's host tests: its PIC
// record in a slot pair, the module switched on, devices added through
// the link-services creator and bundle units on them; on leaving, units,
// devices and the PIC record go and the switch is off again, so no test
// sees another's blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wan_dev_rq.h"

#include "net/if_var.h"
#include "net/pic.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_module.h"
#include "netwan/ls/lsx_bid.h"
#include "netwan/ls/lsx_ifd.h"
#include "sys/patricia.h"

namespace lsxtest {

using namespace kernel;

struct lsx_pic {
	uint8_t fpc, slot;
	pic *rec = nullptr;
	std::vector<ifd *> devs;

	lsx_pic(uint8_t f, uint8_t s, bool with_record = true) : fpc(f), slot(s)
	{
		pic_table_init(nullptr);
		if_wan_attach(nullptr);
		if (with_record)
			rec = pic_alloc(f, s, sizeof(pic));
		lsx_kernel_module_enabled = 1;
	}
	~lsx_pic()
	{
		lsx_kernel_module_enabled = 1;
		// MFR bundle devices first: the PIC's device frees the block.
		for (auto it = devs.rbegin(); it != devs.rend(); ++it) {
			ifd *d = *it;
			while (patnode *n = patricia_find_next(&d->ifd_units, nullptr)) {
				ifl *l = reinterpret_cast<ifl *>(n);
				l->ifl_families = nullptr;
				EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
			}
			EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0) << d->ifd_name;
		}
		if (rec != nullptr)
			EXPECT_EQ(pic_dealloc(rec), 0);
		lsx_kernel_module_enabled = 0;
	}
	lsx_pic(const lsx_pic &) = delete;
	lsx_pic &operator=(const lsx_pic &) = delete;

	// The device added through the link-services creator: the error, the
	// device in *out (kept for the clean-up).
	int add(const char *name, uint16_t porttype, ifd **out, uint16_t pictype = 566,
	    bool media = true)
	{
		wantest::dev_rq rq(name, porttype);
		rq.rec()->pm_pictype = pictype;
		if (!media)
			rq.drop_media();
		*out = nullptr;
		const int e = if_pfe_ls_ifd_add(nullptr, 1, int(std::strlen(name)), name, &rq.msg, out);
		if (e == 0)
			devs.push_back(*out);
		return e;
	}
	// The device dropped from the clean-up (the test deleted it).
	void forget(ifd *d) { std::erase(devs, d); }
	lsx_bdl_cb *cb() { return if_pfe_lsx_get_bdl_cb_from_pic(fpc, slot); }
};

// A bundle unit added on d: the error, the unit in *out.
inline int
add_unit(ifd *d, uint32_t unit, ifl **out)
{
	return wantest::unit_rq(unit, 28).add(d, out);
}

} // namespace lsxtest

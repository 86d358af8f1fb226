// The executor's dialer hook: a term marked for the routing engine's
// accounting tells the dialer of the unit the filter runs for, on output
// too, where no receiving interface is given; other terms tell nothing.

#include "dfw_fixture.h"
#include "net/if_var.h"

using namespace kernel;
using namespace dfwt;

namespace {

std::vector<ifl *> told;

void
dialer_hook(ifl *l)
{
	told.push_back(l);
}

TEST(DfwDialer, TheMarkedTermTellsTheFiltersUnitOnInputAndOutput)
{
	image im;
	im.terms = {term{DFW_ACCEPT, 0, DFW_TF_RE_ACCOUNT, 0, 0, 0, 0, 1},
	    term{DFW_ACCEPT, 0, DFW_TF_COUNT, 0, 0, 0, 0, 2}};
	im.counters = {"c"};
	// key byte 0: 1 -> term 0 (interesting), else term 1.
	im.text = {t1(0, 0, 0, 1, 1), term_end(0), term_end(1)};
	held h(im);
	ASSERT_EQ(h.sanitize(KEY35), 0);
	ifd dev{};
	ifl unit{};
	unit.ifl_ifd = &dev;
	std::vector<uint8_t> log(35, 0);
	const struct {
		const char *what;
		uint8_t key0;
		int noif;
		ifl *intf;
		std::vector<ifl *> want;
	} cases[] = {
		{"input", 1, 0, &unit, {&unit}},
		{"output", 1, 1, &unit, {&unit}},
		{"no unit at all", 1, 1, nullptr, {nullptr}},
		{"an unmarked term", 2, 1, &unit, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		told.clear();
		std::vector<uint8_t> key(KEY35, 0);
		key[0] = c.key0;
		uint8_t cls = 0;
		dfw_ri_out ri{0, nullptr};
		int sample = 0;
		EXPECT_EQ(dfw_match(7, h.bytes.data(), uint32_t(key.size()), key.data(),
		    uint32_t(log.size()), log.data(), nullptr, nullptr, dialer_hook, &cls, c.intf, &ri,
		    c.noif, &sample), DFW_ACCEPT);
		EXPECT_EQ(told, c.want);
	}
}

} // namespace

// A mass-storage device attached on the stand-in tree: the highest unit
// it names in its Get Max LUN answer is believed only within what the
// Bulk-Only transport numbers (15); a larger answer, or none, is unit 0.

#include <gtest/gtest.h>

#include "umass_tree.h"

using namespace kernel;

namespace {

TEST(UmassAttach, GetMaxLunIsBelievedUpToFifteen)
{
	struct Case {
		const char *what;
		bool stall;
		uint8_t answer;
		int maxlun;
	};
	const Case cases[] = {
		{"one unit", false, 0, 0},
		{"four units", false, 3, 3},
		{"sixteen units", false, 15, 15},
		{"seventeen", false, 16, 0},
		{"all ones", false, 255, 0},
		{"not supported", true, 0, 0},
	};
	standin::umass_tree_top();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		standin::standin_tree t;
		standin::scripted_device dev;
		standin::umass_script s;
		s.stall_max_lun = c.stall;
		s.max_lun = c.answer;
		standin::script_umass(&dev, &s);
		ASSERT_TRUE(standin::plug_port(&t.sb, &t.root, 1, &dev));
		ASSERT_TRUE(t.start());
		t.explore();
		umass_softc *sc = standin::umass_on_port(&t, 1);
		ASSERT_NE(sc, nullptr) << host_console_text();
		EXPECT_EQ(s.max_lun_asked, 1u);
		EXPECT_EQ(sc->maxlun, c.maxlun);
		EXPECT_TRUE(t.stop());
	}
}

} // namespace

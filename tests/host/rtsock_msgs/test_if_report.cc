// Reports of the interface families: the registries keep at most eight
// reporters in order, and the model's changes reach the registered ones,
// the local device's families through their own registry.

#include "msgs_fixture.h"
#include "net/if_var.h"
#include "netrtsock/rtsock_if_report.h"

namespace msgtest {
namespace {

std::vector<std::string> heard;

void
ifl_heard(void *arg, int op, ifl *l, uint32_t flags)
{
	heard.push_back(std::string(static_cast<const char *>(arg)) + " ifl " + std::to_string(op) +
	    " unit " + std::to_string(l->ifl_unit) + " flags " + std::to_string(flags));
}

void
iff_heard(void *arg, int op, iff *f)
{
	heard.push_back(std::string(static_cast<const char *>(arg)) + " iff " + std::to_string(op) +
	    " af " + std::to_string(f->iff_af));
}

TEST(InterfaceReports, RegistriesAndModelChanges)
{
	rts_if_reports_install();
	heard.clear();
	static char a[] = "a", b[] = "b";
	// Eight fit; the ninth is refused and changes nothing.
	for (int i = 0; i < 8; i++)
		ASSERT_EQ(rts_iflregister(0, reinterpret_cast<void *>(ifl_heard), i < 2 ? a : b), 1) << i;
	EXPECT_EQ(rts_iflregister(0, reinterpret_cast<void *>(ifl_heard), a), 0);
	// Removing a pair held twice removes its first slot only; one of each
	// of the others goes as well, leaving "a" then two "b".
	EXPECT_EQ(rts_iflregister(1, reinterpret_cast<void *>(ifl_heard), a), 1);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(rts_iflregister(1, reinterpret_cast<void *>(ifl_heard), b), 1);
	static char none[] = "none";
	EXPECT_EQ(rts_iflregister(1, reinterpret_cast<void *>(ifl_heard), none), 0);
	ASSERT_EQ(rts_ifflocalregister(0, reinterpret_cast<void *>(iff_heard), a), 1);

	static ifd dev;
	strcpy(dev.ifd_name, "so-3/1/0");
	ASSERT_EQ(ifd_attach(&dev), 0);
	static ifl unit;
	unit.ifl_unit = 4;
	ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
	ifl_detach(&unit);
	ifd_detach(&dev);
	// A family of the local device goes to the local registry.
	iff fam{};
	fam.iff_af = 28;
	fam.iff_ifl = iflocal_find(1);
	if_reports->iff(1, &fam);
	EXPECT_EQ(heard, (std::vector<std::string>{
	    "a ifl 1 unit 4 flags 123", "b ifl 1 unit 4 flags 123", "b ifl 1 unit 4 flags 123",
	    "a ifl 3 unit 4 flags 123", "b ifl 3 unit 4 flags 123", "b ifl 3 unit 4 flags 123",
	    "a iff 1 af 28"}));
	EXPECT_EQ(rts_iflregister(1, reinterpret_cast<void *>(ifl_heard), a), 1);
	EXPECT_EQ(rts_iflregister(1, reinterpret_cast<void *>(ifl_heard), b), 1);
	EXPECT_EQ(rts_iflregister(1, reinterpret_cast<void *>(ifl_heard), b), 1);
	EXPECT_EQ(rts_iflregister(1, reinterpret_cast<void *>(ifl_heard), b), 0);
	EXPECT_EQ(rts_ifflocalregister(1, reinterpret_cast<void *>(iff_heard), a), 1);
}

} // namespace
} // namespace msgtest

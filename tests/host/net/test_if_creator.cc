// Device creators by name prefix and the device add through them,
// promiscuous-mode counting, and the interface sysctls.

#include "net_fixture.h"
#include "sys/errno.h"

namespace kernel {
// Declared here because the last case calls the handler directly, choosing the component count
// itself.
int sysctl_ifdata(sysctl_oid *, void *, int, sysctl_req *);
}

namespace nettest {
namespace {

ifd made;
// A nonzero value makes fake_create fail with that error before it touches the device.
int create_result;
std::string created_name;

// Stores the name before anything can fail, so created_name is set on an error too. Only operation
// 1 builds a device, and *out is written only after the attach succeeded.
int
fake_create(ifd *, int op, int namelen, const char *name, const void *, ifd **out)
{
	created_name.assign(name, size_t(namelen));
	if (create_result != 0 || op != 1)
		return create_result;
	// The zeroed record supplies the end of the name, as the copy below takes exactly namelen
	// bytes.
	made = {};
	memcpy(made.ifd_name, name, size_t(namelen));
	if (int error = ifd_attach(&made))
		return error;
	*out = &made;
	return 0;
}

// Returns the record by value. Registration keeps the address, so the caller's variable has to
// stay in place until it is unregistered.
ifd_creator
creator(const char *prefix)
{
	ifd_creator c = {};
	strcpy(c.ifc_name, prefix);
	c.ifc_create = fake_create;
	return c;
}

TEST(IfCreators, LongestPrefixAndRequests)
{
	// Two prefixes overlap on purpose: tge-x1 matches both tge- and tge-x and must find the longer
	// one, while tge is shorter than either and finds nothing.
	ifd_creator ge = creator("tge-"), gex = creator("tge-x"), lo = creator("tlo");
	for (auto *c : {&ge, &gex, &lo})
		ASSERT_EQ(ifd_add_register(c), 0);
	struct {
		const char *name;
		ifd_creator *want;
	} finds[] = {
	    {"tge-0/0/0", &ge}, {"tge-x1", &gex}, {"tlo0", &lo}, {"tge", nullptr}, {"xe-1", nullptr},
	};
	for (auto &f : finds)
		EXPECT_EQ(ifd_add_find(int(strlen(f.name)), f.name), f.want) << f.name;
	ifd_creator *c = nullptr;
	EXPECT_EQ(ifd_add_request(4, 6, "tlo123", &c), 0);
	EXPECT_EQ(c, &lo);
	EXPECT_EQ(ifd_add_request(4, 0, "", &c), EINVAL);
	EXPECT_EQ(ifd_add_request(4, 4, "zz99", &c), ENOENT);
	// Operation 4 looks up the creator for a name. Operation 5 takes a prefix and steps to the
	// record following it.
	EXPECT_EQ(ifd_add_request(5, 4, "tge-", &c), 0);
	EXPECT_EQ(c, &gex) << "the creator after tge-";
	EXPECT_EQ(ifd_add_request(1, 4, "tge-", &c), EOPNOTSUPP);

	// A device add builds the device through its creator.
	create_result = 0;
	ifd *d = nullptr;
	EXPECT_EQ(ifd_request(nullptr, 1, 0, 8, "tlo7.dev", nullptr, &d), 0);
	EXPECT_EQ(d, &made);
	EXPECT_EQ(created_name, "tlo7.dev");
	EXPECT_EQ(ifd_find("tlo7.dev", 8), &made);
	// The name is still attached from the add above, so a second add is refused.
	EXPECT_EQ(ifd_request(nullptr, 1, 0, 8, "tlo7.dev", nullptr, &d), EEXIST);
	ifd_detach(&made);
	create_result = ENOSPC;
	EXPECT_EQ(ifd_request(nullptr, 1, 0, 4, "tlo8", nullptr, &d),
	    ENOSPC) << "the creator's error";
	EXPECT_EQ(ifd_find("tlo8", 4), nullptr);
	create_result = 0;
	// The three records are local variables, so none may remain registered when the function
	// returns.
	for (auto *x : {&ge, &gex, &lo})
		ifd_add_unregister(x);
	EXPECT_EQ(ifd_add_find(4, "tlo0"), nullptr);
}

int configs;
int count_config(ifd *, int, const void *) { configs++; return 0; }

TEST(IfCreators, BadAndDuplicateRecordsAreRefused)
{
	ifd_creator ok = creator("tq-"), dup = creator("tq-"), empty = creator(""),
	    nofn = creator("tr-"), unterminated = creator("ts-");
	// Each bad record has a single defect, so its EINVAL can come from nothing else. The memset
	// below leaves no zero byte in the name.
	nofn.ifc_create = nullptr;
	memset(unterminated.ifc_name, 'x', sizeof(unterminated.ifc_name));
	// The rows run in order: the record named first has to be registered before the duplicate can
	// collide with it.
	struct {
		const char *what;
		ifd_creator *c;
		int want;
	} rows[] = {
	    {"null", nullptr, EINVAL}, {"empty prefix", &empty, EINVAL},
	    {"no create function", &nofn, EINVAL}, {"prefix not terminated", &unterminated, EINVAL},
	    {"first", &ok, 0}, {"duplicate prefix", &dup, EEXIST},
	};
	for (auto &r : rows)
		EXPECT_EQ(ifd_add_register(r.c), r.want) << r.what;
	EXPECT_EQ(ifd_add_find(5, "tq-01"), &ok) << "the first record stays";
	ifd_add_unregister(&ok);
	// Finding nothing here also shows that the refused duplicate was never added.
	EXPECT_EQ(ifd_add_find(5, "tq-01"), nullptr);
}

TEST(IfPromisc, CountsUsers)
{
	ifd dev = {};
	strcpy(dev.ifd_name, "tpr0");
	dev.ifd_m.ifdconfig = count_config;
	ASSERT_EQ(ifd_attach(&dev), 0);
	configs = 0;
	// Two users are counted, but the device is reconfigured only on the steps from 0 to 1 and from
	// 1 to 0, so configs ends at 2 after four calls.
	EXPECT_EQ(ifpromisc(&dev, 1), 0);
	EXPECT_EQ(ifpromisc(&dev, 1), 0);
	EXPECT_EQ(configs, 1) << "only the first user reconfigures";
	EXPECT_EQ(ifpromisc(&dev, 0), 0);
	EXPECT_TRUE(dev.ifd_ifflags & IFF_PROMISC);
	EXPECT_EQ(ifpromisc(&dev, 0), 0);
	EXPECT_EQ(configs, 2) << "and the last one switching off";
	EXPECT_FALSE(dev.ifd_ifflags & IFF_PROMISC);
	// The assignment replaces the whole flag word. The refused request must leave the user count
	// at 0.
	dev.ifd_ifflags = 0x1;
	EXPECT_EQ(ifpromisc(&dev, 1), ENETDOWN);
	EXPECT_EQ(dev.ifd_promisc, 0);
	dev.ifd_ifflags = IFF_PROMISC;	// promiscuous by configuration
	EXPECT_EQ(ifpromisc(&dev, 1), 0);
	EXPECT_EQ(dev.ifd_promisc, 0);
	EXPECT_EQ(configs, 2);
	ifd_detach(&dev);
}

int sysconf_calls;
// Adds up the masks instead of counting calls: one call with mask 4 gives 4.
void count_sysconf(uint32_t mask) { sysconf_calls += int(mask); }

TEST(IfSysctls, TransitAndIfdata)
{
	rts_sysconf_ifstate_change_hook = count_sysconf;
	// A nonzero value is stored as 1, so writing 5 reads back as 1 and is no change from the
	// current setting.
	int v = 5;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.transit_re", nullptr, nullptr, &v, sizeof(v),
	    nullptr, 0), 0);
	int got = 0;
	size_t len = sizeof(got);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.transit_re", &got, &len, nullptr, 0, nullptr, 0),
	    0);
	EXPECT_EQ(got, 1);
	EXPECT_EQ(sysconf_calls, 0) << "1 stays 1: no change";
	v = 0;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.transit_re", nullptr, nullptr, &v, sizeof(v),
	    nullptr, 0), 0);
	EXPECT_EQ(rt_pfe_transit_host, 0);
	EXPECT_EQ(sysconf_calls, 4) << "the change, with bit 4";
	// Puts the global setting back to 1 for later cases. The hook is still installed at this point
	// and is removed right after.
	v = 1;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.transit_re", nullptr, nullptr, &v, sizeof(v),
	    nullptr, 0), 0);
	rts_sysconf_ifstate_change_hook = nullptr;
	v = 4;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.kernel_debug_flags", nullptr, nullptr, &v,
	    sizeof(v), nullptr, 0), 0);
	EXPECT_EQ(kernel_debug_flags, 4);
	kernel_debug_flags = 0;
	// The third argument is the number of name components: 2 is accepted even without a request, 1
	// is refused.
	EXPECT_EQ(sysctl_ifdata(nullptr, nullptr, 2, nullptr), 0);
	EXPECT_EQ(sysctl_ifdata(nullptr, nullptr, 1, nullptr), EINVAL);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.link.generic.ifdata", nullptr, nullptr,
	    nullptr, 0, nullptr, 0), EINVAL) << "no components after the node";
}

} // namespace
} // namespace nettest

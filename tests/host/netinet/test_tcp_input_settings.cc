// The settings of reassembly, the initial window, the SYN cache and the
// answers to blind resets under net.inet.tcp: their names, defaults and
// which of them can be written.

#include "syncache_fixture.h"

namespace kernel {
namespace {

using namespace synctest;

int
read_int(const char *name, int *out)
{
	size_t len = sizeof *out;
	return sysctl_get(name, out, &len);
}

TEST(TcpInputSettings, NamesAndDefaults)
{
	syncache_boot();
	struct { const char *name; int want; bool writable; } cases[] = {
	    {"net.inet.tcp.reass.maxqlen", 48, true},
	    {"net.inet.tcp.reass.maxsegments", -1, false},
	    {"net.inet.tcp.reass.cursegments", -1, false},
	    {"net.inet.tcp.reass.overflows", -1, false},
	    {"net.inet.tcp.rfc3390", 1, true},
	    {"net.inet.tcp.syncookies", 0, true},
	    {"net.inet.tcp.syncache.hashsize", 512, false},
	    {"net.inet.tcp.syncache.bucketlimit", 30, false},
	    {"net.inet.tcp.syncache.cachelimit", 15359, false},
	    {"net.inet.tcp.syncache.count", 0, false},
	    {"net.inet.tcp.syncache.rexmtlimit", 3, true},
	    // Blind resets and SYNs draw challenge ACKs unless turned off.
	    {"net.inet.tcp.tcp_rst_syn_ack", 1, true},
	    {"net.inet.tcp.insecure_rst", 0, true},
	    {"net.inet.tcp.challenge_ack_limit", 10, true},
	    {"net.inet.tcp.challenge_ack_interval", 5, true},
	};
	for (auto &c : cases) {
		int v = -7;
		ASSERT_EQ(read_int(c.name, &v), 0) << c.name;
		if (c.want >= 0)
			EXPECT_EQ(v, c.want) << c.name;
		const int r = sysctl_set(c.name, v);
		EXPECT_EQ(r == 0, c.writable) << c.name << " " << r;
	}
	EXPECT_EQ(sysctl_set("net.inet.tcp.reass.maxqlen", 12), 0);
	EXPECT_EQ(tcp_reass_maxqlen, 12);
	EXPECT_EQ(sysctl_set("net.inet.tcp.reass.maxqlen", 48), 0);
}

} // namespace
} // namespace kernel

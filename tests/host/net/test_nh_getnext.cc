// Get-next of next-hop requests: every next hop after the index in index
// order, and on a backup engine a socket without read permission walks the
// private class only.

#include <algorithm>

#include "net_fixture.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace nettest {
namespace {

std::vector<rnh *>
getnext_walk()
{
	std::vector<rnh *> seen;
	uint32_t from = 0;
	for (;;) {
		rnh *nh = nullptr;
		rnh_req rq = {};
		rq.rnh_req_op = 5;
		rq.index = from;
		rq.result = &nh;
		int error = rnh_request(&rq, serving());
		if (error != 0) {
			EXPECT_EQ(error, ENOENT);
			EXPECT_EQ(nh, nullptr);
			return seen;
		}
		EXPECT_GT(nh->rnh_index, from);
		seen.push_back(nh);
		from = nh->rnh_index;
	}
}

TEST(NextHopGetNext, BackupReaderWithoutReadPermissionSeesPrivateOnly)
{
	rnh *priv = rnh_alloc2(sizeof(rnh), 0, 1);
	rnh *pub = rnh_alloc2(sizeof(rnh), 0, 0);
	ASSERT_TRUE(priv && pub);
	std::vector<rnh *> all = getnext_walk();
	EXPECT_EQ(std::count(all.begin(), all.end(), priv), 1);
	EXPECT_EQ(std::count(all.begin(), all.end(), pub), 1);

	auto [backup, with_read] = backup_reader_walks(getnext_walk);
	EXPECT_EQ(std::count(backup.begin(), backup.end(), priv), 1);
	EXPECT_EQ(std::count(backup.begin(), backup.end(), pub), 0);
	for (rnh *nh : backup)
		EXPECT_TRUE(nh->rnh_kflags & RNHKF_PRIVATE);
	EXPECT_EQ(with_read, all.size());
	rnh_free(priv);
	rnh_free(pub);
}

} // namespace
} // namespace nettest

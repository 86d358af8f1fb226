// The PIC table and the kernel session database.

#include "net_fixture.h"
#include "net/if_ksdb.h"
#include "net/pic.h"
#include "sys/errno.h"

namespace nettest {
namespace {

int pic_changes;

TEST(PicTable, SlotsRecordsAndDeviceBinding)
{
	pic_table_init(nullptr);
	EXPECT_EQ(pic_find(0, 4), nullptr);
	EXPECT_EQ(pic_alloc(1, 0, 55), nullptr);
	pic *p = pic_alloc(1, 2, sizeof(pic));
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(pic_alloc(1, 2, sizeof(pic)), nullptr);
	EXPECT_EQ(pic_find(1, 2), p);
	ifd_config ge = {1, 2, 5}, ae = {1, 2, 29}, re = {255, 0, 5};
	pic *got;
	EXPECT_EQ(ifd_find_pic(&ge, &got), ENOENT);	// offline
	EXPECT_EQ(ifd_find_pic(&ae, &got), 0);
	EXPECT_EQ(got, nullptr);
	EXPECT_EQ(ifd_find_pic(&re, &got), 0);
	EXPECT_EQ(ifd_find_pic(nullptr, &got), EINVAL);
	p->pic_flags |= PIC_ONLINE;
	ASSERT_EQ(ifd_find_pic(&ge, &got), 0);
	EXPECT_EQ(got, p);
	static ifd d;
	ifd_attach_to_pic(p, &d);
	EXPECT_EQ(p->pic_busy, 1);
	EXPECT_TRUE(p->pic_flags & PIC_HAS_DEVICES);
	pic_pfe_change = [](pic *) { pic_changes++; };
	ifd_detach_from_pic(p, true);
	EXPECT_FALSE(p->pic_flags & PIC_HAS_DEVICES);
	EXPECT_EQ(pic_changes, 1);
	pic_pfe_change = nullptr;
	pic other = *p;
	other.pic_slot = 3;
	EXPECT_EQ(pic_dealloc(&other), ENOENT);
	EXPECT_EQ(pic_dealloc(p), 0);
	EXPECT_EQ(pic_find(1, 2), nullptr);
}

TEST(SessionDatabase, ClientsAndTheirServices)
{
	ksdb_client *c = nullptr, *c2 = nullptr;
	ksdb_service *s1 = nullptr, *s2 = nullptr, *again = nullptr;
	EXPECT_EQ(ksdb_service_session_add(9, 0, 40, &s1), EINVAL);	// no client yet
	ASSERT_EQ(ksdb_client_session_add(1, 2, 40, &c), 0);
	EXPECT_EQ(ksdb_client_session_add(3, 4, 40, &c2), EEXIST);
	EXPECT_EQ(ksdb_client_session_get(1, 2), c);
	EXPECT_EQ(ksdb_client_session_get_by_ifl_idx(40), c);
	EXPECT_EQ(ksdb_service_session_add(9, 0, 41, &s1), EINVAL);	// no client on 41
	ASSERT_EQ(ksdb_service_session_add(9, 0, 40, &s1), 0);
	ASSERT_EQ(ksdb_service_session_add(10, 0, 40, &s2), 0);
	ASSERT_EQ(ksdb_service_session_add(9, 0, 40, &again), 0);
	EXPECT_EQ(again, s1);
	EXPECT_EQ(ksdb_client_session_delete(1, 2), 0);
	EXPECT_EQ(ksdb_service_session_get(9, 0), nullptr);
	EXPECT_EQ(ksdb_service_session_get(10, 0), nullptr);
	EXPECT_EQ(ksdb_client_session_get_by_ifl_idx(40), nullptr);
	EXPECT_EQ(ksdb_client_session_delete(1, 2), ENOENT);
	EXPECT_EQ(ksdb_service_delete(9, 0), ENOENT);
}

} // namespace
} // namespace nettest

#pragma once
// A fresh ifstate queue per test with two test object types: tables
// (parents) and entries (children). An entry names its table as the record
// that must reach a client first and as the parent whose delete covers its
// own. Both carry an acknowledgement mask, change flags and substructures.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"
#include "sys/systm.h"

namespace ifstest {

using namespace kernel;

constexpr int T_TABLE = 4;	// route tables
constexpr int T_ENTRY = 5;	// routes
constexpr int T_FLAGS = 0;	// devices: seven change flags
constexpr int T_PLAIN = 9;	// a type without methods
constexpr uint64_t ALL_TYPES = (1ull << T_TABLE) | (1ull << T_ENTRY) | (1ull << T_FLAGS) |
    (1ull << T_PLAIN);

struct obj {
	rts_ifstate ifs;	// heads the object
	rts_ifstate *slot;	// the owner's field pointing at the record
	obj *parent;
	int id;
	uint64_t ackmask;
	rts_ifstate_chgflags cf;
	rts_ifstate_substruct_list subs;
};

inline std::vector<int> freed;		// object ids in the order they were released
inline int live_objects;
inline std::vector<rts_ifstate *> acked;	// acknowledgement notices
inline int wakeups[4];

inline obj *
of(rts_ifstate *r)
{
	return reinterpret_cast<obj *>(r);
}

inline rts_ifstate *
t_get_parent(rts_ifstate_client *client, rts_ifstate *r)
{
	obj *o = of(r);
	return o->parent != nullptr ? rts_ifstate_chk_if_interesting(client, &o->parent->ifs, 1)
	    : nullptr;
}

inline rts_ifstate *
t_get_suppress(rts_ifstate_ident *ident)
{
	obj *o = of(rts_ifstate_from_ident(ident));
	return o->parent != nullptr ? &o->parent->ifs : nullptr;
}

inline void
t_free(rts_ifstate *r)
{
	freed.push_back(of(r)->id);
	live_objects--;
	kernel::free(r, M_IFSTATE);
}

inline void *
t_get_handle(rts_ifstate *r, int which)
{
	obj *o = of(r);
	switch (which) {
	case IFS_HANDLE_CHGFLAGS: return &o->cf;
	case IFS_HANDLE_SUBSTRUCT: return &o->subs;
	case IFS_HANDLE_ACKMASK: return &o->ackmask;
	}
	return nullptr;
}

inline int
t_info(rts_ifstate *r, rts_ifstate_ident *, void *buf)
{
	if (buf != nullptr)
		memcpy(buf, &of(r)->id, sizeof(int));
	return sizeof(int);
}

inline const rts_ifstate_methods table_methods = {
    nullptr, nullptr, nullptr, t_free, t_info, nullptr, t_get_handle, nullptr, nullptr};
inline const rts_ifstate_methods entry_methods = {
    nullptr, t_get_parent, t_get_suppress, t_free, t_info, nullptr, t_get_handle, nullptr, nullptr};

inline void
cl_wakeup(rts_ifstate_client **owner)
{
	wakeups[(*owner)->rts_ifcl_type]++;
}

inline const rts_ifstate_client_methods test_client_methods = {cl_wakeup, nullptr, nullptr};

inline void
note_ack(rts_ifstate *r)
{
	acked.push_back(r);
}

class IfstateTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		host_reset_panic();
		rts_ifstate_init(44, 4);
		for (int t = 0; t < 4; t++)
			rts_ifstate_client_type_register(t, &test_client_methods);
		ASSERT_EQ(rts_ifstate_register(T_TABLE, &table_methods, 0), 0);
		ASSERT_EQ(rts_ifstate_register(T_ENTRY, &entry_methods, 0), 0);
		ASSERT_EQ(rts_ifstate_register(T_FLAGS, &table_methods, 7), 0);
		freed.clear();
		acked.clear();
		live_objects = 0;
		std::fill(std::begin(wakeups), std::end(wakeups), 0);
		rts_ifstate_ack_notify_hook = note_ack;
	}

	void TearDown() override
	{
		rts_ifstate_ack_notify_hook = nullptr;
		rts_ifstate_sock = nullptr;
		rts_ifstate_current_request = nullptr;
		rts_ifs_client_ack_enabled = 1;
		rts_ifstate_log_set(0);
		rts_ifstate_log_producer_id = -1;
		rts_ifstate_log_consumer_id = -1;
		rts_ifstate_log_suppress_type = 0;
		while (!clients.empty())
			close(clients.back().get());
		// Children before parents, as owners do.
		for (int pass = 0; pass < 2; pass++)
			for (obj *o : std::vector<obj *>(objects))
				if (o->slot != nullptr && (o->parent != nullptr) == (pass == 0))
					del(o);
		EXPECT_EQ(rts_ifstate_head, nullptr) << "records left on the queue";
		EXPECT_EQ(live_objects, 0);
		EXPECT_EQ(rts_clients_reserved, 0u);
		rts_ifstate_fini();
	}

	obj *make(int type, obj *parent = nullptr, int flags = 0)
	{
		auto *o = static_cast<obj *>(kernel::malloc(sizeof(obj), M_IFSTATE, M_WAITOK | M_ZERO));
		o->id = next_id++;
		o->parent = parent;
		live_objects++;
		objects.push_back(o);
		rts_ifstate_ident *ident = nullptr;
		rts_ifstate_new(&o->ifs, type, &o->slot, &ident, flags, IFS_MODE_TAIL);
		EXPECT_EQ(ident, &o->ifs.ifs_ident);
		return o;
	}

	void chg(obj *o, uint32_t flags = 0)
	{
		rts_ifstate_chg(&o->ifs, nullptr, flags);
	}

	// Deletes and detaches; true when the record was released at once.
	bool del(obj *o)
	{
		objects.erase(std::find(objects.begin(), objects.end(), o));
		return rts_ifstate_selective_del(&o->ifs, ifstate_all_clients_mask, 1) == nullptr;
	}

	struct client {
		rts_ifstate_client *c = nullptr;
	};

	client *open(uint32_t type, uint64_t interests = ALL_TYPES, int del = 0, int resync = 0,
	    int ack = 0)
	{
		auto cl = std::make_unique<client>();
		EXPECT_EQ(rts_ifstate_client_open(&cl->c, type, interests, del, resync, ack, "test"), 0);
		clients.push_back(std::move(cl));
		return clients.back().get();
	}

	void close(client *cl)
	{
		rts_ifstate_client_close(cl->c);
		EXPECT_EQ(cl->c, nullptr);
		clients.erase(std::find_if(clients.begin(), clients.end(),
		    [&](auto &p) { return p.get() == cl; }));
	}

	// What a client reads until the queue has nothing more for it, as
	// "a<id>", "c<id>" or "d<id>" (delete wins, then add, then change).
	std::vector<std::string> drain(client *cl, bool ack = false)
	{
		std::vector<std::string> seen;
		while (rts_ifstate *r = rts_ifstate_get_next(cl->c)) {
			int ops = rts_ifstate_ops(r, cl->c);
			char k = (ops & IFSOPS_DEL) ? 'd' : (ops & IFSOPS_ADD) ? 'a' : 'c';
			seen.push_back(std::string(1, k) + std::to_string(of(r)->id));
			if (ack)
				rts_ifstate_clear_client_ack_mask(r, cl->c);
			rts_ifstate_dispose(r, cl->c);
		}
		return seen;
	}

	std::vector<int> queue_ids()
	{
		std::vector<int> ids;
		for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
			ids.push_back(of(r)->id);
		return ids;
	}

	std::vector<obj *> objects;	// not yet deleted
	std::vector<std::unique_ptr<client>> clients;
	int next_id = 1;
};

using V = std::vector<std::string>;

} // namespace ifstest

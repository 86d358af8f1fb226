#pragma once
// Shared set-up of the interface-model and route-table host tests: the
// model and the built-in IPv4/IPv6 tables come up once per process, as at
// boot; each test makes its own tables and removes them again.

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "net_core_boot.h"
#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "net/rnh/nhid.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_var.h"
#include "netinet/in_rtable.h"
#include "sys/itable.h"
#include "sys/sysctl.h"
#include "vlx/vlx_caps.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"
#include "table_def.h"

namespace nettest {

using namespace kernel;

// Makes this engine a replicated backup while it lives.
struct as_backup {
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved = vlx_cap_p;
	as_backup()
	{
		caps.is_state_replica = 1;
		vlx_cap_p = &caps;
	}
	~as_backup() { vlx_cap_p = saved; }
};

// A request of the backup's daemons being served (net_serving) while it
// lives: of kind (IF_OBJ_*), with the master's object-index entries laid
// out by slot, as the request functions install them.
struct replica_request {
	uint8_t type, flags = 0;
	void *addi = nullptr;
	if_obj_entry entries[IF_OBJ_IFL_SLOTS] = {};
	net_request req;
	net_serving_scope serving;
	replica_request(uint8_t kind, std::initializer_list<if_obj_entry> list)
	    : type(kind), req{nullptr, nullptr, nullptr, false, &type, &flags, &addi}, serving(&req)
	{
		for (const if_obj_entry &e : list)
			if_fill_obj_array(e.kind, e.slot, e.value, entries, sizeof entries);
		net_req_set_addi(&req, entries);
	}
	replica_request(const replica_request &) = delete;
	replica_request &operator=(const replica_request &) = delete;
};

// The request of the socket the test made current, as the routing socket
// hands it to the core (null when none is).
inline const net_request *
serving()
{
	return rts_request_of(current_rtcb);
}

// A walk as a socket of a backup engine, first without read permission
// (the private range only), then with it: the first walk, and the
// second's length.
template <typename Walk>
auto
backup_reader_walks(Walk walk)
{
	static rtcb reader;
	reader.rtcb_slave_perms = RTS_PERM_WRITE;
	as_backup backup_engine;
	rtcb *saved = current_rtcb;
	current_rtcb = &reader;
	auto without_read = walk();
	reader.rtcb_slave_perms = RTS_PERM_READ;
	size_t with_read = walk().size();
	current_rtcb = saved;
	return std::make_pair(without_read, with_read);
}

// A logical interface of a device of its own, with an IPv4 family of the
// given procedures; gone again at the end of the scope.
struct ipv4_unit {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	ipv4_unit(const char *name, const iff_procs *procs)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.iff_af = 2;
		fam.iff_ifl = &unit;
		fam.iff_proc = procs;
		EXPECT_EQ(itable32_insert(iftable[2], &fam, unit.ifl_index), 0);
	}
	~ipv4_unit()
	{
		itable32_remove(iftable[2], unit.ifl_index);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	ipv4_unit(const ipv4_unit &) = delete;
	ipv4_unit &operator=(const ipv4_unit &) = delete;
};

class NetEnv : public ::testing::Environment {
public:
	void SetUp() override
	{
		nettest::net_core_boot();
		// These tests exercise the route and interface core on IPv4
		// tables that hold nothing but their default route: the least
		// table operation, with built-in tables made by it. The IPv4
		// layer's own tables are tested in netinet_tests.
		rt_table_register(AF_INET_RT, rt_table_alloc, in_rt_table_op, nullptr, nullptr);
		const char *builtin[] = {"default", "__velorin_private1__", "__velorin_private2__"};
		for (uint16_t i = 0; i < 3; i++) {
			ASSERT_NE(add_table({AF_INET_RT, i, builtin[i], 4, 1, RNH_REJECT, 0, "null"}), nullptr);
		}
	}
};

inline rtb *
make_table(int af, uint16_t index, const char *name, int *error = nullptr)
{
	return add_table({af, index, name, int8_t(af == AF_INET_RT ? 4 : 0)}, error);
}

// Records the publication calls of the layer in their order.
struct recorder {
	std::vector<std::string> ev;
	static recorder *cur;
	static void on_rt(rtb *, int op, kernel::rt *r, kernel::rt *) { add("rt", op, r->rt_plen); }
	static void rtc(rtb *, int op, kernel::rt *r) { add("clone", op, r->rt_plen); }
	static void rtb_(int op, rtb *t) { add("rtb", op, t->rtb_index); }
	static void nh(int op, rnh *n) { add("nh", op, n->rnh_type); }
	static void add(const char *what, int op, unsigned v)
	{
		if (cur)
			cur->ev.push_back(std::string(what) + " " + std::to_string(op) + " " +
			    std::to_string(v));
	}
	rt_report_hooks rh = {on_rt, on_rt, rtc, rtb_};
	rnh_report_hooks nh_h = {nh, nullptr, nullptr, nullptr};
	recorder()
	{
		cur = this;
		rt_reports = &rh;
		rnh_reports = &nh_h;
	}
	~recorder()
	{
		cur = nullptr;
		rt_reports = nullptr;
		rnh_reports = nullptr;
	}
	std::vector<std::string> take()
	{
		auto v = ev;
		ev.clear();
		return v;
	}
};

} // namespace nettest

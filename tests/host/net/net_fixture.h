#pragma once
// Shared set-up of the interface-model and route-table host tests: the
// model and the built-in IPv4/IPv6 tables come up once per process, as at
// boot; each test makes its own tables and removes them again.

#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "net/if_var.h"
#include "net/nhid.h"
#include "net/radix.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netinet/in_rtable.h"

namespace nettest {

using namespace kernel;

class NetEnv : public ::testing::Environment {
public:
	void SetUp() override
	{
		ifinit(nullptr);
		in_rtable_init(nullptr);
	}
};

inline rtb *
make_table(int af, uint16_t index, const char *name, int *error = nullptr)
{
	rtb_request rq = {};
	rq.index = index;
	rq.af = uint8_t(af);
	rq.keyoff = af == AF_INET_RT ? 4 : 12;
	rq.options = 1;
	rq.defrt_nhtype = RNH_REJECT;
	rq.name = name;
	rq.namelen = int(strlen(name)) + 1;
	rq.lrid = 0;
	rtb *t = nullptr;
	int e = rt_table_request(1, &rq, &t, nullptr);
	if (error)
		*error = e;
	return e == 0 ? t : nullptr;
}

inline int
drop_table(rtb *t)
{
	rtb_request rq = {};
	rq.index = t->rtb_index;
	rq.af = t->rtb_af;
	return rt_table_request(3, &rq, nullptr, nullptr);
}

} // namespace nettest

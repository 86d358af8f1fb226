#pragma once
// A socket with SA-name bindings, without the socket layer: what the
// binding lookups and the header sizes read of a socket.

#include <gtest/gtest.h>

#include "net/ipsec/ipsec_sadb_sainfo.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"

namespace kernel {

// A socket of an Internet family as the lookups see it: its protocol's
// domain and its binding record.
struct inet_socket {
	domain dom = {};
	protosw proto = {};
	ipsec_so_sainfo tree = {};
	struct socket so = {};
	explicit inet_socket(int af = AF_INET)
	{
		dom.dom_family = af;
		proto.pr_domain = &dom;
		so.so_proto = &proto;
		so.so_sainfo = &tree;
	}
	~inet_socket()
	{
		ipsec_sainfo_req all = {};
		all.op = SAINFO_OP_DELETE_ALL;
		EXPECT_EQ(ipsec_sainfo_set(&so, &all), 0);
	}
	int set(const ipsec_sainfo_req &r) { return ipsec_sainfo_set(&so, &r); }
};

} // namespace kernel

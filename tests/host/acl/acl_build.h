#pragma once
// ACLs written as lists of entries, for the tables of the ACL tests.

#include <initializer_list>

#include "sys/acl.h"

namespace kernel {

struct ent {
	acl_tag_t tag;
	uint32_t id;
	acl_perm_t perm;
};

inline acl
make_acl(std::initializer_list<ent> entries)
{
	acl a{};
	for (const ent &e : entries) {
		acl_entry &ae = a.acl_entry[a.acl_cnt++];
		ae.ae_tag = e.tag;
		ae.ae_id = e.id;
		ae.ae_perm = e.perm;
	}
	return a;
}

constexpr acl_perm_t R = ACL_READ, W = ACL_WRITE, X = ACL_EXECUTE;

} // namespace kernel

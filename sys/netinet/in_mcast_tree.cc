// The IPv4 group entries' member tree (net/mcast/mcast_tree.h).

#include "netinet/in_mcast.h"

#include "net/mcast/mcast_tree.h"

namespace kernel {

ingrentry *
ingr_lookup(ingrentry *root, uint32_t key)
{
	return mcast_tree::lookup(root, key);
}

bool
ingr_insert(ingrentry **root, ingrentry *e)
{
	return mcast_tree::insert(root, e);
}

void
ingr_remove(ingrentry **root, ingrentry *e)
{
	mcast_tree::remove(root, e, "in_remgroup no entry");
}

} // namespace kernel

#pragma once
// The type of a next hop as the backup routing engine is told it: kinds the
// backup does not keep as such go to it as the kind it forwards like.

#include "net/rnh/rnh.h"
#include "sys/types.h"

namespace kernel {

struct rt;

// The for_backup case below of a next hop with an interface family.
uint8_t rnh_backup_rnh_type_of(const rt *route, const rnh *nh);

// Without for_backup, or for a next hop without an interface family, its
// own type. A hold next hop is unicast; a discard one stays discard for a
// route of type 7..12 and is unicast when its device has interface flags;
// a reject one without a route stays reject on the local device and is
// unicast elsewhere, and with a route of type 7..12 stays reject, else is
// unicast when its family cannot make next hops. Other types unchanged.
inline uint8_t
rnh_get_backup_rnh_type(const rt *route, const rnh *nh, int for_backup)
{
	if (nh == nullptr)
		return 0;
	if (!for_backup || nh->rnh_iff == nullptr)
		return nh->rnh_type;
	return rnh_backup_rnh_type_of(route, nh);
}

} // namespace kernel

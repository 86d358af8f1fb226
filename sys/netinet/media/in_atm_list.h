#pragma once
// The binding's list of ATM next hops (in_atmnh_list), set up once.

#include "netinet/media/in_atm.h"

namespace kernel {

using in_atm_nh_list = list_head<in_atm_nh, &in_atm_nh::an_link>;
extern in_atm_nh_list in_atmnh_list;
extern int in_atminit_done;
void in_atm_ifinit();
void in_atm_list_insert(in_atm_nh *an);
// Unlinks an (nothing when it is on no list).
void in_atm_list_remove(in_atm_nh *an);

} // namespace kernel

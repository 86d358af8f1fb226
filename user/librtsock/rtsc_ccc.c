/* Cross-connect next hops and circuit routes (rtsc_ccc.h). */
#include "rtsc_ccc.h"
#include "rtsc_nh.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define AF_MPLS 37
#define AF_CCC 40
#define NH_UNICAST 2
#define CIRCUIT_PLEN 16
#define RT_FLAG_NH_BY_INDEX 0x8000

int
rtsc_ccc_nh(int s, void *buf, int size, unsigned int ifl, unsigned int seq, unsigned int *index)
{
	struct rtsc_nh nh;
	memset(&nh, 0, sizeof nh);
	nh.af = AF_CCC;
	nh.type = NH_UNICAST;
	nh.ifl = ifl;
	struct rtsc_msg m;
	int e = rtsc_exchange(s, buf, size, rtsc_nh_request(RTSC_IDR, 8, seq, &nh, buf,
	    size), &m);
	if (e != 0)
		return e;
	if (m.type != 10 || m.seq != seq || m.obj.nh_idx == 0)
		return -1;
	*index = m.obj.nh_idx;
	return 0;
}

int
rtsc_ccc_circuit(int s, void *buf, int size, unsigned int from, unsigned int nh,
    unsigned int seq)
{
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	r.af = AF_MPLS;
	r.rt_type = 1;
	r.nh_type = NH_UNICAST;
	r.plen = CIRCUIT_PLEN;
	r.prefix[0] = (unsigned char)(from << 2 >> 8);
	r.prefix[1] = (unsigned char)(from << 2);
	r.nh_idx = nh;
	r.rt_flags = RT_FLAG_NH_BY_INDEX;
	return rtsc_request(s, buf, rtsc_route_request(RTSC_IDR, 1, seq, &r, buf, size));
}

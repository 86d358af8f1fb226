/* A request and, for the reads, its reply (rtsc_port.h). */
#include "rtsc_port.h"

#include "rtsock_client.h"
#include "ulib.h"

int
rtsc_exchange(int s, void *buf, int size, int n, struct rtsc_msg *reply)
{
	int e = rtsc_request(s, buf, n);
	if (e != 0 || reply == 0)
		return e;
	n = read(s, buf, size);
	if (n <= 0 || rtsc_decode(buf, n, reply) != 0)
		return -1;
	return 0;
}

/* The one writer of a built request to a routing socket (rtsc_port.h),
 * apart from the port set-up so that a program calling only this does
 * not carry the rest. */
#include "rtsc_port.h"

#include "ulib.h"

int
rtsc_request(int s, const void *req, int n)
{
	if (n < 0)
		return -1;
	errno = 0;
	int w = write(s, req, (size_t)n);
	return w == n ? 0 : errno ? errno : -1;
}

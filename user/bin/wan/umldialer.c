/*
 * A multilink dialer through the routing socket: the device dl1 of port
 * type 51 is a link-services device, so its bundle unit 0 is a bundle with
 * its multilink area (the unit's information names its bundle id: object
 * kind 4, entry 9). A SONET port's PPP unit whose member family names
 * "dl1.0" holds link index 0 in it; reported up as the PPP daemon reports
 * it (a point change clearing its hard-down flag) it joins the bundle, and
 * reported down it leaves: the bundle is left without members and the
 * dialer's multilink state is reset (the kernel's dialer trace, flag 0x2,
 * says so). Everything is deleted again.
 * Each step prints one line; then "umldialer: N failed".
 */
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ubundle.h"
#include "ulib.h"

#define SYS_socket 97

static unsigned char buf[4096];
static struct ubundle b = {-1, 1, buf, sizeof buf};
#define EXPECT_NAME "umldialer"
#define EXPECT_EVERY
#include "uexpect.h"

static const char dialer_dev[] = "dl1";

int
main(void)
{
	static const char port[] = "so-0/1/0";
	const unsigned short ls = UBUNDLE_LS_PORTTYPE, pos = UBUNDLE_POS_PORTTYPE;
	b.s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	expect(b.s >= 0, "routing socket open");
	if (b.s < 0)
		return 1;
	int traces = 0x2;
	expect(sysctlbyname("net.kernel_debug_flags", 0, 0, &traces, sizeof traces) == 0,
	    "dialer traces on");
	expect(ubundle_device(&b, 1, dialer_dev, ls, 17) == 0, "multilink dialer dl1 added");
	expect(ubundle_unit(&b, 1, dialer_dev, 0) == 0, "bundle unit dl1.0 added");
	int bid = ubundle_unit_object(&b, dialer_dev, UBUNDLE_OBJ_BUNDLE_ID);
	printf("umldialer: dl1.0 bundle id %d\n", bid);
	expect(bid >= 0, "dl1.0 is a bundle with its bundle id");
	expect(ubundle_device(&b, 1, port, pos, 4) == 0, "port added");
	expect(ubundle_unit(&b, 1, port, 0) == 0, "port's PPP unit added");
	expect(ubundle_member(&b, 1, port, "dl1.0") == 0, "member family naming dl1.0 added");
	expect(ubundle_unit_object(&b, port, UBUNDLE_OBJ_LINK_INDEX) == 0,
	    "member holds link index 0 in dl1.0");
	expect(ubundle_ppp_state(&b, port, 1) == 0, "member reported up joined dl1.0");
	printf("umldialer: member leaving\n");
	expect(ubundle_ppp_state(&b, port, 0) == 0, "member reported down left dl1.0");
	printf("umldialer: member left\n");
	expect(ubundle_member(&b, 3, port, "dl1.0") == 0, "member family deleted");
	expect(ubundle_unit_object(&b, port, UBUNDLE_OBJ_LINK_INDEX) == -1,
	    "member holds no link index");
	expect(ubundle_unit(&b, 3, port, 0) == 0, "PPP unit deleted");
	expect(ubundle_device(&b, 3, port, pos, 4) == 0, "port deleted");
	expect(ubundle_unit(&b, 3, dialer_dev, 0) == 0, "bundle unit deleted");
	expect(ubundle_device(&b, 3, dialer_dev, ls, 17) == 0, "multilink dialer deleted");
	traces = 0;
	(void)sysctlbyname("net.kernel_debug_flags", 0, 0, &traces, sizeof traces);
	printf("umldialer: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}

/*
 * The IRB debugging controls under debug.irb from user mode, run as
 * process 1 on a system without an IRB device: the debug switch reads
 * back what was written, and every control that needs an IRB unit or a
 * well-formed request refuses with EINVAL, while the dumps with nothing
 * to show read empty. It prints "uirb: done, N failed" at the end.
 */
#include "ulib.h"

#define EINVAL 22

#define EXPECT_NAME "uirb"
#include "uexpect.h"

static int
read_int(const char *name, int *v)
{
	size_t len = sizeof(*v);
	return sysctlbyname(name, v, &len, 0, 0);
}

int
main(void)
{
	take_console();
	printf("uirb: start\n");
	int v = -1;
	check("debug switch written", sysctl_set_int("debug.irb.irb_kernel_debug", 1) == 0);
	check("debug switch reads 1", read_int("debug.irb.irb_kernel_debug", &v) == 0 && v == 1);
	check("debug switch off", sysctl_set_int("debug.irb.irb_kernel_debug", 0) == 0);
	printf("uirb: set_vpls_rtid without '-' %d\n", sysctl_set_text("debug.irb.set_vpls_rtid", "7"));
	printf("uirb: set_vpls_rtid not decimal %d\n",
	    sysctl_set_text("debug.irb.set_vpls_rtid", "x-1"));
	printf("uirb: set_vpls_rtid of no IRB unit %d\n",
	    sysctl_set_text("debug.irb.set_vpls_rtid", "1-0"));
	printf("uirb: toggle_harddown of no IRB unit %d\n",
	    sysctl_set_int("debug.irb.toggle_harddown", 1));
	char buf[256];
	check("dump index written", sysctl_set_text("debug.irb.dump", "1") == 0);
	printf("uirb: dump of no IRB unit %s\n", sysctl_get_text("debug.irb.dump", buf, sizeof(buf)));
	check("dump_nhid index written", sysctl_set_text("debug.irb.dump_nhid", "1") == 0);
	printf("uirb: dump_nhid table %s\n",
	    sysctl_get_text("debug.irb.dump_nhid", buf, sizeof(buf)));
	printf("uirb: dump_nhid again %s\n",
	    sysctl_get_text("debug.irb.dump_nhid", buf, sizeof(buf)));
	printf("uirb: dump_mac_nhid %s\n",
	    sysctl_get_text("debug.irb.dump_mac_nhid", buf, sizeof(buf)));
	printf("uirb: done, %d failed\n", failures);
	return 0;
}

/*
 * The routing-engine platform as user programs see it, run as process 1:
 * prints the board's identification nodes, the product nodes, the
 * boot-device nodes, writes
 * a boot list and a next boot device and reads them back, and checks that
 * a process that gave up the super-user cannot write them; then the
 * chassis serial id, which only a privileged process named "shelfd" may
 * set (run as /sbin/shelfd, this program sets it and exits); then the
 * watchdog period. It prints
 * "uplat: done, N failed" at the end.
 */
#include "ulib.h"

#define SYS_setuid 23

#define EXPECT_NAME "uplat"
#include "uexpect.h"

/* A string node; an empty answer (no bytes) prints as "-". */

/* A board setting: "-" when the board serves none, else the value read,
 * the one read after writing w, and the one after writing 0. */
static void
setting(const char *label, const char *name, int w)
{
	int v = -1, zero = 0;
	size_t len = sizeof(v);
	if (sysctlbyname(name, &v, &len, 0, 0) != 0 || len == 0) {
		printf("uplat: %s -\n", label);
		return;
	}
	int e1 = sysctlbyname(name, 0, 0, &w, sizeof(w)) == 0 ? 0 : errno;
	int after = -1;
	len = sizeof(after);
	(void)sysctlbyname(name, &after, &len, 0, 0);
	int e2 = sysctlbyname(name, 0, 0, &zero, sizeof(zero)) == 0 ? 0 : errno;
	int off = -1;
	len = sizeof(off);
	(void)sysctlbyname(name, &off, &len, 0, 0);
	printf("uplat: %s %d; %d %d -> %d; %d -> %d\n", label, v, w, e1, after, e2, off);
}

static void
chassis_serialid(void)
{
	char a[64];
	printf("uplat: chassis serialid %s\n", sysctl_get_text("hw.chassis.serialid", a, sizeof(a)));
	printf("uplat: chassis serialid write by uplat %d; now %s\n",
	    sysctl_set_text("hw.chassis.serialid", "BOGUS-1"), sysctl_get_text("hw.chassis.serialid", a, sizeof(a)));
	int pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setuid, 1000) != 0)
			_exit(9);
		size_t len = sizeof(a);
		int r = sysctlbyname("hw.chassis.serialid", a, &len, 0, 0) == 0 ? 0 : errno;
		printf("uplat: user: chassis serialid read %d write %d\n", r,
		    sysctl_set_text("hw.chassis.serialid", "BOGUS-2"));
		_exit(0);
	}
	int status = -1;
	expect(waitpid(pid, &status, 0) == pid && status == 0, "user child");
	pid = fork();
	if (pid == 0) {
		char *argv[] = {"/sbin/shelfd", 0};
		char *envp[] = {0};
		execve("/sbin/shelfd", argv, envp);
		_exit(8);
	}
	expect(waitpid(pid, &status, 0) == pid && status == 0, "shelfd child");
	printf("uplat: chassis serialid after shelfd %s\n", sysctl_get_text("hw.chassis.serialid", a, sizeof(a)));
}

/* The watchdog period: a set period shows, a re-arm shows the period in
 * use, a period that cannot be counted is refused, and only the
 * super-user may set it. */
static void
watchdog(void)
{
	printf("uplat: watchdog %d induce %d\n", expect_int("machdep.watchdog"),
	    expect_int("debug.induce_watchdog_timeout"));
	int e1 = sysctl_set_int("machdep.watchdog", 30);
	int v1 = expect_int("machdep.watchdog");
	int e2 = sysctl_set_int("machdep.watchdog", -1);
	int v2 = expect_int("machdep.watchdog");
	int e3 = sysctl_set_int("machdep.watchdog", -7);
	printf("uplat: watchdog set 30 %d -> %d; -1 %d -> %d; -7 %d -> %d\n", e1, v1, e2, v2, e3,
	    expect_int("machdep.watchdog"));
	int pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setuid, 1000) != 0)
			_exit(9);
		printf("uplat: user: watchdog write %d induce write %d\n", sysctl_set_int("machdep.watchdog", 45),
		    sysctl_set_int("debug.induce_watchdog_timeout", 1));
		_exit(0);
	}
	int status = -1;
	expect(waitpid(pid, &status, 0) == pid && status == 0, "watchdog user child");
	printf("uplat: watchdog after user %d\n", expect_int("machdep.watchdog"));
	/* Boards without a watchdog routine refuse this too. */
	(void)sysctl_set_int("machdep.watchdog", 180);
}

/* The chassis's MAC block: kept as the superuser writes it, whole. */
static void
chassis_macaddrs(void)
{
	unsigned char block[8] = {0x00, 0x1d, 0xb5, 0x40, 0x10, 0x00, 64, 0};
	unsigned char got[8] = {0};
	size_t len = sizeof(got);
	int w = sysctlbyname("hw.chassis.macaddrs", 0, 0, block, sizeof(block)) == 0 ? 0 : errno;
	int r = sysctlbyname("hw.chassis.macaddrs", got, &len, 0, 0) == 0 ? 0 : errno;
	printf("uplat: chassis macaddrs write %d read %d len %d count %d\n", w, r, (int)len,
	    got[6] | got[7] << 8);
	int pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setuid, 1000) != 0)
			_exit(9);
		block[6] = 1;
		printf("uplat: user: chassis macaddrs write %d\n",
		    sysctlbyname("hw.chassis.macaddrs", 0, 0, block, sizeof(block)) == 0 ? 0 : errno);
		_exit(0);
	}
	int status = -1;
	expect(waitpid(pid, &status, 0) == pid && status == 0, "macaddrs user child");
	len = sizeof(got);
	expect(sysctlbyname("hw.chassis.macaddrs", got, &len, 0, 0) == 0 && got[6] == 64,
	    "macaddrs kept");
}

int
main(int argc, char **argv)
{
	char a[128], b[128], c[128];
	if (argc > 0 && strcmp(argv[0], "/sbin/shelfd") == 0) {
		int e = sysctl_set_text("hw.chassis.serialid", "CHS-42");
		printf("uplat: shelfd write %d\n", e);
		_exit(e);
	}
	take_console();
	printf("uplat: start\n");
	printf("uplat: type %d series %d name %s model %s\n", expect_int("hw.re.type"),
	    expect_int("hw.re.series"), sysctl_get_text("hw.re.name", a, sizeof(a)),
	    sysctl_get_text("hw.re.model", b, sizeof(b)));
	printf("uplat: product %s series %d simulation %d slots %d %d pfe %d lcc %d\n",
	    sysctl_get_text("hw.product.model", a, sizeof(a)), expect_int("hw.product.series"),
	    expect_int("hw.product.simulation"), expect_int("hw.product.chassis_max_fpc_slots"),
	    expect_int("hw.product.router_max_fpc_slots"), expect_int("hw.product.router_max_pfe_per_fpc"),
	    expect_int("hw.product.router_max_lcc_slots"));
	printf("uplat: pfe reconnect %d\n", expect_int("net.pfe.pfe_reconnect_hz"));
	printf("uplat: bios version %s date %s id %s\n", sysctl_get_text("hw.re.biosversion", a, sizeof(a)),
	    sysctl_get_text("hw.re.biosdate", b, sizeof(b)), sysctl_get_text("hw.re.biosid", c, sizeof(c)));
	printf("uplat: reboot reason %d hostname %s slot %d\n", expect_int("hw.re.reboot_reason"),
	    sysctl_get_text("kern.tarvo_hostname", a, sizeof(a)), expect_int("hw.re.slotid"));
	printf("uplat: internal devices %s %s\n", sysctl_get_text("hw.re.to_pfe_ifd_name", a, sizeof(a)),
	    sysctl_get_text("hw.re.to_ore_ifd_name", b, sizeof(b)));
	printf("uplat: bootdevs %s next %s current %s\n", sysctl_get_text("machdep.bootdevs", a, sizeof(a)),
	    sysctl_get_text("machdep.nextbootdev", b, sizeof(b)), sysctl_get_text("machdep.currbootdev", c, sizeof(c)));
	int e1 = sysctl_set_text("machdep.bootdevs", "compact-flash,usb");
	int e2 = sysctl_set_text("machdep.nextbootdev", "usb");
	printf("uplat: set %d %d; bootdevs %s next %s\n", e1, e2,
	    sysctl_get_text("machdep.bootdevs", a, sizeof(a)), sysctl_get_text("machdep.nextbootdev", b, sizeof(b)));
	int pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setuid, 1000) != 0)
			_exit(9);
		printf("uplat: user: bootdevs write %d\n", sysctl_set_text("machdep.bootdevs", "usb"));
		_exit(0);
	}
	int status = -1;
	expect(waitpid(pid, &status, 0) == pid && status == 0, "user child");
	printf("uplat: after user: bootdevs %s\n", sysctl_get_text("machdep.bootdevs", a, sizeof(a)));
	chassis_serialid();
	chassis_macaddrs();
	setting("tcc", "hw.re.thermal_control_circuit", 16);
	setting("memtest", "hw.re.extended_mem_test", 1);
	watchdog();
	printf("uplat: done, %d failed\n", failures);
	ulib_stay();
}

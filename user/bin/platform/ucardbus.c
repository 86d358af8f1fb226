/*
 * The card buses as a program sees them: the CardBus bridge, CardBus and
 * PC Card drivers are in the kernel (their modules are found and the
 * bridge's tunables answer) while no bridge exists, so the device tree has
 * no device of them; the PCI bus they would hang on is there. It prints
 * what each name gives and "ucardbus: done, N failed" at the end.
 */
#include "ulib.h"

#define SYS_modfind 303

#define EXPECT_NAME "ucardbus"
#include "uexpect.h"

static void
show(const char *name)
{
	char buf[128];
	size_t len = sizeof(buf) - 1;
	memset(buf, 0, sizeof(buf));
	int r = sysctlbyname(name, buf, &len, 0, 0);
	printf("ucardbus: %s error %d \"%s\"\n", name, r < 0 ? errno : 0, r < 0 ? "" : buf);
}

int
main(void)
{
	take_console();
	printf("ucardbus: start\n");
	unsigned long start = 0;
	size_t len = sizeof(start);
	expect(sysctlbyname("hw.cbb.start_memory", &start, &len, 0, 0) == 0, "hw.cbb.start_memory");
	printf("ucardbus: hw.cbb.start_memory %lx\n", start);
	/* The drivers, each on the bus it attaches to. */
	static const char *const modules[] = {"cbb_pci", "cardbus_cbb", "pccard_cbb", "sio_pccard"};
	for (unsigned i = 0; i < sizeof(modules) / sizeof(modules[0]); i++) {
		int id = syscall_raw(SYS_modfind, modules[i]);
		printf("ucardbus: module %s %s\n", modules[i], id >= 0 ? "found" : "missing");
	}
	static const char *const names[] = {
		"dev.cbb.0.%desc", "dev.cardbus.0.%desc", "dev.pccard.0.%desc", "dev.pci.0.%desc",
	};
	for (unsigned i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		show(names[i]);
	printf("ucardbus: done, %d failed\n", failures);
	ulib_stay();
}

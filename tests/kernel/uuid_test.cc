// Self-test of the UUID generator on the real image: the generator's
// locks and clock are live, a UUID prints in its text form, and uuidgen
// refuses bad counts and kernel addresses.

#include "selftest.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uuid.h"

namespace kernel {

static void
uuid_selftest(void *)
{
	if (!selftest_enabled("uuid"))
		return;
	uint64_t t0 = uuid_time();
	uuid u{};
	u.time_low = uint32_t(t0);
	u.time_mid = uint16_t(t0 >> 32);
	u.time_hi_and_version = uint16_t((t0 >> 48) & 0xfff) | 0x1000;
	u.clock_seq_hi_and_reserved = 0x80;
	uuid_node(reinterpret_cast<uint16_t *>(u.node));
	printf("selftest: uuid ");
	printf_uuid(&u);
	printf("\n");

	uuid kernel_store[2];
	uuidgen_args zero{user_ptr<uuid>::from_raw(kernel_store), 0}, kernel_addr{user_ptr<uuid>::from_raw(kernel_store), 2};
	int e0 = uuidgen(curthread, &zero);
	int e1 = uuidgen(curthread, &kernel_addr);
	printf("selftest: uuidgen count 0 error %d\n", e0);
	printf("selftest: uuidgen kernel store error %d\n", e1);
	bool later = uuid_time() >= t0;
	printf("selftest: uuid time %s\n", later ? "advances" : "went back");
	bool ok = e0 == EINVAL && e1 == EFAULT && later;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(uuid_selftest, SI_SUB_KTHREAD_INIT, SI_ORDER_ANY, uuid_selftest, nullptr);

} // namespace kernel

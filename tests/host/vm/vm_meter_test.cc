// The VM statistics as programs read them: each counter is the global
// count plus this processor's, the system totals, and the load averages.

#include <gtest/gtest.h>

#include "../kern/sysctl_fixture.h"
#include "vm_page_fixture.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/vmmeter.h"

namespace kernel {

namespace {

// Reads a sysctl by name on behalf of thread0, passing no new value. T must have exactly the size
// of the variable: the length goes in as the buffer size and comes back as the bytes written, and
// a mismatch gives -1 even though the call succeeded.
template <typename T>
int
read_sysctl(const char *name, T *out)
{
	size_t len = sizeof(T);
	int error = kernel_sysctlbyname(&thread0, name, out, &len, nullptr, 0, nullptr, 0);
	if (error == 0 && len != sizeof(T))
		return -1;
	return error;
}

TEST(VmMeter, CountersAddThisProcessorsShare)
{
	register_static_sysctls_once();
	struct counter_case {
		const char *name;
		u_int vmmeter::*field;
	};
	// A member pointer picks the same counter in the global structure and in this processor's
	// copy. With 1000 in one and 234 in the other, only their sum reads 1234.
	const counter_case cases[] = {
		{"vm.stats.sys.v_swtch", &vmmeter::v_swtch},
		{"vm.stats.sys.v_soft", &vmmeter::v_soft},
		{"vm.stats.vm.v_vm_faults", &vmmeter::v_vm_faults},
		{"vm.stats.vm.v_free_count", &vmmeter::v_free_count},
		{"vm.stats.vm.v_kthreadpages", &vmmeter::v_kthreadpages},
	};
	for (const counter_case &c : cases) {
		// Both copies outlive the test, so they are put back. The checks in the loop are EXPECTs,
		// which let the restore run after a failure.
		u_int saved = cnt.*c.field, saved_cpu = PCPU_PTR(cnt)->*c.field;
		cnt.*c.field = 1000;
		PCPU_PTR(cnt)->*c.field = 234;
		u_int value = 0;
		EXPECT_EQ(read_sysctl(c.name, &value), 0) << c.name;
		EXPECT_EQ(value, 1234u) << c.name;
		cnt.*c.field = saved;
		PCPU_PTR(cnt)->*c.field = saved_cpu;
	}
}

// A separate suite, because googletest does not let TEST and TEST_F share a suite name.
class VmTotals : public VmTest {};

TEST_F(VmTotals, KernelProcessesCountNoThreadsAndObjectsCountTheirPages)
{
	register_static_sysctls_once();
	vmtotal before;
	// Filled with ones, so a field reads zero only if the handler wrote it.
	memset(&before, 0xff, sizeof(before));
	ASSERT_EQ(read_sysctl("vm.vmtotal", &before), 0);
	EXPECT_EQ(before.t_rq, 0);
	EXPECT_EQ(before.t_dw, 0);
	EXPECT_EQ(before.t_pw, 0);
	EXPECT_EQ(before.t_sl, 0);
	EXPECT_EQ(before.t_sw, 0);
	EXPECT_EQ(before.t_pad, 0);
	EXPECT_EQ(before.t_free, int32_t(cnt.v_free_count + cnt.v_cache_count));

	// An object nobody maps counts in the totals but not as active; one
	// shadowed twice counts as shared too.
	vm_object_t plain = vm_object_allocate(OBJT_DEFAULT, 7);
	vm_object_t shared = vm_object_allocate(OBJT_DEFAULT, 3);
	// The count is set by hand with no shadow objects behind it, so it goes back to 0 before the
	// object is released. Sizes of 7 and 3 pages add 10 to the total, of which 3 are shared.
	shared->shadow_count = 2;
	vmtotal after;
	ASSERT_EQ(read_sysctl("vm.vmtotal", &after), 0);
	EXPECT_EQ(after.t_vm - before.t_vm, 10);
	EXPECT_EQ(after.t_avm, before.t_avm);
	EXPECT_EQ(after.t_vmshr - before.t_vmshr, 3);
	EXPECT_EQ(after.t_avmshr, before.t_avmshr);
	shared->shadow_count = 0;
	vm_object_deallocate(shared);
	vm_object_deallocate(plain);
}

TEST(VmMeter, LoadAveragesWithTheirScale)
{
	register_static_sysctls_once();
	u_int saved[4];
	memcpy(saved, averunnable, sizeof(saved));
	// Three averages followed by the scale. The small value 7 shows that the numbers are passed on
	// raw, not divided by 2048.
	const u_int set[4] = {2048, 1024, 7, 2048};
	memcpy(averunnable, set, sizeof(set));
	loadavg la = {};
	ASSERT_EQ(read_sysctl("vm.loadavg", &la), 0);
	EXPECT_EQ(la.ldavg[0], 2048u);
	EXPECT_EQ(la.ldavg[1], 1024u);
	EXPECT_EQ(la.ldavg[2], 7u);
	EXPECT_EQ(la.fscale, 2048);
	memcpy(averunnable, saved, sizeof(saved));
}

} // namespace

} // namespace kernel

// /dev/tty without a controlling terminal resolves to "ctty", whose open
// fails with 6 (device not configured).

#include "../devfs/devfs_fixture.h"

#include "sys/tty.h"

namespace kernel {

TEST_F(DevfsTest, TtyWithoutControllingTerminalIsCttyAndDoesNotOpen)
{
	static bool initted;
	if (!initted)
		ctty_drvinit(nullptr);
	initted = true;
	ASSERT_FALSE(proc0.p_flag & P_CONTROLT);
	vnode *vp;
	ASSERT_EQ(look("/dev/tty", &vp), 0);
	ASSERT_EQ(vp->v_type, VCHR);
	EXPECT_STREQ(devtoname(vp->v_rdev), "ctty");
	EXPECT_EQ(vp->v_rdev->si_devsw->d_open(vp->v_rdev, FREAD, 0, curthread), ENXIO);
	vrele(vp);
}

} // namespace kernel

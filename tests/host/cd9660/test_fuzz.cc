// Damaged volumes: random bytes of the descriptors, directories and Rock
// Ridge areas of a real volume changed, then mounted and walked whole.
// Every step may fail, none may crash, loop or read outside its buffer
// (the sanitizer build checks the last).

#include <random>

#include "diskfs_fixture.h"
#include "fs/cd9660/iso.h"

namespace kernel {
namespace {

const std::string fuzz_images = CD9660_IMAGES;

class IsoFuzzTest : public DiskTest {
protected:
	int visited = 0;

	void SetUp() override
	{
		DiskTest::SetUp();
		(void)vfs_register(&cd9660_vfsconf);
	}

	void walk(const std::string &dir, int depth)
	{
		if (depth > 12 || visited > 400)
			return;
		for (auto &e : listing(dir)) {
			if (e.first == "." || e.first == ".." || e.first.empty() ||
			    e.first.find('/') != std::string::npos)
				continue;
			visited++;
			std::string path = dir + "/" + e.first;
			vnode *vp = vn(path, nullptr, NOFOLLOW);
			if (vp == nullptr)
				continue;
			vattr va;
			(void)VOP_GETATTR(vp, &va, td->td_ucred, td);
			vtype t = vp->v_type;
			if (t == VREG) {
				char buf[4096];
				int resid;
				(void)read_at(vp, buf, sizeof(buf), 0, &resid);
			}
			vput(vp);
			if (t == VLNK)
				(void)link_target(path);
			if (t == VDIR)
				walk(path, depth + 1);
		}
	}
};

TEST_F(IsoFuzzTest, DamagedVolumesNeverCrash)
{
	const std::vector<uint8_t> base = read_file(fuzz_images + "/rr.iso");
	ASSERT_FALSE(base.empty());
	uint32_t root = isonum_733(&base[16 * 2048 + 156 + 2]);
	std::mt19937 rng(20);
	int mounted = 0;
	for (int round = 0; round < 150; round++) {
		disk.image = base;
		int flips = 1 + int(rng() % 24);
		for (int i = 0; i < flips; i++) {
			// Mostly the directories and their continuation areas just
			// after the root; sometimes the descriptors.
			size_t at = rng() % 8 == 0 ? 16 * 2048 + rng() % (3 * 2048) :
			    size_t(root) * 2048 + rng() % (24 * 2048);
			if (at < disk.image.size())
				disk.image[at] = uint8_t(rng());
		}
		std::vector<std::string> opts;
		if (round % 3 == 1)
			opts.push_back("norrip");
		if (mount_with(&cd9660_vfsconf, iso_mountfs, opts) != 0)
			continue;
		mounted++;
		visited = 0;
		walk("/mnt", 0);
		unmount();
	}
	EXPECT_GT(mounted, 50);
}

} // namespace
} // namespace kernel

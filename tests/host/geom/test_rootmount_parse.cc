// Root names ("type:device") split into their type and device.

#include <gtest/gtest.h>

#include "sys/errno.h"
#include "sys/mountroot.h"

using namespace kernel;

// Each case goes through vfs_mountroot_parse() and, when the call succeeds, both outputs are
// compared; after an error they are not looked at. The type ends at the first character that is
// not accepted, so "uFs:/dev/md0" yields "u", and with no colon right behind it the path falls
// back to "root_device". Outputs are cut to their buffers: 20 letters leave 15, and the
// 105-character path leaves 87, each with room for the NUL.
TEST(RootSpec, SplitsTypeAndDevice)
{
	const std::string long_type(20, 'a');
	const std::string long_path = "/dev/" + std::string(100, 'x');
	struct {
		const char *from;
		int error;
		const char *type, *path;
	} cases[] = {
		{"ufs:/dev/md0", 0, "ufs", "/dev/md0"},
		{"cd9660:cd0", 0, "cd9660", "cd0"},
		{"ufs", 0, "ufs", "root_device"},		// no colon
		{"ufs:", 0, "ufs", "root_device"},
		{"ufs:/dev/ad0s1a extra", 0, "ufs", "/dev/ad0s1a"},
		{"Ufs:/dev/md0", EINVAL, "", ""},		// upper case first
		{"uFs:/dev/md0", 0, "u", "root_device"},	// type cut at the upper case
		{":md0", EINVAL, "", ""},
		{"", EINVAL, "", ""},
		{nullptr, EINVAL, "", ""},
		{long_type.c_str(), 0, "aaaaaaaaaaaaaaa", "root_device"},
	};
	for (const auto &c : cases) {
		char type[MNAMELEN_TYPE], path[MNAMELEN_PATH];
		EXPECT_EQ(vfs_mountroot_parse(c.from, type, sizeof type, path, sizeof path), c.error)
		    << (c.from ? c.from : "(null)");
		if (c.error == 0) {
			EXPECT_STREQ(type, c.type) << c.from;
			EXPECT_STREQ(path, c.path) << c.from;
		}
	}
	std::string from = "ufs:" + long_path;
	char type[MNAMELEN_TYPE], path[MNAMELEN_PATH];
	ASSERT_EQ(vfs_mountroot_parse(from.c_str(), type, sizeof type, path, sizeof path), 0);
	EXPECT_EQ(std::string(path), long_path.substr(0, 87)) << "cut at 87 characters";
}

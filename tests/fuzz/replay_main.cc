// Replays a corpus through the fuzz target without libFuzzer: every file
// of the directories given, once.
// Large-file directory reads: the 32-bit ones fail on big file systems.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int
main(int argc, char **argv)
{
	int files = 0;
	for (int i = 1; i < argc; i++) {
		DIR *d = opendir(argv[i]);
		if (d == nullptr) {
			std::fprintf(stderr, "cannot open %s\n", argv[i]);
			return 1;
		}
		while (dirent *e = readdir(d)) {
			if (e->d_name[0] == '.')
				continue;
			std::string path = std::string(argv[i]) + "/" + e->d_name;
			FILE *f = std::fopen(path.c_str(), "rb");
			if (f == nullptr)
				continue;
			std::vector<uint8_t> buf;
			int c;
			while ((c = std::fgetc(f)) != EOF)
				buf.push_back(static_cast<uint8_t>(c));
			std::fclose(f);
			LLVMFuzzerTestOneInput(buf.data(), buf.size());
			files++;
		}
		closedir(d);
	}
	std::printf("replayed %d inputs\n", files);
	return files > 0 ? 0 : 1;
}

// The show commands that print other subsystems' state: the message
// buffer, the allocators' counts and the per-CPU records.
#include "ddb_fixture.h"
#include "sys/malloc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/msgbuf.h"
#include "sys/proc.h"
#include "vm/uma.h"

using namespace kernel;

TEST_F(DdbFixture, ShowMsgbufPrintsHeaderAndRingFromReadPointer)
{
	msgbuf *saved = msgbufp;
	int saved_mapped = msgbufmapped;
	static char area[64];
	static msgbuf mb;
	msgbuf_init(&mb, area, sizeof(area));
	for (const char *p = "old\nhello ddb\n"; *p != '\0'; p++)
		msgbuf_addchar(&mb, *p);
	mb.read_seq = 4;	// "old\n" already read by the log device
	msgbufp = &mb;
	msgbufmapped = 1;
	std::string out = run("show msgbuf");
	char head[160];
	::snprintf(head, sizeof(head),
	    "msgbufp = %p\nmagic = %x, size = %d, r= %u, w = %u, ptr = %p, cksum= %u\n",
	    static_cast<void *>(&mb), MSG_MAGIC, int(mb.size), 4u, 14u,
	    static_cast<void *>(mb.data), mb.cksum);
	EXPECT_EQ(out.rfind(head, 0), 0u) << out;
	// The ring starts at the read pointer and wraps round to the old text.
	EXPECT_NE(out.find("hello ddb\n"), std::string::npos) << out;
	EXPECT_LT(out.find("hello ddb\n"), out.find("old\n")) << out;
	msgbufmapped = 0;
	EXPECT_EQ(run("show msgbuf"), "msgbuf not mapped yet\n\n");
	msgbufp = saved;
	msgbufmapped = saved_mapped;
}

static malloc_type M_DDBSHOW[1] = {{nullptr, 0, 0, 0, 0, 0, M_MAGIC, "ddbshow", nullptr, {}}};

TEST_F(DdbFixture, ShowAllocatorCounts)
{
	if (!uma_started())
		malloc_init(M_TEMP);	// brings up the size zones
	malloc_init(M_DDBSHOW);
	free(malloc(40, M_DDBSHOW, M_WAITOK), M_DDBSHOW);
	void *held = malloc(40, M_DDBSHOW, M_WAITOK);
	std::string m = run("show malloc");
	EXPECT_EQ(m.rfind("              Type       Allocs        Frees         Used\n", 0), 0u) << m;
	EXPECT_NE(m.find("\n           ddbshow            2            1            1\n"),
	    std::string::npos) << m;
	free(held, M_DDBSHOW);
	malloc_uninit(M_DDBSHOW);
	std::string u = run("show uma");
	EXPECT_EQ(u.rfind("              Zone       Allocs        Frees         Used    Cache\n", 0), 0u)
	    << u;
	EXPECT_NE(u.find("\n          UMA Kegs "), std::string::npos) << u;
	EXPECT_NE(u.find("\n         UMA Zones "), std::string::npos) << u;
}

TEST_F(DdbFixture, ShowPcpuTakesTheAddressAsDecimalDigits)
{
	std::string cur = run("show pcpu");
	EXPECT_EQ(cur.rfind("cpuid        = 0\ncurthread    = ", 0), 0u) << cur;
	EXPECT_NE(cur.find("\nAPIC ID      = "), std::string::npos) << cur;
	EXPECT_NE(cur.find("\ncurrentldt   = 0x"), std::string::npos) << cur;
	EXPECT_EQ(run("show pcpu 12"), "CPU 12 not found\n\n");
	EXPECT_EQ(run("show pcpu 0").rfind("cpuid        = 0\n", 0), 0u);
	std::string all = run("show allpcpu");
	EXPECT_EQ(all.rfind("Current CPU: 0\n\ncpuid        = 0\n", 0), 0u) << all;
}

// One line per open-file record: its type name, counts and the first
// process holding it; a record in no table shows pid -1 and "-".
TEST_F(DdbFixture, ShowFilesListsEveryOpenFileRecord)
{
	filelistinit(nullptr);
	filedesc *saved = proc0.p_fd;
	proc0.p_fd = fdinit(nullptr);
	file *held;
	int fd;
	ASSERT_EQ(falloc(&thread0, &held, &fd), 0);
	held->f_type = DTYPE_PIPE;
	held->f_flag = FREAD | FWRITE;
	file *loose;
	ASSERT_EQ(falloc(&thread0, &loose, &fd), 0);
	loose->f_type = DTYPE_KQUEUE;
	fdclose(proc0.p_fd, loose, fd, &thread0);	// off the table, still referenced
	std::string out = run("show files");
	EXPECT_EQ(out.rfind("    File Type     Data     Flag GCFl Count MCount    Vnode  FPID         FCmd\n", 0),
	    0u) << out;
	char want[160];
	// The kernel's %8p is the bare hexadecimal number, right-aligned.
	::snprintf(want, sizeof(want), "%8x pipe %8x %08x %04x %5d %6d %8x %5d %12s\n",
	    unsigned(uintptr_t(held)), unsigned(uintptr_t(held->f_data)), 3u, 0, 2, 0, 0u,
	    proc0.p_pid, proc0.p_comm);
	EXPECT_NE(out.find(want), std::string::npos) << want << out;
	::snprintf(want, sizeof(want), "%8x unkn ", unsigned(uintptr_t(loose)));
	size_t at = out.find(want);
	ASSERT_NE(at, std::string::npos) << out;
	std::string line = out.substr(at, out.find('\n', at) - at);
	EXPECT_EQ(line.substr(line.size() - 19), "    -1            -") << line;	// " %5d %12s"
	fdrop(loose, &thread0);
	fdrop(held, &thread0);
	fdfree(&thread0);
	proc0.p_fd = saved;
}

// Pipes through the descriptor layer and their file operations, with the
// buffer memory from a bounded allocator of the test's own so that
// allocation failures can be staged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fd/fd_fixture.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/filio.h"
#include "sys/pipe.h"
#include "sys/stat.h"
#include "machine/host_console.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// Buffers above this size are refused (0: none refused).
u_int refuse_above;
bool refuse_all;

caddr_t
test_alloc(u_int size)
{
	if (refuse_all || (refuse_above != 0 && size > refuse_above))
		return nullptr;
	return static_cast<caddr_t>(std::calloc(1, size));
}

void
test_free(caddr_t addr, u_int)
{
	std::free(addr);
}

class PipeTest : public FdTest {
protected:
	int fds[2] = {-1, -1};
	int pipes_before = 0;
	int kva_before = 0;

	void SetUp() override
	{
		FdTest::SetUp();
		static bool once;
		if (!once) {
			pipeinit(nullptr);
			once = true;
		}
		pipe_kva = {test_alloc, test_free};
		refuse_above = 0;
		refuse_all = false;
		piperesizeallowed = 1;
		maxpipekva = 16 << 20;
		pipes_before = amountpipes;
		kva_before = amountpipekva;
		host_console_clear();
	}

	void TearDown() override
	{
		for (int fd : fds)
			if (fd >= 0)
				close_fd(fd);
		EXPECT_EQ(amountpipes, pipes_before) << "pipes left";
		EXPECT_EQ(amountpipekva, kva_before) << "buffer space left";
		FdTest::TearDown();
	}

	void make()
	{
		ASSERT_EQ(kern_pipe(&thread0, fds), 0);
	}

	file *fp(int fd) { return proc0.p_fd->fd_ofiles[fd]; }
	pipe_end *end(int fd) { return static_cast<pipe_end *>(fp(fd)->f_data); }

	void close_fd(int &fd)
	{
		file *f = fp(fd);
		fdclose(proc0.p_fd, f, fd, &thread0);
		fd = -1;
	}

	void set_nonblock(int fd) { fp(fd)->f_flag |= FNONBLOCK; }

	// One read or write of len bytes: the error and the bytes moved.
	std::pair<int, int> io(int fd, void *buf, int len, uio_rw rw)
	{
		iovec iov = {buf, size_t(len)};
		uio u = kernel_uio(&iov, 0, rw, &thread0);
		file *f = fp(fd);
		int error = rw == UIO_READ ? fo_read(f, &u, f->f_cred, 0, &thread0) :
		    fo_write(f, &u, f->f_cred, 0, &thread0);
		return {error, len - u.uio_resid};
	}
	std::pair<int, int> put(int n, char c = 'w')
	{
		std::vector<char> b(size_t(n), c);
		return io(fds[1], b.data(), n, UIO_WRITE);
	}
	std::pair<int, int> get(int n, std::vector<char> *out = nullptr)
	{
		std::vector<char> b(static_cast<size_t>(n));
		auto r = io(fds[0], b.data(), n, UIO_READ);
		if (out != nullptr)
			out->assign(b.begin(), b.begin() + r.second);
		return r;
	}
};

using result = std::pair<int, int>;

TEST_F(PipeTest, BufferEdgeCases)
{
	// Each case starts from a fresh pipe of 16 KiB, non-blocking on both
	// sides, buffers kept at their size unless the case allows resizing.
	struct step {
		char op;	// 'w' write, 'r' read, 'c' close the reader, 'C' close the writer
		int len;
		result want;
	};
	struct {
		const char *name;
		int resize;
		std::vector<step> steps;
		u_int final_size;
	} cases[] = {
		{"read after the writer closed", 0, {{'C', 0, {}}, {'r', 10, {0, 0}}}, 16384},
		{"data then end of file", 0, {{'w', 100, {0, 100}}, {'C', 0, {}},
		    {'r', 1000, {0, 100}}, {'r', 10, {0, 0}}}, 16384},
		{"empty read would block", 0, {{'r', 10, {EAGAIN, 0}}}, 16384},
		{"512 bytes into 511 free: nothing", 0, {{'w', 16384 - 511, {0, 16384 - 511}},
		    {'w', 512, {EAGAIN, 0}}}, 16384},
		{"513 bytes into 511 free: 511 first", 0, {{'w', 16384 - 511, {0, 16384 - 511}},
		    {'w', 513, {EAGAIN, 511}}}, 16384},
		{"full buffer", 0, {{'w', 20000, {EAGAIN, 16384}}, {'w', 1, {EAGAIN, 0}}}, 16384},
		{"reader gone", 0, {{'c', 0, {}}, {'w', 10, {EPIPE, 0}}}, 0},
		{"resizing allowed grows to 64 KiB", 1, {{'w', 100000, {EAGAIN, 65536}}}, 65536},
		{"resizing off keeps the size", 0, {{'w', 100000, {EAGAIN, 16384}}}, 16384},
		{"wrap around the end", 0, {{'w', 10000, {0, 10000}}, {'r', 6000, {0, 6000}},
		    {'w', 10000, {0, 10000}}, {'r', 20000, {0, 14000}}}, 16384},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		make();
		piperesizeallowed = c.resize;
		set_nonblock(fds[0]);
		set_nonblock(fds[1]);
		pipe_end *rend = end(fds[0]);
		unsigned char next_out = 0, next_in = 0;
		for (const step &s : c.steps) {
			if (s.op == 'c') {
				close_fd(fds[0]);
				continue;
			}
			if (s.op == 'C') {
				close_fd(fds[1]);
				continue;
			}
			std::vector<char> b(static_cast<size_t>(s.len));
			result r;
			if (s.op == 'w') {
				for (char &ch : b)
					ch = char(next_out++);
				r = io(fds[1], b.data(), s.len, UIO_WRITE);
				next_out = (unsigned char)(next_out - (s.len - r.second));
			} else {
				r = io(fds[0], b.data(), s.len, UIO_READ);
				int bad = 0;
				for (int i = 0; i < r.second; i++)
					bad += (unsigned char)b[size_t(i)] != next_in++;
				EXPECT_EQ(bad, 0) << "bytes out of order";
			}
			EXPECT_EQ(r, s.want) << s.op << " " << s.len;
		}
		if (fds[0] >= 0)
			EXPECT_EQ(rend->pipe_buffer.size, c.final_size);
		for (int &fd : fds)
			if (fd >= 0)
				close_fd(fd);
	}
}

TEST_F(PipeTest, AllocationFailures)
{
	// No room for 16 KiB: one retry with 4 KiB.
	int retries = pipefragretry, fails = pipeallocfail;
	refuse_above = 4096;
	make();
	EXPECT_EQ(end(fds[0])->pipe_buffer.size, 4096u);
	EXPECT_EQ(pipefragretry, retries + 1);
	// A resize that fails keeps the old buffer and counts.
	int resizefails = piperesizefail;
	set_nonblock(fds[1]);
	EXPECT_EQ(put(10000), result(EAGAIN, 4096));
	EXPECT_EQ(piperesizefail, resizefails + 1);
	EXPECT_EQ(end(fds[0])->pipe_buffer.size, 4096u);
	// The reverse direction has no buffer and gets none.
	refuse_all = true;
	char c = 'x';
	EXPECT_EQ(io(fds[0], &c, 1, UIO_WRITE), result(ENOMEM, 0));
	EXPECT_EQ(pipeallocfail, fails + 1);
	close_fd(fds[0]);
	close_fd(fds[1]);
	// No room at all: creation fails, nothing is left, and the message
	// comes once however often it happens.
	int before = openfiles;
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(kern_pipe(&thread0, fds), ENOMEM);
	fds[0] = fds[1] = -1;
	EXPECT_EQ(openfiles, before);
	EXPECT_EQ(pipeallocfail, fails + 4);
	std::string log = host_console_text();
	const char msg[] = "kern.ipc.maxpipekva exceeded; see tuning(7)\n";
	size_t first = log.find(msg);
	EXPECT_NE(first, std::string::npos);
	EXPECT_EQ(log.find(msg, first + 1), std::string::npos) << log;
}

TEST_F(PipeTest, IoctlStatAndFilters)
{
	make();
	EXPECT_EQ(put(300), result(0, 300));
	int n = -1;
	EXPECT_EQ(fo_ioctl(fp(fds[0]), FIONREAD, &n, nullptr, &thread0), 0);
	EXPECT_EQ(n, 300);
	EXPECT_EQ(fo_ioctl(fp(fds[0]), 0x20007478, &n, nullptr, &thread0), ENOTTY);
	struct stat sb;
	ASSERT_EQ(fo_stat(fp(fds[0]), &sb, thread0.td_ucred, &thread0), 0);
	EXPECT_EQ(sb.st_mode, S_IFIFO);
	EXPECT_EQ(sb.st_size, 300);
	EXPECT_EQ(sb.st_blocks, 1);
	EXPECT_EQ(sb.st_blksize, 4096u);

	// The read filter counts held bytes; the write filter the peer's room.
	// The notes hang on a queue of their own, never scanned.
	static kqueue kq{};
	static bool kq_ready;
	if (!kq_ready) {
		mtx_init(&kq.kq_lock, "kqueue", nullptr, MTX_DEF);
		kq_ready = true;
	}
	struct knote rk{}, wk{};
	rk.kn_kq = wk.kn_kq = &kq;
	rk.kn_fp = fp(fds[0]);
	rk.kn_filter = EVFILT_READ;
	wk.kn_fp = fp(fds[1]);
	wk.kn_filter = EVFILT_WRITE;
	ASSERT_EQ(fo_kqfilter(rk.kn_fp, &rk), 0);
	ASSERT_EQ(fo_kqfilter(wk.kn_fp, &wk), 0);
	EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 1);
	EXPECT_EQ(rk.kn_data, 300);
	EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 1);
	EXPECT_EQ(wk.kn_data, 16384 - 300);
	// These notes belong to no real queue: off the lists before anything
	// posts to them. The filters read only the pipe.
	EXPECT_EQ(end(fds[0])->pipe_sel.si_note.kl_first, &wk) << "on the reader's list";
	rk.kn_fop->f_detach(&rk);
	wk.kn_fop->f_detach(&wk);
	EXPECT_EQ(end(fds[0])->pipe_sel.si_note.kl_first, nullptr);
	set_nonblock(fds[1]);
	(void)put(16384 - 300 - 100);
	EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 0) << "less than 512 bytes of room";
	EXPECT_EQ(wk.kn_data, 100);
	// The reader goes: the write filter reports end of file with data 0,
	// and a new write filter is refused.
	close_fd(fds[0]);
	EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 1);
	EXPECT_TRUE(wk.kn_flags & EV_EOF);
	EXPECT_EQ(wk.kn_data, 0);
	struct knote wk2{};
	wk2.kn_kq = &kq;
	wk2.kn_fp = fp(fds[1]);
	wk2.kn_filter = EVFILT_WRITE;
	EXPECT_EQ(fo_kqfilter(wk2.kn_fp, &wk2), EPIPE);
	wk2.kn_filter = EVFILT_VNODE;
	EXPECT_EQ(fo_kqfilter(wk2.kn_fp, &wk2), EINVAL);
}

} // namespace

} // namespace kernel

#pragma once
// A disk for the disk file-system tests: an in-memory image behind a
// provider of the storage graph, with the provider's device node and a
// device vnode on that node. File systems reach the image the way they
// reach a real disk, through the file-system attachment; the graph's
// threads carry the requests. Requests beyond the image fail with EIO.

#include <cstdint>
#include <string>
#include <vector>

#include "sys/types.h"

namespace kernel {

struct cdev;
struct g_geom;
struct g_provider;
struct vnode;

struct test_disk {
	std::vector<uint8_t> image;	// the disk's bytes; a test may change them
	int reads = 0, writes = 0;	// requests served
	bool fail_all = false;		// every request fails with EIO
	// Writes that reach at or past this byte offset fail with EIO.
	uint64_t fail_writes_from = UINT64_MAX;
	// Called in the storage graph's thread after each read is served.
	void (*on_read)(void *arg) = nullptr;
	void *on_read_arg = nullptr;

	// Puts the image (its size taken now) behind a provider named name,
	// waits for its device node and returns a new unlocked device vnode
	// on it, referenced once.
	vnode *attach(const char *name);
	// Drops the device vnode (if any is left) and withers the provider
	// with its node.
	void detach();
	~test_disk() { detach(); }

	g_geom *geom = nullptr;
	g_provider *provider = nullptr;
	cdev *node = nullptr;
	vnode *devvp = nullptr;
};

// Starts the storage graph with its threads, the device-node and
// attachment classes and the test disk class, once per process.
void test_disk_boot();
// Waits until the graph has run every event and withered every geom
// that was marked for it.
void test_disk_settle();
// A new unlocked device vnode on dev, referenced once.
vnode *test_device_vnode(cdev *dev);

std::vector<uint8_t> read_file(const std::string &path);

} // namespace kernel

#pragma once
// Open-file helpers for the device-node tests. They live in a file of their
// own because the descriptor and vnode headers each define the open-mode
// bits, so no one file includes both.

#include "sys/types.h"

namespace kernel {

struct cdev;
struct file;
struct thread;
struct vnode;

// A file record as the open call leaves it on a device vnode, outside any
// descriptor table.
file *tfile_make(vnode *vp, cdev *dev, u_int fflag);
void tfile_free(file *fp);
int tfile_read(file *fp, void *buf, int len, int *resid);
int tfile_write(file *fp, const void *buf, int len, int *resid);
int tfile_ioctl(file *fp, u_long com, void *data);
int tfile_poll(file *fp, int events);
int tfile_close(file *fp);
off_t tfile_offset(file *fp);

// A descriptor slot of process 0 for an open with a descriptor index.
int tfd_alloc(file **fpp);
// Whether the slot's file was switched to the device's file operations.
bool tfd_is_device(file *fp, cdev *dev);
// Finishes what the open call does (vnode, flags) and closes the slot.
int tfd_close(file *fp, int fd, vnode *vp, u_int fflag);

} // namespace kernel

#!/usr/bin/python3
"""A pass-through file system over a folder, with the faults of a failing
disk or of a file system that keeps no modes:

  faultfs.py SOURCE MOUNTPOINT [--bad NAME:FROM:TO]... [--no-modes]

--bad: reading bytes [FROM, TO) of the file NAME fails with EIO; a read that
starts before FROM delivers the bytes up to it, as a disk with a bad sector
does. --no-modes: chmod and chown answer ENOSYS. Reads and writes go straight
through (direct_io), so a program sees each short read and error as the file
system gives it. Runs in the foreground until SIGTERM or an unmount.
"""

import argparse
import errno
import os

from fusepy import FUSE, FuseOSError, Operations


class FaultFs(Operations):
    def __init__(self, source, bad, no_modes):
        self.source = source
        self.bad = bad
        self.no_modes = no_modes

    def _path(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self._path(path))
        keys = ("st_atime", "st_ctime", "st_mtime", "st_gid", "st_uid", "st_mode", "st_nlink", "st_size")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def open(self, path, flags):
        return os.open(self._path(path), flags & ~os.O_NONBLOCK)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        for name, start, end in self.bad:
            if path.lstrip("/") == name and offset < end and offset + size > start:
                if offset >= start:
                    raise FuseOSError(errno.EIO)
                size = start - offset
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._path(path), length)

    def flush(self, path, fh):
        pass

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def chmod(self, path, mode):
        if self.no_modes:
            raise FuseOSError(errno.ENOSYS)
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        if self.no_modes:
            raise FuseOSError(errno.ENOSYS)
        os.chown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times)

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def symlink(self, target, source):
        os.symlink(source, self._path(target))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files", "f_flag",
                "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}


def bad_region(text):
    name, start, end = text.rsplit(":", 2)
    return name, int(start), int(end)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("mountpoint")
    parser.add_argument("--bad", type=bad_region, action="append", default=[])
    parser.add_argument("--no-modes", action="store_true")
    args = parser.parse_args()
    FUSE(FaultFs(os.path.abspath(args.source), args.bad, args.no_modes), args.mountpoint, foreground=True,
         nothreads=True, direct_io=True)


if __name__ == "__main__":
    main()

// tolvane_restore_file PRISTINE TARGET: makes TARGET the same bytes as
// PRISTINE again, rewriting only the blocks that differ, and flushes it.
// The scale benchmark restores a half-gigabyte bbs.db before every run; a
// run changes a handful of pages, and writing the whole file each time would
// load the disk, and so the runs measured, with far more than the run itself.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

class File {
public:
    File(const char* path, int flags) : path_(path), fd_(::open(path, flags | O_CLOEXEC, 0644)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    const char* Path() const { return path_; }

private:
    const char* path_;
    int fd_;
};

bool Fail(const char* what, const char* path) {
    std::fprintf(stderr, "tolvane_restore_file: %s %s: %s\n", what, path, std::strerror(errno));
    return false;
}

// Reads up to `size` bytes at `offset`; the count read, or -1.
ssize_t ReadBlock(const File& file, char* into, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(file.Descriptor(), into + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool WriteBlock(const File& file, const char* from, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(file.Descriptor(), from + done, size - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool RestoreChangedBlocks(const File& pristine, const File& target) {
    std::vector<char> wanted(kBlockBytes);
    std::vector<char> present(kBlockBytes);
    off_t offset = 0;
    for (;;) {
        const ssize_t size = ReadBlock(pristine, wanted.data(), kBlockBytes, offset);
        if (size < 0) return Fail("cannot read", pristine.Path());
        if (size == 0) break;
        const ssize_t had = ReadBlock(target, present.data(), static_cast<std::size_t>(size), offset);
        if (had < 0) return Fail("cannot read", target.Path());
        if (had != size || std::memcmp(wanted.data(), present.data(), static_cast<std::size_t>(size)) != 0)
            if (!WriteBlock(target, wanted.data(), static_cast<std::size_t>(size), offset))
                return Fail("cannot write", target.Path());
        offset += size;
    }
    if (::ftruncate(target.Descriptor(), offset) != 0) return Fail("cannot truncate", target.Path());
    if (::fsync(target.Descriptor()) != 0) return Fail("cannot flush", target.Path());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tolvane_restore_file PRISTINE TARGET\n");
        return 2;
    }
    const File pristine(argv[1], O_RDONLY);
    if (!pristine.IsOpen()) {
        Fail("cannot open", argv[1]);
        return 1;
    }
    const File target(argv[2], O_RDWR | O_CREAT);
    if (!target.IsOpen()) {
        Fail("cannot open", argv[2]);
        return 1;
    }
    return RestoreChangedBlocks(pristine, target) ? 0 : 1;
}

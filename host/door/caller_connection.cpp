/*
 * Judges from the open descriptors alone whether a caller can be on the line and whether stderr
 * writes to that same line. Two descriptors are compared by what fstat tells of them, since their
 * numbers say nothing about where they lead.
 */
#include "host/door/caller_connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

namespace tolvane::host::door {
namespace {

// One terminal whichever of its names was opened, one socket however often
// it was duplicated.
bool SameLine(int a, int b) {
    struct stat first {}, second {};
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
    // Two device nodes of one terminal differ in inode but share st_rdev; for a socket, device and
    // inode decide.
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

bool IsLineDescriptor(int descriptor) {
    if (::isatty(descriptor) == 1) return true;
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode);
}

bool StderrIsTheCallersLine(std::optional<int> socket) {
    if (!IsLineDescriptor(STDERR_FILENO)) return false;
    // A given socket settles the answer, and stdin and stdout are not looked at.
    if (socket) return SameLine(STDERR_FILENO, *socket);
    for (const int line : {STDIN_FILENO, STDOUT_FILENO})
        if (IsLineDescriptor(line) && SameLine(STDERR_FILENO, line)) return true;
    return false;
}

bool NoCallerConnected(std::optional<int> socket) {
    return !socket && !IsLineDescriptor(STDIN_FILENO) && !IsLineDescriptor(STDOUT_FILENO);
}

}  // namespace tolvane::host::door

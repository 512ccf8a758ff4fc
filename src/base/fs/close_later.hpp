#pragma once
// Letting go of a descriptor off the caller's thread.
//
// The last close of a file that was unlinked or replaced frees its blocks,
// and on a disk mounted with online discard that waits for the disk. A
// writer that replaces files hands the old file's descriptor here, so that
// the freeing happens on a thread of its own while the writer goes on.

namespace zazuv::fsx {

// Closes `fd` soon on the closing thread, or at once when many are waiting
// already, the thread cannot start or this is a child of fork. What still
// waits when the process ends is closed by its exit.
void close_later(int fd);

}  // namespace zazuv::fsx

// A file read whole into memory, as a document's file is read before its database is loaded from it.
//
// A large file costs more in the fresh memory it is read into than in the reading: every 4 KiB of the
// block is a page the kernel must find and clear when the copy first reaches it. A file of several
// megabytes is therefore read in a few parts at once, each on a thread of its own (the calling thread
// reads the first), so that the pages are found on several processors while the bytes are copied. What
// comes back is the same as one read from the start to the end: a file that grew while it was read is read
// on to its new end, and one that shrank ends where its bytes ended.
//
// A plain function: safe on any thread; the helper threads it starts end before it returns.
#pragma once

#include <QByteArray>
#include <QString>

// The whole file; empty (not null) data for an empty file, null data for one that cannot be opened.
QByteArray ReadWholeFile(const QString& path);

// Lets go of a file's bytes read by ReadWholeFile, its pages given back a step at a time before the block
// is freed: unmapping tens of megabytes at once holds the process's address space for milliseconds, and
// every other thread that faults a page in or takes memory from the system meanwhile waits for it.
void ReleaseWholeFile(QByteArray bytes);

// Below this size a file is read in one part: starting a thread would cost more than it saves.
constexpr qint64 kWholeFilePartBytes = qint64{4} << 20;
// The most parts a file is read in at once.
constexpr int kWholeFileMostParts = 8;

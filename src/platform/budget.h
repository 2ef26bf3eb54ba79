// How large the run's fixed buffers are. A build for a small memory (DOS, 64 KB of
// data for everything) takes less of each; nothing else in the program knows which
// build it is.
#pragma once

#include <cstddef>

namespace vordale::budget {

#ifdef VORDALE_SMALL_MEMORY
inline constexpr size_t kUserFileBlockRecords = 8;  // records read at a time
inline constexpr size_t kListingBlockRecords = 8;   // the same, by a listing
inline constexpr size_t kTextChunkBytes = 512;      // a text file read at a time
inline constexpr size_t kBulletinBufferBytes = 1024;
inline constexpr size_t kDocumentBlockBytes = size_t{2} << 10;
// The most the scan takes from the heap beyond what the run holds before it: its
// block of records, the journal's file and line, and the passing texts of a record.
inline constexpr size_t kScanHeapBytes = size_t{6} << 10;
inline constexpr size_t kJournalBufferBytes = 2048;  // the undo's marks before a write
inline constexpr size_t kJournalReadBytes = 2048;    // a journal read at a time
inline constexpr size_t kJournalTailBytes = 256;     // read back over a file's end
inline constexpr size_t kUndoMarksPerGroup = 64;  // put back, then flushed, then marked
// Whether the run writes its journal's lines a group at a time (a block's, then one
// flush) or flushes each line before its level: a group's plan has no room in the
// DOS program's 64 KB of code.
inline constexpr bool kJournalGroups = false;
// Whether a write past a board's cut is taken back over the zeros before it to the
// end of the last record that holds anything (a disk with holes shows them from a
// whole block on), or only to the written record's start: DOS's FAT has no holes,
// and the search has no room in the DOS program's code.
inline constexpr bool kCutBackOverZeros = false;
// Whether a real run puts the warnings its preview would give on standard error:
// they have no room in the DOS program's code.
inline constexpr bool kRunWarnings = false;
// Whether standard output into a file or a pipe is gathered into blocks, or written
// through at each write as on a screen: DOS's own buffers gather it already, and a
// block has no room in the DOS program's 64 KB of data.
inline constexpr bool kStdoutGathered = false;
// Whether the hot paths of the scan take their longer, quicker forms (a quotient by
// 1 without a division, a name hashed a word at a time): the DOS program's code has
// no room for them, and its speed is the disk's.
inline constexpr bool kQuickPaths = false;
#else
inline constexpr size_t kUserFileBlockRecords = 3328;  // about 1 MiB
// A listing writes no level, so its blocks are no journal's groups: at about 256 KiB
// a block is still in the core's own cache when its records are visited.
inline constexpr size_t kListingBlockRecords = 832;
inline constexpr size_t kTextChunkBytes = size_t{32} << 10;
inline constexpr size_t kBulletinBufferBytes = size_t{256} << 10;
inline constexpr size_t kDocumentBlockBytes = size_t{1} << 20;
inline constexpr size_t kScanHeapBytes = size_t{2} << 20;
inline constexpr size_t kJournalBufferBytes = size_t{256} << 10;
inline constexpr size_t kJournalReadBytes = size_t{64} << 10;
inline constexpr size_t kJournalTailBytes = 4096;
inline constexpr size_t kUndoMarksPerGroup = 4096;
inline constexpr bool kJournalGroups = true;
inline constexpr bool kCutBackOverZeros = true;
inline constexpr bool kRunWarnings = true;
inline constexpr bool kStdoutGathered = true;
inline constexpr bool kQuickPaths = true;
#endif

}  // namespace vordale::budget

// One run's file calls, as strace recorded them, turned into what a file system must keep: data
// written to a file, a file cut, a name made, moved or removed, a file or a folder synced. Only
// files under one root folder count; the programs' libraries, standard output and the like are
// left out. Paths are relative to that root ("." is the root itself). A trace that cannot be
// read gives an empty list and a reason.
#pragma once

#include <string>
#include <vector>

namespace tr::test {

struct FileOp {
    enum Kind { Write, Truncate, Create, Rename, Unlink, SyncFile, SyncFolder };
    Kind kind;
    int file = -1;            // Write, Truncate, Create, SyncFile: which file (an inode of the model)
    long long offset = 0;     // Write: where; Truncate: the new length
    std::string bytes;        // Write
    std::string path;         // Create, Rename (from), Unlink; SyncFolder: the folder
    std::string target;       // Rename (to)
    std::string line;         // the call in words, for messages
};

// The files present before the run: each regular file under the root, its path and bytes. The
// model's file numbers for them are their places in this list.
struct FileTree {
    std::vector<std::pair<std::string, std::string>> files;  // path, bytes; sorted by path
    std::vector<std::string> folders;                         // every folder but the root, sorted
};

FileTree snapshot(const std::string& root);
// Lays tree down under root (which exists and is empty).
void layDown(const FileTree& tree, const std::string& root);

struct FileTrace {
    std::vector<FileOp> ops;
    int files = 0;  // the model's file count: the snapshot's files, then each file the run made
    std::string error;
};

// Reads strace's output (made with -f -y -xx and a string size larger than any write) of a run
// whose working folder was root and whose files before the run were before.
FileTrace readTrace(const std::string& straceOutput, const std::string& root, const FileTree& before);

// The folder of a relative path: "." for a file in the root.
std::string folderOf(const std::string& path);

}  // namespace tr::test

#pragma once
// How the simulator opens what it writes: only files it made itself, never through a link, so a
// name that someone else prepared (a link to another file, a file of theirs) is refused instead
// of being written or appended to.
#include <sys/types.h>

#include <string>

namespace qlx::sim {

// A new file at `path`, open for writing: -1 with errno EEXIST when anything is there already.
int CreateNewFile(const std::string& path, mode_t mode);

// The --out folder: made when missing; refused (false, the reason in `error`) unless it belongs
// to this user and not everyone may write it, so nobody else can put a link or file in it.
bool PrepareOutputFolder(const std::string& dir, std::string& error);

// A file in the --out folder, made anew: what was there (a file of an earlier run) is removed.
int ReplaceFileInOwnFolder(const std::string& path, mode_t mode);

}  // namespace qlx::sim

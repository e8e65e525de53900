// What the operator is told about values of the configuration that will not do what they seem
// to, and about the files the run looks for and makes: a cancel pattern that cancels nobody, the
// block lines an unset key leaves, a DELETE pattern, a capture that is not where it was looked
// for, paths that are read from different folders, a command file made new. Each says its line
// on standard error through Notes; none changes, keeps or stops anything.
#pragma once

#include "config/config_store.h"
#include "text/notes.h"

namespace tr {

// Each CID value that holds a blank or a tab, which no sender ID does, and each that holds text
// then "#", since a "#" inside a line starts no comment; with its line of configPath.
void warnAboutCancelPatterns(ConfigStore& store, const char* configPath, const Notes& notes);

// NETID, UPFILE or UPFMT not set, with the line every block will carry instead
// (SenderNetID:ID/(null), UpFile:(null)/FMT).
void warnAboutBlockKeys(ConfigStore& store, const char* configPath, const Notes& notes);

// Each DELETE value with "*" or "?" that names no file: DELETE names a path, not a pattern.
void warnAboutDeletePatterns(ConfigStore& store, const char* configPath, const Notes& notes);

// CMDMAIL and TRCMDFILE one relative and one absolute, with the real path of each; not when the
// absolute one is a device.
void warnAboutMixedPaths(ConfigStore& store, const char* configPath, const Notes& notes);

// The four above, in turn: what checkConfiguration adds for the values.
void warnAboutValues(ConfigStore& store, const char* configPath, const Notes& notes);

// After "No CommandMail.": CMDMAIL not set, or the path looked for, the folder it was looked in
// and why it was not there (openError, ENOENT or ENOTDIR); for a relative path, also a file of
// that name beside the configuration.
void explainNoCapture(const char* configPath, const char* capturePath, int openError, const Notes& notes);

// After the commit of a run that made the command file at path, which did not exist before.
void tellNewCommandFile(const char* path, const Notes& notes);

}  // namespace tr

/*
 * Decides whether the record of taken mail is kept, and enters mails in it without appending their
 * blocks. In mode Held the first mail loads the command file into run.recording, and each gathered
 * block is searched for in those bytes; mode Every skips the file. The caller gathers run.block
 * first.
 */
#include "driver/recording.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "text/text_stream.h"

namespace tr {

namespace {

// The file at path, whole, as bytes; false with errno set.
bool readWholeFile(const char* path, std::string& bytes) {
    bytes.clear();
    TextStream file;
    if (!file.open(path, "rb")) return errno == ENOENT;  // no command file holds no block
    for (LinePiece piece; file.readLine(1 << 16, piece);) {
        bytes.append(piece.text.data(), piece.length);
        // A newline goes back only where the piece ended its line, so a long line read in pieces
        // and a last line without a newline keep their bytes.
        if (piece.ended) bytes += '\n';
    }
    const bool read = !file.failed();
    file.close();
    return read;
}

}  // namespace

bool recordWanted(ConfigStore& store, const Transaction& transaction) {
    const char* taken = store.findFirst("TAKEN", nullptr);
    // Just these three spellings turn the record off; "oFF" leaves it to keepsRecord().
    if (taken != nullptr &&
        (std::strcmp(taken, "off") == 0 || std::strcmp(taken, "OFF") == 0 || std::strcmp(taken, "Off") == 0))
        return false;
    return transaction.keepsRecord();
}

int recordMail(Run& run, const Digest128& id, long long line, const char* senderId) {
    Recording& recording = run.recording;
    const bool every = recording.mode == Recording::Mode::Every;
    if (!every && !recording.commandFileRead) {
        recording.commandFileRead = true;
        if (!readWholeFile(run.transaction.path(), recording.commandFileBytes))
            return stopRun(run, Stop::CannotMake, run.transaction.path(), std::strerror(errno));
    }
    if (every || recording.commandFileBytes.find(run.block.bytes()) != std::string::npos) {
        run.record.take(id, run.clock);
        ++recording.recorded;
        std::fprintf(run.output.out, "%lld [%s] recorded as taken\n", line, senderId);
    } else {
        ++recording.left;
        std::fprintf(run.output.out, "%lld [%s] left: its block is not in the command file\n", line, senderId);
    }
    return 0;
}

}  // namespace tr

// TextFile: one open file with its path and mode, an error flag that tells how the last
// operation went (0 succeeded, 1 failed), and a line count with an optional line limit that
// writeText will not pass. It reads and writes through TextStream, so "t" modes mean CR LF in the
// file and Ctrl-Z as its end. Nothing is printed and nothing throws: callers read error().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/text_stream.h"

namespace tr {

class TextFile {
public:
    // A lineLimit above 0 first counts the file's lines (reads of at most 499 bytes each).
    // A null path fails like a file that cannot be opened.
    TextFile(const char* path, const char* mode, std::int32_t lineLimit = -1);
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile() = default;

    const int& error() const { return error_; }
    TextStream& stream() { return stream_; }

    char* readLine(char* buffer, int size);
    // Null with error() 0 when the line read begins with prefix (compared over prefixLength bytes).
    char* readLineUntil(char* buffer, int size, const char* prefix, int prefixLength);
    // 1 when the stream rejected the text, 0 otherwise (also when the line limit refused it).
    int writeText(const char* text);
    // Pieces of at most width bytes of the file's tab-expanded lines; buffer holds width + 1.
    char* readFolded(char* buffer, int width, int tabWidth);

    // Closes the file for a while; -2 in a write mode, else the offset to resume at.
    long long suspend();
    // Reopens a suspended file; -1 goes on where it was suspended, else at the given offset.
    void resume(long long offset);
    long long position();
    std::int32_t lineCount() const { return lineCount_; }

    // Writes out what is buffered and closes; false when a write or the close failed.
    bool close();
    // Writes out what is buffered and flushes the file to stable storage.
    bool sync();

private:
    bool isReadMode() const { return !mode_.empty() && (mode_[0] == 'r' || mode_[0] == 'R'); }
    bool suspended() const { return savedPosition_ != -1; }

    TextStream stream_;
    int error_ = 0;
    std::string path_;
    std::string mode_;
    std::string foldRest_;
    bool foldPending_ = false;
    long long savedPosition_ = -1;
    std::int32_t lineCount_ = 0;
    std::int32_t lineLimit_ = 0;
};

}  // namespace tr

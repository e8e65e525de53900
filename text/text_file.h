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
    // Every piece of a line read or passed by count goes to tap too (TextStream::setLineTap).
    void setLineTap(LineTap* tap) { stream_.setLineTap(tap); }

    char* readLine(char* buffer, int size);
    // Reads what readLine(buffer, size) reads, less a final newline, as text that holds until the
    // next read: a common line where it stands in the stream's buffer, any other from buffer. The
    // text ends where the line does as a C string, at its first NUL byte. False at the end of the
    // file, as readLine.
    bool readLineText(char* buffer, int size, std::string_view& text);
    // Bytes the last successful readLine delivered, NUL bytes inside the line included.
    std::size_t lastReadLength() const { return lastReadLength_; }
    // Lines read to their newline so far: the next read starts line linesCompleted() + 1.
    long long linesCompleted() const { return linesCompleted_; }
    // Passes over what readLine(buffer, size) would read, unread; false at the end of the file.
    bool passLine(int size) {
        bool ended;
        if (size < 2 || !stream_.passLine(static_cast<std::size_t>(size), ended)) return false;
        if (ended) ++linesCompleted_;
        return true;
    }
    // Passes over count pieces as passLine(size) does, fewer where the file ends.
    void passLines(int count, int size) {
        if (count > 0 && size >= 2)
            linesCompleted_ += static_cast<long long>(stream_.passLines(static_cast<std::size_t>(count), static_cast<std::size_t>(size)));
    }
    // Passes over the lines ahead, and pieces of lines, that readLine(buffer, size) would read
    // and that cannot hold clue, as TextStream::skipLinesWithout does, and counts them.
    void skipLinesWithout(std::string_view clue, int size) {
        if (size >= 2) linesCompleted_ += static_cast<long long>(stream_.skipLinesWithout(clue, static_cast<std::size_t>(size)));
    }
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
    std::size_t lastReadLength_ = 0;
    long long linesCompleted_ = 0;
    std::string path_;
    std::string mode_;
    std::string foldRest_;
    bool foldPending_ = false;
    long long savedPosition_ = -1;
    std::int32_t lineCount_ = 0;
    std::int32_t lineLimit_ = 0;
};

// Inline: the scan calls it for every line of a capture.
inline char* TextFile::readLine(char* buffer, int size) {
    error_ = 0;
    if (size < 2 || !stream_.getLine(buffer, static_cast<std::size_t>(size), lastReadLength_)) {
        error_ = 1;
        return nullptr;
    }
    if (buffer[lastReadLength_ - 1] == '\n') ++linesCompleted_;
    return buffer;
}

// Inline: the scan reads three lines of every mail with it, and most are common lines.
inline bool TextFile::readLineText(char* buffer, int size, std::string_view& text) {
    if (size >= 2 && stream_.takeCommonLine(static_cast<std::size_t>(size), text)) {
        error_ = 0;
        ++linesCompleted_;
        return true;
    }
    if (readLine(buffer, size) == nullptr) return false;
    if (buffer[lastReadLength_ - 1] == '\n') buffer[lastReadLength_ - 1] = '\0';
    text = buffer;
    return true;
}

}  // namespace tr

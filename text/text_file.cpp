/*
 * Wraps a TextStream with an error flag, line counting, folding and the means to close a file and
 * take it up again later. savedPosition_ holds the state: -1 while not suspended, -2 when
 * suspended in a write mode, otherwise the read offset. The path and mode are kept because resume
 * opens the file again with them.
 */
#include "text/text_file.h"

#include <algorithm>
#include <cstring>

#include "text/string_helpers.h"

namespace tr {

namespace {

constexpr int kCountingReadSize = 500;
constexpr int kFoldReadSize = 255;

}  // namespace

char* TextFile::readLine(char* buffer, int size) {
    std::size_t length;
    error_ = size >= 2 && stream_.getLine(buffer, static_cast<std::size_t>(size), length) ? 0 : 1;
    return error_ == 0 ? buffer : nullptr;
}

TextFile::TextFile(const char* path, const char* mode, std::int32_t lineLimit) {
    if (path == nullptr) {
        error_ = 1;
        mode_ = mode;
        return;
    }
    if (lineLimit > 0) {
        TextStream counter;
        if (counter.open(path, mode)) {
            // This counts pieces, not newlines: a line of 1200 bytes adds 3 (499, 499 and 202).
            for (LinePiece piece; counter.readLine(kCountingReadSize - 1, piece);) ++lineCount_;
            counter.close();
            lineLimit_ = lineLimit;
        }
    }
    error_ = stream_.open(path, mode) ? 0 : 1;
    path_ = path;
    mode_ = mode;
}

char* TextFile::readLineUntil(char* buffer, int size, const char* prefix, int prefixLength) {
    if (readLine(buffer, size) == nullptr) return nullptr;
    // The matching line has been read and stays in buffer; a prefixLength of 0 or less stops at
    // any line.
    if (prefixLength <= 0 || std::strncmp(buffer, prefix, static_cast<std::size_t>(prefixLength)) == 0)
        return nullptr;
    return buffer;
}

int TextFile::writeText(const char* text) {
    error_ = 0;
    if (lineLimit_ > 0 && lineCount_ >= lineLimit_) {
        error_ = 1;
        return 0;
    }
    std::size_t length = byteLength(text);
    if (!stream_.write(text, length)) {
        error_ = 1;
        return 1;
    }
    // Newlines are counted, so a text without one leaves the count unchanged.
    lineCount_ += static_cast<std::int32_t>(std::count(text, text + length, '\n'));
    return 0;
}

char* TextFile::readFolded(char* buffer, int width, int tabWidth) {
    const std::size_t cut = width < 1 ? 1 : static_cast<std::size_t>(width);
    std::string piece;
    if (foldPending_) {
        // The rest was tab-expanded when its line was read, so it is not expanded again.
        piece.swap(foldRest_);
    } else {
        char line[kFoldReadSize];
        if (readLine(line, sizeof line) == nullptr) return nullptr;
        piece = line;
        expandTabs(piece, tabWidth);
    }
    // With width 4, "abcdefghij" comes out as "abcd", "efgh" and "ij" over three calls; a piece of
    // exactly 4 bytes leaves nothing pending.
    foldPending_ = piece.size() > cut;
    if (foldPending_) {
        foldRest_.assign(piece, cut);
        piece.resize(cut);
    }
    std::memcpy(buffer, piece.c_str(), piece.size() + 1);
    return buffer;
}

long long TextFile::suspend() {
    if (suspended()) return savedPosition_;
    if (isReadMode()) {
        // The offset must be taken before the stream closes; if it cannot be told, reading resumes
        // at 0.
        long long at = stream_.tell();
        savedPosition_ = at >= 0 ? at : 0;
    } else {
        savedPosition_ = -2;
    }
    stream_.close();
    return savedPosition_;
}

void TextFile::resume(long long offset) {
    if (!suspended()) return;
    // Appending needs no offset, so the argument is ignored. After a failed open the file stays
    // suspended and resume can be called again.
    if (savedPosition_ == -2) {
        mode_[0] = 'a';  // a "wt" file reopens for appending and keeps what it holds
        if (stream_.open(path_.c_str(), mode_.c_str()))
            savedPosition_ = -1;
        else
            error_ = 1;
        return;
    }
    error_ = 0;
    if (!stream_.open(path_.c_str(), mode_.c_str())) {
        error_ = 1;
        return;
    }
    // Set only after a successful open, so a failed resume keeps the old offset.
    if (offset != -1) savedPosition_ = offset;
    stream_.seek(savedPosition_);
    savedPosition_ = -1;
}

long long TextFile::position() {
    if (suspended()) return -1;
    return isReadMode() ? stream_.tell() : -2;
}

bool TextFile::close() { return stream_.isOpen() && stream_.close(); }

bool TextFile::sync() { return stream_.isOpen() && stream_.sync(); }

}  // namespace tr

// A buffered file stream with the text mode of the capture and command files: files are opened
// in binary, reading drops every CR and stops for good at a Ctrl-Z, writing turns each newline
// into CR LF. Offsets are file offsets (CR bytes counted). A mode holding "b" is binary.
// Failures are reported by results (false, -1) and leave errno as the system set it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "text/byte_search.h"

namespace tr {

class Digest;

// Sees every piece of a line the stream hands out or passes over by count (every getLine,
// takeCommonLine, passLine, passLines; not the lines skipLinesWithout passes by clue search):
// its bytes after the CR and Ctrl-Z rules, up to its first NUL byte (as a C-string reader sees
// the piece), without the newline; ended when the piece ended its line. The pieces of one line,
// fed one after another, are the line whatever the read sizes.
struct LineTap {
    virtual void line(std::string_view bytes, bool ended) = 0;

protected:
    ~LineTap() = default;
};

class TextStream {
public:
    TextStream() = default;
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;
    ~TextStream();

    // Modes as the standard library knows them: "r", "w", "a", each optionally with "+", "t", "b";
    // "x" with "w" fails when the file exists already.
    // A directory is refused (EISDIR): it holds no text.
    bool open(const char* path, const char* mode);
    bool isOpen() const { return fd_ >= 0; }
    // Null detaches. The tap stays set when the stream is opened again.
    void setLineTap(LineTap* tap) { tap_ = tap; }

    // Reads at most size - 1 bytes, stopping after a newline, which stays; NUL-terminates.
    // False when nothing could be read (end of file or a read error).
    bool getLine(char* buffer, std::size_t size);
    // The same, with the number of bytes delivered (NUL bytes inside the line included).
    bool getLine(char* buffer, std::size_t size, std::size_t& length);
    // Reads one whole line of any length, newline kept.
    bool getLine(std::string& line);
    // Reads the next line as getLine(buffer, size) does when it is a common line (whole in the
    // buffer, shorter than size, free of Ctrl-Z and lone CR) and leaves its text where it stands:
    // text is its bytes before CR LF or LF, up to its first NUL byte (where the line ends as a C
    // string), and holds until the next read. False, with nothing read, for any other line.
    bool takeCommonLine(std::size_t size, std::string_view& text);
    // Passes over what getLine(buffer, size) would read, unread; false where getLine would be.
    // ended tells whether that was up to and including a newline.
    bool passLine(std::size_t size, bool& ended);
    // Passes over count pieces as passLine does, fewer where the file ends; the newlines passed.
    std::size_t passLines(std::size_t count, std::size_t size);
    // Passes over the lines ahead that cannot hold clue (which holds no CR or LF) in any piece
    // getLine(buffer, size) would read of them; the number of newlines passed. It stops at the
    // first line that may, after those of its pieces that cannot, and wherever a line needs more
    // than the common rule (a Ctrl-Z, a lone CR, the buffer's end), so a reader that goes on with
    // getLine of that size meets the same pieces, less only those. An empty clue passes nothing.
    std::size_t skipLinesWithout(std::string_view clue, std::size_t size) {
        return clueAtReadPosition(clue) ? 0 : skipLinesWithoutSearching(clue, size);
    }

    // A stream opened for reading only refuses every write at once (false, errno EBADF) and
    // stays good for reading.
    bool write(const char* data, std::size_t size);
    bool write(const char* text);
    // Writes one line that holds no newline, and then its line end (CR LF in text mode and in
    // binary mode alike): the form every line of a command block takes.
    bool writeLine(const char* data, std::size_t size);
    // Formatted write; the number of bytes formatted, or -1 when the stream fails.
#ifdef __MINGW32__
    int printf(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
#else
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif

    long long tell();
    bool seek(long long offset);
    bool flush();
    // Forgets what is buffered for writing, unwritten: for a writer that takes its writes back.
    void discardPending() { pending_ = 0; }
    bool sync();   // flushes to stable storage; a stream that cannot be synced (a device) is fine
    bool close();  // flushes and closes; false when either failed

    int fd() const { return fd_; }
    bool failed() const { return failed_; }

    // Feeds digest every byte read from the file: those read so far (read again from the file,
    // which is then back where it was) and those read from now on. False when the bytes read so
    // far cannot be read again; failed() then says so.
    bool digestInto(Digest* digest);
    // Reads what the file still holds after the text read so far; true when that is nothing,
    // or nothing but Ctrl-Z bytes after the Ctrl-Z that ended the text. False when text is left
    // unread or a read fails (failed() then tells).
    bool restIsEndOfText();

private:
    // Whether the bytes at the read position, before any stop of the common rule, begin with
    // clue: a header line mostly follows an end line at once, and then nothing is passed.
    bool clueAtReadPosition(std::string_view clue) const {
        if (clue.empty() || readPos_ + clue.size() > plainEnd_ || !text_ || !isOpen()) return false;
        return sameBytes(buffer_.get() + readPos_, clue.data(), clue.size());
    }
    std::size_t skipLinesWithoutSearching(std::string_view clue, std::size_t size);
    bool fill();
    template <class Append>
    std::size_t readLineInto(std::size_t room, Append append);
    bool getLineByTheRule(char* buffer, std::size_t size, std::size_t& length);
    std::size_t findPlainEnd(std::size_t from) const;
    std::size_t findNul(std::size_t from) const;
    void findStopAndNul();
    std::string_view beforeNul(std::string_view text);
    void findStopAgainIfPassed();
    const char* commonLine(std::size_t room, std::size_t& plain);
    bool stopReading();
    bool startWriting();
    bool appendRaw(const char* data, std::size_t size);
    void feedTap(const char* data, std::size_t size, bool ended);

    int fd_ = -1;
    bool text_ = true;
    bool readOnly_ = false;  // opened with "r" and no "+"
    bool failed_ = false;
    bool endOfText_ = false;  // a Ctrl-Z was met
    std::unique_ptr<char[]> buffer_;
    std::size_t readPos_ = 0;
    std::size_t readEnd_ = 0;
    // Text mode, for the bytes read: the first Ctrl-Z or CR that no LF follows at or after the
    // read position (readEnd_ when none). A line before it is read by the common rule alone.
    std::size_t plainEnd_ = 0;
    // Text mode: the first NUL byte at or after the place it was last looked for from (readEnd_
    // when none). A line that ends before it holds none.
    std::size_t nulAt_ = 0;
    std::size_t pending_ = 0;  // bytes waiting to be written
    Digest* digest_ = nullptr;
    LineTap* tap_ = nullptr;
    std::string tapPiece_;  // a piece read by the line rule, for the tap
    long long bytesRead_ = 0;  // from the file, since it was opened
};

}  // namespace tr

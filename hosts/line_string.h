// A line as a NUL-terminated text, for the pattern tests that take C strings.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace tr {

class LineString {
public:
    explicit LineString(std::string_view line) {
        if (line.size() < sizeof room_) {
            if (!line.empty()) std::memcpy(room_, line.data(), line.size());
            room_[line.size()] = '\0';
            text_ = room_;
        } else {
            longer_.assign(line);
            text_ = longer_.c_str();
        }
    }
    const char* c_str() const { return text_; }

private:
    char room_[256];  // what the line reads hold
    std::string longer_;
    const char* text_;
};

}  // namespace tr

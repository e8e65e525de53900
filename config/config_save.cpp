// Writing a store back as key=value lines the loader reads again. A field holding "=", a blank
// or a double quote is written in quotes, with its backslashes and double quotes escaped; a
// double-byte character is never looked into. An entry whose line would read back as something
// else is refused, and the save with it. The new file is written beside the old one and put in
// its place only when every line, the sync and the close succeeded, so a failed save leaves the
// old configuration as it was.
#include "config/config_save.h"

#include <cstring>
#include <string>

#include "config/config_edit.h"
#include "config/field_splitter.h"
#include "platform/platform.h"
#include "text/string_helpers.h"
#include "text/text_stream.h"

namespace tr {

namespace {

constexpr char kNeedsQuotes[] = "= \t\"";
constexpr char kEscaped[] = "\\\"";

// A field as it stands in a line: itself, or quoted with its backslashes and quotes escaped.
std::string fieldText(const char* field) {
    if (countInSet(field, kNeedsQuotes) == 0) return field;
    std::string quoted = field;
    escapeChars(quoted, kEscaped);
    quoted.insert(quoted.begin(), '"');
    quoted += '"';
    return quoted;
}

// The line of one entry, without its newline: "key=value", or "key" for an empty value.
std::string lineOf(const ConfigEntry& entry) {
    if (*entry.value() == '\0') return fieldText(entry.key());
    std::string line = fieldText(entry.key());
    line += '=';
    line += fieldText(entry.value());
    return line;
}

// Whether the loader reads line back as entry. Its text mode drops CR and ends the text at
// Ctrl-Z, a newline ends the line, a line that begins with "#" or ";" is a comment and an empty
// one is passed over; what is left must split into the same key and value (a field that ends in
// a lone lead byte would take the byte after it for its second byte).
bool readsBackAs(const std::string& line, const ConfigEntry& entry) {
    if (line.empty() || line[0] == '#' || line[0] == ';') return false;
    if (line.find_first_of("\r\n\x1A") != std::string::npos) return false;
    FieldSplitter splitter(line.c_str(), Quotes | RemoveBlanks);
    const char* key = splitter.nextField('=');
    const char* value = splitter.nextField('=');
    return std::strcmp(key, entry.key()) == 0 && std::strcmp(value != nullptr ? value : "", entry.value()) == 0;
}

}  // namespace

std::size_t purgeTemporaryKeys(ConfigStore& store) {
    const char pattern[3] = {store.temporaryKeyPrefix(), '*', '\0'};
    return ConfigEditor(store).removeAllMatches(pattern);
}

int saveStore(ConfigStore& store) {
    const std::string& path = store.path();
    const std::string temporary = path + "." + std::to_string(sys::processId()) + ".new";
    TextStream out;
    if (!out.open(temporary.c_str(), "wxt")) {
        store.errorFlags_ |= OpenFailed;
        return -1;
    }
    sys::copyPermissions(path.c_str(), out.fd());
    if (store.flags() & PurgeTemporaryKeys) purgeTemporaryKeys(store);

    bool written = true;
    for (const ConfigEntry& entry : store.entries()) {
        const std::string line = lineOf(entry);
        written = readsBackAs(line, entry) && out.write(line.data(), line.size()) && out.write("\n", 1);
        if (!written) break;
    }
    written = written && out.sync();
    written = out.close() && written;
    if (!written || !sys::replaceFile(temporary.c_str(), path.c_str())) {
        sys::removeFile(temporary.c_str());  // a leftover of a save that failed already
        store.errorFlags_ |= WriteFailed;
        return -1;
    }
    // The new name must last as well as the new text.
    if (!sys::syncDirectoryOf(path.c_str())) {
        store.errorFlags_ |= WriteFailed;
        return -1;
    }
    return 0;
}

}  // namespace tr

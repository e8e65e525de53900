// Writing a store back as key=value lines the loader reads again. A field holding "=", a blank
// or a double quote is written in quotes, with its backslashes and double quotes escaped; a
// double-byte character is never looked into. The new file is written beside the old one and
// put in its place only when every line, the sync and the close succeeded, so a failed save
// leaves the old configuration as it was.
#include <cstdio>
#include <string>

#include "config/config_store.h"
#include "platform/platform.h"
#include "text/string_helpers.h"
#include "text/text_stream.h"

namespace tr {

namespace {

constexpr char kNeedsQuotes[] = "= \t\"";
constexpr char kEscaped[] = "\\\"";

// Writes one field with its format ("%s" around the text, quoted where needed); false on failure.
bool writeField(TextStream& out, const char* field, const char* plainFormat, const char* quotedFormat) {
    if (countInSet(field, kNeedsQuotes) == 0) return out.printf(plainFormat, field) != -1;
    std::string escaped = field;
    escapeChars(escaped, kEscaped);
    return out.printf(quotedFormat, escaped.c_str()) != -1;
}

}  // namespace

std::size_t ConfigStore::purgeTemporaryKeys() {
    const char pattern[3] = {temporaryKeyPrefix_, '*', '\0'};
    std::size_t removed = 0;
    while (removeMatch(pattern) != 0) ++removed;
    return removed;
}

bool ConfigStore::writeEntries(TextStream& out) const {
    for (const ConfigEntry* entry = head_; entry != endMarker_; entry = entry->next_) {
        bool written = *entry->value() != '\0'
                           ? writeField(out, entry->key(), "%s=", "\"%s\"=") &&
                                 writeField(out, entry->value(), "%s\n", "\"%s\"\n")
                           : writeField(out, entry->key(), "%s\n", "\"%s\"\n");
        if (!written) return false;
    }
    return true;
}

int ConfigStore::save() {
    const std::string temporary = path_ + "." + std::to_string(sys::processId()) + ".new";
    TextStream out;
    if (!out.open(temporary.c_str(), "wxt")) {
        errorFlags_ |= OpenFailed;
        return -1;
    }
    sys::copyPermissions(path_.c_str(), out.fd());
    if (flags_ & PurgeTemporaryKeys) purgeTemporaryKeys();

    bool written = writeEntries(out) && out.sync();
    written = out.close() && written;
    if (!written || !sys::replaceFile(temporary.c_str(), path_.c_str())) {
        sys::removeFile(temporary.c_str());
        errorFlags_ |= WriteFailed;
        return -1;
    }
    sys::syncDirectoryOf(path_.c_str());
    return 0;
}

}  // namespace tr

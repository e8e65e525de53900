// Writing a store back as key=value lines the loader reads again. A field holding "=", a blank
// or a double quote is written in quotes, with its backslashes and double quotes escaped; a
// double-byte character is never looked into. The new file is written beside the old one and
// put in its place only when every line, the sync and the close succeeded, so a failed save
// leaves the old configuration as it was.
#include "config/config_save.h"

#include <cstdio>
#include <string>

#include "config/config_edit.h"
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

// Writes one entry as a line: "key=value", or "key" for an empty value.
bool writeEntry(TextStream& out, const ConfigEntry& entry) {
    if (*entry.value() == '\0') return writeField(out, entry.key(), "%s\n", "\"%s\"\n");
    return writeField(out, entry.key(), "%s=", "\"%s\"=") && writeField(out, entry.value(), "%s\n", "\"%s\"\n");
}

}  // namespace

std::size_t purgeTemporaryKeys(ConfigStore& store) {
    const char pattern[3] = {store.temporaryKeyPrefix_, '*', '\0'};
    ConfigEditor editor(store);
    std::size_t removed = 0;
    while (editor.removeMatch(pattern) != 0) ++removed;
    return removed;
}

int saveStore(ConfigStore& store) {
    const std::string& path = store.path_;
    const std::string temporary = path + "." + std::to_string(sys::processId()) + ".new";
    TextStream out;
    if (!out.open(temporary.c_str(), "wxt")) {
        store.errorFlags_ |= OpenFailed;
        return -1;
    }
    sys::copyPermissions(path.c_str(), out.fd());
    if (store.flags_ & PurgeTemporaryKeys) purgeTemporaryKeys(store);

    bool written = true;
    for (const ConfigEntry* entry = store.head_; written && entry != store.endMarker_; entry = entry->next_)
        written = writeEntry(out, *entry);
    written = written && out.sync();
    written = out.close() && written;
    if (!written || !sys::replaceFile(temporary.c_str(), path.c_str())) {
        sys::removeFile(temporary.c_str());
        store.errorFlags_ |= WriteFailed;
        return -1;
    }
    sys::syncDirectoryOf(path.c_str());
    return 0;
}

}  // namespace tr

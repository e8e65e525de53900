#include "driver/options.h"

#include <cstring>

namespace tr {

namespace {

// An option is a word of two bytes or more that begins with "-": "-" alone names a file.
bool looksLikeOption(const char* word) { return word[0] == '-' && word[1] != '\0'; }

struct OptionName {
    const char* word;
    bool Options::*flag;
};

constexpr OptionName kOptionNames[] = {
    {"--dry-run", &Options::dryRun},
    {"--help", &Options::help},
    {"--version", &Options::version},
};

// Sets the flag that word names; false when it names none.
bool takeOption(const char* word, Options& options) {
    for (const OptionName& name : kOptionNames) {
        if (std::strcmp(word, name.word) != 0) continue;
        options.*name.flag = true;
        return true;
    }
    return false;
}

}  // namespace

Options parseOptions(int argumentCount, char* const* arguments) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argumentCount; ++i) {
        const char* word = arguments[i];
        if (!optionsEnded && looksLikeOption(word)) {
            if (std::strcmp(word, "--") == 0)
                optionsEnded = true;
            else if (!takeOption(word, options) && options.unknownOption == nullptr)
                options.unknownOption = word;
            continue;
        }
        if (options.configPath == nullptr) options.configPath = word;
    }
    return options;
}

}  // namespace tr

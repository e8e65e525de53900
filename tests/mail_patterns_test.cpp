/*
 * Writes a configuration to a temporary file, loads the three mail patterns from it through a
 * ConfigStore, and checks either the texts or the error. Both tests go through load, which reads
 * the texts from a copy once the original is out of scope.
 */
#include "hosts/mail_patterns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support.h"

namespace {

// Owns its strings, so the results outlast the store and the temporary directory, which end with
// load.
struct Loaded {
    bool ok;
    std::string header, mark, end, error;
};

Loaded load(const std::string& config) {
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), config);
    tr::ConfigStore store(dir.file("t.cfg").c_str(), tr::LoadOnCreate, '&');
    std::optional<tr::MailPatterns> kept;
    Loaded loaded{};
    {
        tr::MailPatterns patterns{};
        loaded.ok = tr::loadMailPatterns(store, patterns, loaded.error);
        kept = patterns;  // a format keeps a copy; the texts must outlive the original
    }
    if (loaded.ok) {
        loaded.header = kept->header;
        loaded.mark = kept->mark;
        loaded.end = kept->end;
    }
    return loaded;
}

TEST(MailPatterns, KeptWithTheirStarRunsCollapsed) {
    // The three stars before From become one, as do the two after it; a lone star stays.
    Loaded l = load("FHEAD=\"No.***From **\"\r\nMAILHEAD=\"Subject: *\"\r\nMAILEND=\"**?**(END)\"\r\n");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.header, "No.*From *");
    EXPECT_EQ(l.mark, "Subject: *");
    EXPECT_EQ(l.end, "*?*(END)");
}

TEST(MailPatterns, TheFirstMissingKeyIsReported) {
    // The empty file lacks all three keys yet names FHEAD, so the order of the checks matters.
    struct {
        const char* config;
        const char* error;
    } cases[] = {
        {"MAILHEAD=a\r\nMAILEND=b\r\n", "Not found FHEAD in .CFG File!\n"},
        {"FHEAD=a\r\nMAILEND=b\r\n", "Not found MAILHEAD in .CFG File!\n"},
        {"FHEAD=a\r\nMAILHEAD=b\r\n", "Not found MAILEND in .CFG File!\n"},
        {"", "Not found FHEAD in .CFG File!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        Loaded l = load(c.config);
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.error, c.error);
    }
}

}  // namespace

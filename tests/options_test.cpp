// The command line: which words are options, which is the configuration file and which are
// refused, as the parser sees them and as an operator meets them on all four programs (options
// in every position, abbreviations, unknown options, "--", --help, --version and --dry-run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture_cases.h"
#include "operator/options.h"
#include "ktbbs_fixture.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

// One parser case: the words of a command line and the options they must give. The program's name
// is left out here because the test puts it in front itself. The rows fill the fields by position,
// so a field added or moved here means changing each row.
struct Row {
    std::vector<std::string> words;  // after the program's name
    // Compared with EXPECT_STREQ, which takes two null pointers as equal and a null against a text
    // as different. A null here therefore checks that no file was found, which is not the same as
    // an empty name.
    const char* configPath;          // null: none
    bool dryRun, help, version, repair;
    // The first word refused, not the last: "-n a.cfg -q" gives "-n". For short options it is the
    // dash and one byte, so "-ab" gives "-a" and the two bytes after the dash in "-\x82\xA0" give
    // "-\x82". A long option is named whole, with its value, as in "--dry-run=yes".
    const char* unknownOption;       // "": none
};

// The first word that is not an option is the file and later ones are ignored. The first "--" ends
// the options and is dropped, so in "-- -- x" the second "--" is the file name and "x" is ignored.
// A long option may be shortened but not lengthened, and its case counts: "--dry" is taken, while
// "--dry-runs" and "--DRY-RUN" are refused.
const Row kRows[] = {
    {{}, nullptr, false, false, false, false, ""},
    {{"a.cfg"}, "a.cfg", false, false, false, false, ""},
    {{"a.cfg", "b.cfg"}, "a.cfg", false, false, false, false, ""},
    {{"--dry-run", "a.cfg"}, "a.cfg", true, false, false, false, ""},
    {{"a.cfg", "--help", "--version"}, "a.cfg", false, true, true, false, ""},
    {{"--repair", "a.cfg"}, "a.cfg", false, false, false, true, ""},
    {{"a.cfg", "--dry", "--he", "--v", "--rep"}, "a.cfg", true, true, true, true, ""},
    {{"--", "--help"}, "--help", false, false, false, false, ""},
    {{"--", "--", "x"}, "--", false, false, false, false, ""},
    {{"a.cfg", "--", "-n"}, "a.cfg", false, false, false, false, ""},
    {{"-"}, "-", false, false, false, false, ""},
    {{"-n", "a.cfg", "-q"}, "a.cfg", false, false, false, false, "-n"},
    {{"-ab"}, nullptr, false, false, false, false, "-a"},
    {{"--DRY-RUN"}, nullptr, false, false, false, false, "--DRY-RUN"},
    {{"--dry-run=yes"}, nullptr, false, false, false, false, "--dry-run=yes"},
    {{"--dry-runs"}, nullptr, false, false, false, false, "--dry-runs"},
    {{"---"}, nullptr, false, false, false, false, "---"},
    {{"-\x82\xA0"}, nullptr, false, false, false, false, "-\x82"},
};

// Parsed twice in a row, as in-process runs do: what the library keeps between calls must not leak.
TEST(Options, EachWordIsAnOptionTheFileOrIgnored) {
    for (const Row& row : kRows) {
        // A copy, because argv needs writable characters and the table is const.
        std::vector<std::string> words = row.words;
        words.insert(words.begin(), "trcmdkt");
        std::string trace;
        for (const std::string& word : words) trace += word + " ";
        SCOPED_TRACE(trace);
        std::vector<char*> argv;
        // The pointers go into the strings of words, so nothing may be added to or removed from
        // words after this loop: moving a string could leave argv pointing at freed memory.
        for (std::string& word : words) argv.push_back(word.data());
        // argv[argc] is null, as main gets it. The count passed to the parser is words.size(),
        // which leaves this entry out.
        argv.push_back(nullptr);
        // Both passes share one argv. If the first pass reorders the words, the second starts from
        // that new order and must still give the same answer.
        for (int pass = 0; pass < 2; ++pass) {
            const tr::Options options = tr::parseOptions(static_cast<int>(words.size()), argv.data());
            EXPECT_STREQ(options.configPath, row.configPath);
            EXPECT_EQ(options.dryRun, row.dryRun);
            EXPECT_EQ(options.help, row.help);
            EXPECT_EQ(options.version, row.version);
            EXPECT_EQ(options.repair, row.repair);
            EXPECT_EQ(options.unknownOption, row.unknownOption);
        }
    }
}


// What differs between the four programs in their help and version texts. The command is also the
// name looked for at the start of the --version output; the name in capitals belongs to the HELP
// line; the host line is part of the banner and the second line of --version.
struct Program {
    const char* command;
    const char* name;
    const char* hostLine;
    const char* version;
};

const Program kPrograms[] = {
    {"trcmdkt", "TRCMDKT", "Type KTBBS Version 0.03", "0.03"},
    {"trcmdnif", "TRCMDNIF", "Type NIFTY-Serve Version 0.02", "0.02"},
    {"trcmdvs", "TRCMDVS", "Type VS Version 0.02", "0.02"},
    {"trcmdbm", "TRCMDBM", "Type BIG-Model Version 0.02", "0.02"},
};

TEST(OperatorOptions, HelpAndVersion) {
    tr::test::TempDir dir;
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.command);
        auto version = tr::test::runProgram(p.command, {"--version"}, dir.path());
        EXPECT_EQ(version.status, 0);
        // The package's version, whatever the build makes it, then the host format's own.
        const std::string first = std::string(p.command) + " (thornreach-cmd) ";
        // Splits the output after its first line, whose version number is not fixed here. The
        // check has to be an ASSERT: with no newline, npos + 1 wraps to 0 and the substr below
        // would compare the whole output instead of its remainder.
        const std::size_t versionEnd = version.output.find('\n');
        ASSERT_NE(versionEnd, std::string::npos);
        // rfind from position 0 can match at the very start and nowhere else, so this is a test
        // for a prefix. A miss gives npos, not 0.
        EXPECT_EQ(version.output.rfind(first, 0), 0u);
        // Something must follow the prefix. For trcmdkt the prefix is 25 characters long, so a
        // newline at index 25 would mean an empty package version and fail; 26 is the lowest index
        // that passes.
        EXPECT_GT(versionEnd, first.size());
        EXPECT_EQ(version.output.substr(versionEnd + 1), std::string(p.hostLine) +
                  "\nCopyright (c) 2026 The Thornreach developers. MIT licence, no warranty.\n");
        // Checks the table against itself: a version changed in one column and forgotten in the
        // other fails here.
        EXPECT_NE(std::string(p.hostLine).find(std::string(" Version ") + p.version), std::string::npos);
        EXPECT_EQ(version.errors, "");
        auto help = tr::test::runProgram(p.command, {"--help"}, dir.path());
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.errors, "");
        EXPECT_EQ(help.output.rfind(tr::test::banner(p.hostLine) + "\nHELP:" + p.name + " <.cfg> [--dry-run]\n", 0), 0u);
        // The spaces around each word tie it to an entry of the list, so that a mention inside a
        // sentence does not count. The exit statuses also need the newline before them, since a
        // bare digit is easily found elsewhere.
        for (const char* listed : {"  --dry-run ", "  --help ", "  --version ", "  -- ", "  CMDMAIL ", "  TRCMDFILE ",
                                   "  NETID ", "  UPFILE ", "  UPFMT ", "  CID ", "  DELETE ", "Exit status:\n",
                                   "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 "}) {
            SCOPED_TRACE(listed);
            EXPECT_NE(help.output.find(listed), std::string::npos);
        }
        // The three pattern keys must be in the help of the other programs and absent from that of
        // trcmdnif. Comparing the result of the search with this flag checks both directions, so a
        // key listed by a program that should not have it fails too.
        const bool patterns = std::string(p.command) != "trcmdnif";
        for (const char* key : {"  FHEAD ", "  MAILHEAD ", "  MAILEND "}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(help.output.find(key) != std::string::npos, patterns);
        }
        // The same two-way check for IDLEN, which trcmdkt alone may list.
        EXPECT_EQ(help.output.find("  IDLEN ") != std::string::npos, std::string(p.command) == "trcmdkt");
    }
    // Anything else is a configuration file's name, as before.
    tr::test::writeFile(dir.file("--help"), "CMDMAIL=none\r\n");
    // The word starts with "." and not with a dash, so it is taken as a file name although the
    // file itself is called "--help". The "No CommandMail." answer shows that the configuration
    // was read and no help was printed.
    auto asFile = tr::test::runProgram("trcmdkt", {"./--help"}, dir.path());
    EXPECT_EQ(asFile.output, tr::test::banner("Type KTBBS Version 0.03") + "No CommandMail.\n\n");
}

TEST(OperatorOptions, HelpAndVersionFailWhenTheirOutputCannotBeWritten) {
    tr::test::TempDir dir;
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        tr::test::RunLimits full;
        full.outputDeviceFull = true;
        auto result = tr::test::runProgram("trcmdkt", {option}, dir.path(), full);
        EXPECT_EQ(result.status, 1);
        // Only the start of the message is compared, because the rest is the system's own text for
        // the error. The status matters as much: a script must not take a lost help text for
        // success.
        EXPECT_EQ(result.errors.rfind("trcmdkt: cannot write the output: ", 0), 0u);
    }
}

// What a command line made the program do, told apart by what it printed and left on disk.
enum class Outcome { Run, DryRun, Help, Version, Usage, Refused };

// One command line for the whole program and what must come of it. The expected output, errors,
// status and files are worked out from the outcome in the test, so a row holds no texts of its
// own.
struct CommandLine {
    const char* note;
    std::vector<std::string> arguments;
    Outcome outcome;
    // Read for Refused rows only; the default lets the others leave it out.
    const char* refused = "";  // the word an unknown-option complaint names
};

// The rows also fix which outcome wins when several apply. An unknown option beats everything,
// even --help beside it; help beats version and a dry run, in whatever order they stand. A line
// without a file is Usage unless help or version was asked for.
const CommandLine kCommandLines[] = {
    {"configuration file alone", {"t.cfg"}, Outcome::Run},
    {"further arguments are ignored", {"t.cfg", "extra", "more"}, Outcome::Run},
    {"dry run after the file", {"t.cfg", "--dry-run"}, Outcome::DryRun},
    {"dry run before the file", {"--dry-run", "t.cfg"}, Outcome::DryRun},
    {"dry run behind an ignored argument", {"t.cfg", "extra", "--dry-run"}, Outcome::DryRun},
    {"dry run twice", {"--dry-run", "t.cfg", "--dry-run"}, Outcome::DryRun},
    {"dry run shortened", {"t.cfg", "--dry"}, Outcome::DryRun},
    {"dry run shortened to one letter", {"--d", "t.cfg"}, Outcome::DryRun},
    {"-- before the file", {"--", "t.cfg"}, Outcome::Run},
    {"-- makes a dash word a file name", {"--", "-n"}, Outcome::Run},
    {"an option after -- is an ignored argument", {"t.cfg", "--", "--dry-run"}, Outcome::Run},
    {"options before -- still count", {"--dry-run", "--", "t.cfg"}, Outcome::DryRun},
    {"a lone dash is a file name", {"-"}, Outcome::Run},
    {"help alone", {"--help"}, Outcome::Help},
    {"help shortened", {"--he"}, Outcome::Help},
    {"help with a file after it", {"--help", "x"}, Outcome::Help},
    {"help after the file", {"t.cfg", "--help"}, Outcome::Help},
    {"help wins over a dry run", {"--dry-run", "t.cfg", "--help"}, Outcome::Help},
    {"help wins over version", {"--version", "--help"}, Outcome::Help},
    {"version alone", {"--version"}, Outcome::Version},
    {"version shortened", {"t.cfg", "--vers"}, Outcome::Version},
    {"version with a file", {"t.cfg", "--version"}, Outcome::Version},
    {"no argument", {}, Outcome::Usage},
    {"only a dry run", {"--dry-run"}, Outcome::Usage},
    {"only --", {"--"}, Outcome::Usage},
    {"short option after the file", {"t.cfg", "-n"}, Outcome::Refused, "-n"},
    {"short option before the file", {"-n", "t.cfg"}, Outcome::Refused, "-n"},
    {"misspelled dry run", {"t.cfg", "--dryrun"}, Outcome::Refused, "--dryrun"},
    {"dry run with a value", {"--dry-run=yes", "t.cfg"}, Outcome::Refused, "--dry-run=yes"},
    {"longer than the option", {"t.cfg", "--dry-runs"}, Outcome::Refused, "--dry-runs"},
    {"short options together: the first is named", {"t.cfg", "-nq"}, Outcome::Refused, "-n"},
    {"unknown option beside a dry run", {"--dry-run", "t.cfg", "-x"}, Outcome::Refused, "-x"},
    {"unknown option beside help", {"--help", "-h"}, Outcome::Refused, "-h"},
    {"unknown option beside version", {"--version", "-V"}, Outcome::Refused, "-V"},
    {"the first unknown option is named", {"-a", "t.cfg", "-b"}, Outcome::Refused, "-a"},
    {"three dashes do not end the options", {"---", "t.cfg"}, Outcome::Refused, "---"},
};

// A directory with one command mail to keep, a configuration that deletes the capture, and the
// same configuration under the names "-n" and "-".
void prepareRun(const tr::test::TempDir& dir) {
    // DELETE names the capture itself, so the disk tells a real run from the rest: afterwards
    // cmd.txt is there and mail.log is gone. After any other outcome it is the other way round.
    const std::string config = tr::test::crlf(
        "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\nMAILHEAD=[CMD]*\n"
        "MAILEND=[END]*\nIDLEN=8\nDELETE=mail.log\n");
    // The rows "-- -n" and "-" use these names as configuration files. With the same contents they
    // must print exactly what t.cfg prints, and so can share its expected texts.
    for (const char* name : {"t.cfg", "-n", "-"}) tr::test::writeFile(dir.file(name), config);
    tr::test::writeFile(dir.file("mail.log"),
                        tr::test::crlf("#0001 96/05/12 21:34 ID: ABC12345\ns\ns\ns\n[CMD]\n-\nMOVE 1 2\n[END]\n"));
}

// Where a text names its run's directory, "DIR" stands in for it; under wine the programs see
// the directory as a Windows path on drive Z:, with backslashes.
std::string withoutDirectory(std::string text, const std::string& dir) {
    // For a directory /tmp/a this gives Z:\tmp\a. A text "Z:\tmp\a\cmd.txt" then becomes
    // "DIR\cmd.txt", and the last replace turns that into "DIR/cmd.txt", the same as from a native
    // run.
    std::string windows = "Z:" + dir;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    // dir must not be empty: an empty name is found at position 0 each time, and the inner loop
    // would never end.
    for (const std::string& name : {windows, dir})
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), "DIR");
    // This turns every backslash left in the text, not just those of paths, so it fits only texts
    // where a backslash has no other meaning.
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// What one program prints for a plain command line, to hold the others against.
tr::test::RunResult reference(const std::vector<std::string>& arguments) {
    tr::test::TempDir dir;
    prepareRun(dir);
    tr::test::RunResult result = tr::test::runProgram("trcmdkt", arguments, dir.path());
    // Only the output is masked. The errors stay as printed, so a dry run that named its directory
    // there would not match the masked errors of the runs compared with it.
    result.output = withoutDirectory(result.output, dir.path());
    return result;
}

TEST(OperatorOptions, EveryCommandLineDoesWhatItSaysAndNothingElse) {
    const std::string banner = tr::test::banner("Type KTBBS Version 0.03");
    // These are taken before the loop below sets POSIXLY_CORRECT, so the second round is held
    // against what the programs print without it.
    const tr::test::RunResult dryRun = reference({"t.cfg", "--dry-run"}), help = reference({"--help"}),
                              version = reference({"--version"});
    // Without good references the comparisons below would mean nothing, as a failing program could
    // agree with itself. The test therefore stops here.
    ASSERT_EQ(dryRun.status, 0);
    ASSERT_EQ(help.status, 0);
    ASSERT_EQ(version.status, 0);
    // POSIXLY_CORRECT must not end the options at the first file name: "t.cfg --dry-run" would
    // become a real run.
    for (const bool posixlyCorrect : {false, true}) {
    // Set from the second round on and removed after the loops. The loops use EXPECT and not
    // ASSERT, so a failed row does not leave the test early with the variable still set for later
    // tests.
    if (posixlyCorrect) ::setenv("POSIXLY_CORRECT", "1", 1);
    for (const CommandLine& c : kCommandLines) {
        SCOPED_TRACE(c.note);
        SCOPED_TRACE(posixlyCorrect ? "with POSIXLY_CORRECT" : "");
        // A fresh directory for each row, because a real run deletes the capture and makes the
        // command file, and the next row must find neither change.
        tr::test::TempDir dir;
        prepareRun(dir);
        auto result = tr::test::runProgram("trcmdkt", c.arguments, dir.path());
        result.output = withoutDirectory(result.output, dir.path());
        result.errors = withoutDirectory(result.errors, dir.path());
        const bool ran = c.outcome == Outcome::Run;
        int status = 0;
        std::string output, errors;
        // Errors that a case does not set stay empty and are compared too, so help, version and
        // the usage text must print nothing to standard error.
        switch (c.outcome) {
        case Outcome::Run:
            output = banner + tr::test::summary(1, 0);
            errors = "trcmdkt: made a new command file, DIR/cmd.txt (TRCMDFILE=cmd.txt); if the game reads another, "
                     "set TRCMDFILE to its path\n";
            break;
        case Outcome::DryRun: output = dryRun.output, errors = dryRun.errors; break;
        case Outcome::Help: output = help.output; break;
        case Outcome::Version: output = version.output; break;
        // A missing file name is status 1 and goes to standard output; a refused option is status
        // 2 with its complaint on standard error. Both print the banner first.
        case Outcome::Usage: status = 1, output = banner + "\nHELP:TRCMDKT <.cfg>\n\n"; break;
        case Outcome::Refused:
            status = 2, output = banner;
            errors = std::string("trcmdkt: unknown option '") + c.refused + "'\nTry 'trcmdkt --help'.\n";
            break;
        }
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.output, output);
        EXPECT_EQ(result.errors, errors);
        // Checked whatever was printed: an output that looks like a dry run does not pass if the
        // files say that a real run took place.
        EXPECT_EQ(tr::test::fileExists(dir.file("cmd.txt")), ran);
        EXPECT_EQ(tr::test::fileExists(dir.file("mail.log")), !ran);
    }
    }
    ::unsetenv("POSIXLY_CORRECT");
}

TEST(OperatorOptions, AUtf8CaptureIsConvertedAsItIsWithAWarning) {
    // "[CMD] 命令" as the mark line and "移動 1 2" as the body, both in UTF-8.
    const std::string mark = tr::test::bytes("[CMD] \xE5\x91\xBD\xE4\xBB\xA4");
    const std::string body = tr::test::bytes("\xE7\xA7\xBB\xE5\x8B\x95 1 2");
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), tr::test::crlf("CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\n"
                                                          "UPFMT=FMT\nFHEAD=#*\nMAILHEAD=[CMD]*\nMAILEND=[END]*\nIDLEN=8\n"));
    // The mark line still fits MAILHEAD=[CMD]*, because its first five characters are the same
    // bytes in UTF-8 and the pattern leaves the rest open. That is why the mail counts as a
    // command in spite of its encoding.
    tr::test::writeFile(dir.file("mail.log"), tr::test::crlf("#0001 96/05/12 21:34 ID: ABC12345\ns\ns\ns\n" + mark +
                                                             "\n-\n" + body + "\n[END]\n"));
    tr::test::writeFile(dir.file("cmd.txt"), "");  // else the run names the command file it made
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(1, 0));
    EXPECT_EQ(result.errors, "trcmdkt: mail.log looks like UTF-8, not Shift-JIS, and is read as it is (sender IDs may "
                             "be cut in the wrong place); convert it first with: iconv -f UTF-8 -t CP932 mail.log > "
                             "mail.log.sjis && mv mail.log.sjis mail.log\n");
    // The block holds the body with the very bytes that went in: the warning changes nothing about
    // the conversion.
    EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), tr::test::crlf(tr::test::block("ABC12345", body + "\n")));
}

TEST(OperatorOptions, DryRunSaysWhatWouldHappenAndChangesNothing) {
    tr::test::TempDir dir;
    // BAD00001 fits both CID patterns, and the report must name BAD*, the one that stands first.
    // DELETE names the capture and another file, because the two are treated differently below.
    tr::test::writeFile(dir.file("t.cfg"), tr::test::crlf(tr::test::ktbbsConfig(
                                               {.more = "CID=BAD*\nCID=B*\nDELETE=mail.log\nDELETE=other.tmp\n"})));
    tr::test::writeFile(dir.file("mail.log"),
                        tr::test::crlf("intro\n" + tr::test::ktbbsMail("ABC12345", "A\nB\n") +
                                       tr::test::ktbbsMail("AB/12345", "A\n") + tr::test::ktbbsMail("BAD00001", "A\n") +
                                       tr::test::ktbbsMail("OTHER001", "A\n", "[NOTE]") + tr::test::ktbbsMailHead("LAST0001")));
    tr::test::writeFile(dir.file("other.tmp"), "x");
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg", "--dry-run"}, dir.path());
    EXPECT_EQ(result.status, 0);
    // The summary counts one command and two cancelled mails, the "/" one and the CID one. The
    // mail with another mark and the unfinished one are in neither number. The unfinished one is
    // also why the capture would be kept while other.tmp would go.
    EXPECT_EQ(withoutDirectory(result.output, dir.path()),
              tr::test::banner("Type KTBBS Version 0.03") + "configuration: DIR/t.cfg\ncapture: DIR/mail.log\n"
                                 "command file: DIR/cmd.txt\n" +
                                 "2 [ABC12345] command, 2 body lines\n"
                                 "11 [AB/12345] cancelled by /\n"
                                 "19 [BAD00001] cancelled by CID BAD*\n"
                                 "27 [OTHER001] not a command mail\n"
                                 "35 [LAST0001] command, not finished: left for a later run\n" +
                                 tr::test::summary(1, 2) +
                                 "would keep: mail.log (it ends inside a command mail, which a later run takes once "
                                 "it is whole)\nwould delete: other.tmp\n");
    EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("other.tmp")));
}

}  // namespace

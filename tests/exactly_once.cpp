/*
 * Builds numbered order mails and the exact blocks they turn into, and checks a command file
 * against them. The mail and the block of one number share the sender ID and the ORDER line, which
 * is how a block is traced back to its mail. Both expect functions read the file through tally and
 * gather the offending numbers in strings, so one failure names them all.
 */
#include "exactly_once.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "ktbbs_fixture.h"
#include "test_support.h"

namespace tr::test {

namespace {

std::string senderId(int n) {
    char id[16];
    std::snprintf(id, sizeof id, "ID%05d", n);
    return id;
}

}  // namespace

std::string orderMail(int n) { return ktbbsMail(senderId(n), "ORDER " + std::to_string(n) + "\n"); }

std::string orderMails(int first, int last) {
    std::string text;
    for (int n = first; n <= last; ++n) text += orderMail(n);
    return text;
}

std::string orderBlock(int n) {
    return crlf("Start.FL.Command\nSenderNetID:" + senderId(n) + "/KT\nUpFile:UP/FMT\nORDER " + std::to_string(n) +
                "\nEnd.FL.Command\n");
}

Tally tally(const std::string& text, std::size_t skip) {
    static const std::string kEnd = "End.FL.Command\r\n";
    Tally result;
    std::size_t at = skip;
    while (at < text.size()) {
        std::size_t end = text.find(kEnd, at);
        // Without an end line the rest of the text is one piece, so a block cut off at the end
        // lands in stray. A block cut earlier runs on into the next one, and both become stray.
        std::string block = end == std::string::npos ? text.substr(at) : text.substr(at, end + kEnd.size() - at);
        at += block.size();
        // "SenderNetID:ID" and five digits.
        std::size_t id = block.find("SenderNetID:ID");
        // The text searched for is 14 characters long, so atoi starts at the digits and stops at
        // the slash: ID00012/KT gives 12.
        int n = id == std::string::npos ? -1 : std::atoi(block.c_str() + id + 14);
        if (n >= 0 && block == orderBlock(n))
            ++result.blocks[n];
        else
            result.stray += block;
    }
    return result;
}

void expectEachOnce(const std::string& commandFile, const std::vector<int>& numbers, std::size_t skip) {
    Tally found = tally(readFile(commandFile), skip);
    std::string wrong;
    // Indexing adds a count of 0 for a missing mail; the loop below ignores these entries, as
    // their numbers are expected.
    for (int n : numbers)
        if (found.blocks[n] != 1) wrong += joined(" ", std::to_string(n), "x", std::to_string(found.blocks[n]));
    for (const auto& [n, count] : found.blocks)
        if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) wrong += joined(" unexpected ", std::to_string(n));
    EXPECT_EQ(wrong, "") << "mail number x blocks";
    EXPECT_EQ(found.stray.substr(0, 300), "") << "text that is no whole block";
}

void expectNoneLost(const std::string& commandFile, const std::vector<int>& numbers,
                    const std::vector<std::string>& files, std::size_t skip) {
    Tally found = tally(readFile(commandFile), skip);
    std::vector<std::string> texts;
    for (const std::string& file : files) texts.push_back(readFile(file));
    std::string doubled, lost;
    for (int n : numbers) {
        if (found.blocks[n] > 1) doubled += joined(" ", std::to_string(n));
        if (found.blocks[n] > 0) continue;
        // Captures are written with CR LF, so the mail is converted before the search. It must
        // stand there whole: half a mail counts as lost.
        const std::string mail = crlf(orderMail(n));
        if (std::none_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(mail) != std::string::npos; }))
            lost += joined(" ", std::to_string(n));
    }
    EXPECT_EQ(doubled, "") << "mails whose block is there twice";
    EXPECT_EQ(lost, "") << "mails neither taken nor left in a file";
    EXPECT_EQ(found.stray.substr(0, 300), "") << "text that is no whole block";
}

std::vector<int> numbers(int first, int last) {
    std::vector<int> all;
    for (int n = first; n <= last; ++n) all.push_back(n);
    return all;
}

}  // namespace tr::test

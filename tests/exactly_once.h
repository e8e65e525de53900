// The exactly-once outcome, as the end-to-end scenes check it: numbered order mails, each with
// an ID and a body of its own, and a tally of a command file's blocks by mail. A command file
// holds each taken mail's block once and whole; a mail not taken must still stand in a file.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tr::test {

// Mail n of a KTBBS capture (LF line ends, as the tests write texts): sender ID "ID" and five
// digits, one body line "ORDER n", with the configuration of ktbbs_fixture.h.
std::string orderMail(int n);
// Mails first to last, one after the other.
std::string orderMails(int first, int last);
// Mail n's block as the command file holds it (CR LF line ends).
std::string orderBlock(int n);

struct Tally {
    std::map<int, int> blocks;  // mail number, how many of its blocks the file holds
    std::string stray;          // text that is no whole order block (a cut block, a foreign one)
};

// The blocks of text after its first `skip` bytes (an earlier run's blocks the scene wrote).
Tally tally(const std::string& text, std::size_t skip = 0);

// Every mail of numbers holds exactly one block in commandFile and there is nothing else in it
// after skip bytes; failures name the mails.
void expectEachOnce(const std::string& commandFile, const std::vector<int>& numbers, std::size_t skip = 0);
// No mail holds two blocks, no block is cut, and each of numbers without a block still stands in
// one of the files named (so it can still be taken).
void expectNoneLost(const std::string& commandFile, const std::vector<int>& numbers,
                    const std::vector<std::string>& files, std::size_t skip = 0);

std::vector<int> numbers(int first, int last);

}  // namespace tr::test

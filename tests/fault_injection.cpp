/*
 * Puts wrappers in the sys::calls() table, so that code running in this process meets a chosen
 * failure on one file. The open wrapper remembers the descriptors it hands out for the watched
 * path, the others look theirs up there, and injected() counts and decides. They share one global
 * state, set by the injector's constructor and cleared by its destructor, so only one injector may
 * exist at a time.
 */
#include "fault_injection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "driver/run_driver.h"
#include "hosts/profiles.h"
#include "platform/platform.h"

namespace tr::test {

namespace {

struct State {
    std::string path;
    Fault fault;
    std::set<int> fds;
    // Indexed by the value of Call, Open = 0 to Truncate = 6, so a new enumerator needs a longer
    // array.
    int counts[7] = {};
    int failures = 0;
};

State* state = nullptr;

// True when this call (on a watched file) is to fail; sets errno.
bool injected(Call call, bool watched) {
    if (state == nullptr || !watched || state->fault.call != call) return false;
    int n = ++state->counts[static_cast<int>(call)];
    // With occurrence 2, call 2 fails, and fromThenOn adds 3 and later; shortWrite instead lets
    // call 2 through for fakeWrite to halve and fails from call 3 on.
    bool hit = n == state->fault.occurrence || (state->fault.fromThenOn && n > state->fault.occurrence);
    if (state->fault.shortWrite) hit = n > state->fault.occurrence;
    if (!hit) return false;
    ++state->failures;
    errno = state->fault.error;
    return true;
}

bool watchedFd(int fd) { return state != nullptr && state->fds.count(fd) > 0; }

int fakeOpen(const char* path, int flags, int permissions) {
    // Paths are compared as text, so the watched path must be spelled just as it is opened.
    bool watched = state != nullptr && state->path == path;
    if (injected(Call::Open, watched)) return -1;
    int fd = sys::realCalls().open(path, flags, permissions);
    if (fd >= 0 && watched) state->fds.insert(fd);
    return fd;
}

long long fakeRead(int fd, void* buffer, std::size_t size) {
    return injected(Call::Read, watchedFd(fd)) ? -1 : sys::realCalls().read(fd, buffer, size);
}

long long fakeWrite(int fd, const void* data, std::size_t size) {
    if (injected(Call::Write, watchedFd(fd))) return -1;
    // injected() has already counted this write, so the count equals occurrence on the Nth write
    // alone: 7 bytes become 3, a single byte goes whole.
    if (state != nullptr && state->fault.shortWrite && watchedFd(fd) &&
        state->counts[static_cast<int>(Call::Write)] == state->fault.occurrence && size > 1)
        size /= 2;
    return sys::realCalls().write(fd, data, size);
}

int fakeSync(int fd) { return injected(Call::Sync, watchedFd(fd)) ? -1 : sys::realCalls().sync(fd); }
int fakeTryLock(int fd) { return injected(Call::Lock, watchedFd(fd)) ? -1 : sys::realCalls().tryLock(fd); }
int fakeTruncate(int fd, long long length) {
    return injected(Call::Truncate, watchedFd(fd)) ? -1 : sys::realCalls().truncate(fd, length);
}
int fakeClose(int fd) {
    bool watched = watchedFd(fd);
    // The system may reuse the number for another file once it is closed, so it leaves the set
    // first.
    if (watched) state->fds.erase(fd);
    int result = sys::realCalls().close(fd);  // the descriptor is gone either way, as close(2) says
    if (injected(Call::Close, watched)) return -1;
    return result;
}

}  // namespace

FaultInjector::FaultInjector(const std::string& path, const Fault& fault) {
    state = new State{path, fault, {}, {}, 0};
    sys::Calls& calls = sys::calls();
    calls.open = fakeOpen;
    calls.read = fakeRead;
    calls.write = fakeWrite;
    calls.sync = fakeSync;
    calls.tryLock = fakeTryLock;
    calls.truncate = fakeTruncate;
    calls.close = fakeClose;
}

FaultInjector::~FaultInjector() {
    sys::calls() = sys::realCalls();
    delete state;
    state = nullptr;
}

int FaultInjector::failures() const { return state->failures; }

int runInProcess(const char* program, const std::string& configPath, std::string& output, std::string* notes,
                 const char* option, const RecordClock* clock) {
    const HostProfile* profile = std::strcmp(program, "trcmdnif") == 0  ? &kTrcmdnifProfile
                                 : std::strcmp(program, "trcmdvs") == 0 ? &kTrcmdvsProfile
                                 : std::strcmp(program, "trcmdbm") == 0 ? &kTrcmdbmProfile
                                                                        : &kTrcmdktProfile;
    std::string name = program, config = configPath, given = option != nullptr ? option : "";
    // Without an option the configuration is argv[1], and argv[2] becomes the terminating null.
    char* argv[] = {name.data(), option != nullptr ? given.data() : config.data(), config.data(), nullptr};
    if (option == nullptr) argv[2] = nullptr;
    char* printed = nullptr;
    std::size_t size = 0;
    char* told = nullptr;
    std::size_t toldSize = 0;
    std::FILE* out = open_memstream(&printed, &size);
    std::FILE* err = open_memstream(&told, &toldSize);
    int status = runDriver(option != nullptr ? 3 : 2, argv, *profile, out, err, clock);
    // A memory stream's buffer and size are settled by closing it; the buffers are malloc'd, so
    // they are freed after the copies.
    std::fclose(out);
    std::fclose(err);
    output.assign(printed, size);
    if (notes != nullptr) notes->assign(told, toldSize);
    std::free(printed);
    std::free(told);
    return status;
}

}  // namespace tr::test

#include "driver/capture_end.h"

#include <cerrno>
#include <cstdio>

#include "operator/capture_checks.h"
#include "operator/config_keys.h"
#include "text/digest.h"

namespace tr {

namespace {

// Whether the file at fd begins with the bytes whose digest is read, read once more from its start.
bool stillHoldsWhatWasRead(int fd, const Digest& read) {
    Digest again;
    return sys::calls().seek(fd, 0, SEEK_SET) == 0 && digestReads(fd, static_cast<long long>(read.size()), again) &&
           again.value() == read.value();
}

}  // namespace

CaptureEnd readToEnd(Run& run, const sys::FileInfo& before) {
    TextStream& stream = *run.capture;
    const char* path = run.capturePath;
    if (stream.failed()) return CaptureEnd::Failed;
    // The read limit keeps a writer's new text out of this: it is never text behind a Ctrl-Z.
    const bool toItsEnd = stream.restIsEndOfText();
    if (stream.failed()) return CaptureEnd::Failed;
    sys::FileInfo after;
    if (!sys::fileInfo(stream.fd(), after)) return CaptureEnd::Failed;
    if (!toItsEnd) {
        run.output.notes.say("%s: text follows a Ctrl-Z byte; the capture was not read to its end", path);
        errno = 0;
        return CaptureEnd::Failed;
    }
    // Read to its end, a file read short of its length at the open was shorter meanwhile.
    const bool shrank = before.kind == sys::FileKind::Regular && stream.bytesRead() < before.size;
    // A writer's append changes the file's time before its size: the same size with another time
    // is an append under way when the bytes read are still there as they were read, and a
    // rewrite in place when they are not.
    if (!shrank && after.size == before.size && after.modified != before.modified &&
        stillHoldsWhatWasRead(stream.fd(), run.captureDigest)) {
        run.reporter.beingWritten(path);
        return CaptureEnd::Grew;
    }
    if (after.size > before.size && !shrank) {
        run.output.notes.say(
            "%s: grew while it was read; the whole mails of the %lld bytes it held when the run opened it "
            "are taken, and it is kept",
            path, before.size);
        return CaptureEnd::Grew;
    }
    if (shrank || after.size != before.size || after.modified != before.modified) {
        run.output.notes.say("%s: changed while it was read; run again once it is complete", path);
        errno = 0;
        return CaptureEnd::Failed;
    }
    return CaptureEnd::Whole;
}

void tellUnfinished(Run& run, const sys::FileInfo& capture) {
    const Unfinished& last = run.unfinished;
    ++run.counts.leftForLater;
    run.reporter.fate(last.line, last.senderId.c_str(), "command, not finished: left for a later run");
    CaptureLook look;
    const bool looked = lookAgain(run.capturePath, *run.format, last.line, run.capture->bytesRead(), look);
    if (looked && (look.headers > 0 || look.paddedEnds > 0)) {
        const char* mailEnd = readsKey(run.profile, "MAILEND") ? run.store.findFirst("MAILEND", nullptr) : nullptr;
        explainUnendedMail({last.line, look.headers, look.paddedEnds > 0}, run.capturePath, mailEnd, run.output.notes);
        return;
    }
    if (sys::secondsSinceModified(capture) < 60) return;  // a log still being written
    run.output.notes.say("%s: line %lld: the last mail has no end line yet; it is left for a later run",
                         run.capturePath, last.line);
}

}  // namespace tr

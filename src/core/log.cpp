#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include <QByteArray>
#include <QFileInfo>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/text_units.h"

namespace pralo {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// The log file in the checked state folder, opened for appending; never
// through a link, and only a regular file of the user's. Opening never waits,
// so a pipe put in its place cannot hang a logging thread.
int openLog(int folder, const QByteArray& name) {
    const int fd =
        ::openat(folder, name.constData(),
                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    // A file another program made stays private too, and so does its rotated copy.
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    return fd;
}

bool isLineBreakOrControl(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// The embeddings, overrides and isolates that reorder the text after them.
bool isBidiControl(char16_t c) {
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool needsEscape(char16_t c) {
    return c == u'\\' || isLineBreakOrControl(c) || isBidiControl(c);
}

// Control characters in a value (a planted setting, a name a peer sent)
// could forge or hide lines, move a terminal's cursor, cut a reader short at
// a NUL or show the text around them in another order: each is written as an
// escape, so one message stays one line that reads as it was written. The
// backslash is escaped too, so an escape always means the character it names.
QString escapeControls(const QString& message) {
    const auto first = std::find_if(message.cbegin(), message.cend(),
                                    [](QChar c) { return needsEscape(c.unicode()); });
    if (first == message.cend()) return message;
    QString escaped = message.left(first - message.cbegin());
    for (auto it = first; it != message.cend(); ++it) {
        const char16_t c = it->unicode();
        if (!needsEscape(c)) {
            escaped += *it;
        } else if (c == u'\\') {
            escaped += QLatin1String("\\\\");
        } else if (c == u'\n') {
            escaped += QLatin1String("\\n");
        } else if (c == u'\r') {
            escaped += QLatin1String("\\r");
        } else if (c == u'\t') {
            escaped += QLatin1String("\\t");
        } else if (c < 0x100) {
            escaped += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else {
            escaped += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}
}  // namespace

void log(const QString& message) {
    const QByteArray line = escapeControls(message).toUtf8() + '\n';

    // One lock for the whole line: concurrent callers never interleave, in the
    // terminal or in the file.
    std::lock_guard<std::mutex> lock(logMutex());
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);

    // The file only in the state folder, made or found private and out of
    // other accounts' reach; where it is not, the line went to standard
    // error only.
    const int folder = Paths::openOwnFolder(Paths::logDir());
    if (folder < 0) return;
    const QByteArray name = QFile::encodeName(QFileInfo(Paths::logFile()).fileName());
    // O_APPEND makes every write land at the current end, even when another
    // process (a second instance) appends to the same file.
    int fd = openLog(folder, name);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0 &&
        st.st_size + line.size() > kLogRotateBytes) {
        // One previous file is kept; it keeps the private mode it was made with.
        ::close(fd);
        ::renameat(folder, name.constData(), folder, (name + ".1").constData());
        fd = openLog(folder, name);
    }
    if (fd >= 0) {
        writeFully(fd, line.constData(), static_cast<size_t>(line.size()));
        ::close(fd);
    }
    ::close(folder);
}

namespace {
// Dictations into a password field on their way.
std::atomic<int> g_withheld{0};
}  // namespace

WithheldWords::WithheldWords() {
    ++g_withheld;
}

WithheldWords::~WithheldWords() {
    --g_withheld;
}

bool WithheldWords::active() {
    return g_withheld.load() > 0;
}

QString logExcerpt(const QString& peerText) {
    if (WithheldWords::active()) {
        return QStringLiteral("(%1 characters withheld)").arg(text::graphemeCount(peerText));
    }
    // Only the start is looked at: a body may be megabytes long.
    QString excerpt = peerText.left(kLogExcerptChars + 32);
    bool cut = false;
    if (peerText.size() > kLogExcerptChars) {
        // Room for the mark, and never half a character.
        qsizetype end = kLogExcerptChars - 1;
        const text::GraphemeBoundaries boundaries(excerpt);
        while (end > 0 && !boundaries.isBoundary(end)) --end;
        excerpt.truncate(end);
        cut = true;
    }
    for (QChar& c : excerpt) {
        if (isLineBreakOrControl(c.unicode())) c = QLatin1Char(' ');
    }
    if (cut) excerpt += QChar(0x2026);
    return excerpt;
}

}  // namespace pralo

/*
 * Reads a desktop entry's Exec value. read runs three steps in order: it undoes the value's
 * escapes, splits the result into words, then finds the program past any leading env settings.
 * Each word keeps its unquoted text, whether it holds a field code, and where it ends in the
 * unescaped command. withArgumentAfterProgram uses that end offset to splice an argument into the
 * command and escape it again.
 */
#include "platform/linux/desktop_exec.h"

#include <QFileInfo>

namespace pralo {

namespace {

bool separates(QChar c) {
    return c == u' ' || c == u'\t';
}

// The words of an Exec command (its value unescaped).
std::vector<DesktopExec::Word> splitCommand(const QString& command) {
    std::vector<DesktopExec::Word> words;
    const qsizetype size = command.size();
    qsizetype i = 0;
    while (true) {
        while (i < size && separates(command.at(i))) ++i;
        if (i >= size) break;
        DesktopExec::Word word;
        bool quoted = false;
        // Inside double quotes separators belong to the word; the quote marks themselves are
        // dropped.
        for (; i < size && (quoted || !separates(command.at(i))); ++i) {
            const QChar c = command.at(i);
            if (c == u'"') {
                quoted = !quoted;
            } else if (quoted && c == u'\\' && i + 1 < size &&
                       QStringView(u"\"`$\\").contains(command.at(i + 1))) {
                // The pre-increment consumes the escaped character; a backslash before any other
                // character falls to the else branch and is kept.
                word.text += command.at(++i);
            } else {
                word.text += c;
            }
        }
        // One past the word's last character in `command`, quotes included.
        word.end = i;
        // A percent sign is written twice (once stands for a field code).
        word.fieldCode = QString(word.text).remove(QStringLiteral("%%")).contains(u'%');
        word.text.replace(QStringLiteral("%%"), QStringLiteral("%"));
        words.push_back(std::move(word));
    }
    return words;
}

// Past `env`, its options and the variables it sets or unsets.
std::size_t programIndex(const std::vector<DesktopExec::Word>& words) {
    // Without env the first word is the program.
    if (words.empty() || QFileInfo(words.front().text).fileName() != QLatin1String("env")) return 0;
    std::size_t at = 1;
    while (at < words.size() &&
           (words[at].text.contains(u'=') || words[at].text.startsWith(u'-'))) {
        // "-u NAME" unsets NAME: the name is no program either.
        const bool named =
            words[at].text == QLatin1String("-u") || words[at].text == QLatin1String("--unset");
        // For "env -u HOME FOO=1 gedit", `at` goes 1, 3, 4 and stops at gedit.
        at += named ? 2 : 1;
    }
    // This can equal words.size() when env is followed only by settings; read rejects that.
    return at;
}

}  // namespace

std::optional<DesktopExec> DesktopExec::read(const QString& value) {
    DesktopExec exec;
    exec.command = unescapeValue(value.trimmed());
    exec.words = splitCommand(exec.command);
    exec.program = programIndex(exec.words);
    // Also rejects a program that is only an empty quoted word ("").
    if (exec.program >= exec.words.size() || exec.words[exec.program].text.isEmpty()) {
        return std::nullopt;
    }
    return exec;
}

QStringList DesktopExec::arguments() const {
    QStringList found;
    for (std::size_t i = program + 1; i < words.size(); ++i) found << words[i].text;
    return found;
}

QStringList DesktopExec::fixedArguments() const {
    QStringList found;
    for (std::size_t i = program + 1; i < words.size(); ++i) {
        if (!words[i].fieldCode) found << words[i].text;
    }
    return found;
}

QString DesktopExec::withArgumentAfterProgram(const QString& argument) const {
    const qsizetype end = words.at(program).end;
    // For command "gedit %U" the program ends at 5, so "--new" gives "gedit --new %U".
    return escapeValue(command.left(end) + u' ' + argument + command.mid(end));
}

QString DesktopExec::unescapeValue(const QString& value) {
    QString plain;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash that ends the value is kept.
        if (c != u'\\' || i + 1 >= value.size()) {
            plain += c;
            continue;
        }
        switch (value.at(i + 1).unicode()) {
            case 's':
                plain += u' ';
                break;
            case 'n':
                plain += u'\n';
                break;
            case 't':
                plain += u'\t';
                break;
            case 'r':
                plain += u'\r';
                break;
            case '\\':
                plain += u'\\';
                break;
            default:
                // Any other backslash stays as it is.
                plain += c;
                // `continue` skips the ++i below, so the character after the backslash is read on
                // its own.
                continue;
        }
        ++i;
    }
    return plain;
}

QString DesktopExec::escapeValue(const QString& plain) {
    QString value;
    // Spaces are not written as \s; unescapeValue still gives `plain` back.
    for (const QChar c : plain) {
        switch (c.unicode()) {
            case '\\':
                value += QStringLiteral("\\\\");
                break;
            case '\n':
                value += QStringLiteral("\\n");
                break;
            case '\t':
                value += QStringLiteral("\\t");
                break;
            case '\r':
                value += QStringLiteral("\\r");
                break;
            default:
                value += c;
        }
    }
    return value;
}

}  // namespace pralo

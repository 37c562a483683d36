/*
 * Turns a Linux application id into text that classification tables can test with `contains`.
 * `appMatchText` trims and lower-cases the id, then looks it up in a static alias table, first as
 * a whole and then by its last dot-separated component. It appends any alias it finds to the id.
 * `isTerminalApp` and `isDeveloperApp` both test that text, so a change to the alias table changes
 * what both report. Both tables are function-local statics, built once on first use.
 */
#include "core/app_ids.h"

#include <QHash>

namespace pralo {

namespace {

// Linux application ids (desktop-file ids or WM_CLASS names, lower case) and
// the names the classification tables know them by; every terminal stands
// for "terminal". An id matches an entry when it equals the key or its last
// dot-separated component does ("org.kde.konsole" and "konsole" both reach
// "konsole"). Ids that already contain a table word ("org.gnome.terminal",
// "xfce4-terminal", "jetbrains-idea", "slack", "com.discordapp.discord",
// "kmail") need no entry.
const QHash<QString, QString>& aliases() {
    // Keys must be lower case with no surrounding spaces, because lookups use the id after
    // `trimmed().toLower()`; a key with capitals would never match.
    static const QHash<QString, QString> table = {
        // Code editors and IDEs.
        {QStringLiteral("code"), QStringLiteral("vscode")},
        {QStringLiteral("code-oss"), QStringLiteral("vscode")},
        {QStringLiteral("code-insiders"), QStringLiteral("vscode")},
        {QStringLiteral("codium"), QStringLiteral("vscode")},
        {QStringLiteral("vscodium"), QStringLiteral("vscode")},
        {QStringLiteral("nvim"), QStringLiteral("neovim")},
        {QStringLiteral("neovide"), QStringLiteral("neovim")},
        {QStringLiteral("sublime_text"), QStringLiteral("sublime")},
        // Terminals.
        {QStringLiteral("gnome-terminal"), QStringLiteral("terminal")},
        {QStringLiteral("gnome-terminal-server"), QStringLiteral("terminal")},
        {QStringLiteral("konsole"), QStringLiteral("terminal")},
        {QStringLiteral("xterm"), QStringLiteral("terminal")},
        {QStringLiteral("uxterm"), QStringLiteral("terminal")},
        // xterm's desktop entries on Debian.
        {QStringLiteral("debian-xterm"), QStringLiteral("terminal")},
        {QStringLiteral("debian-uxterm"), QStringLiteral("terminal")},
        {QStringLiteral("rxvt"), QStringLiteral("terminal")},
        {QStringLiteral("urxvt"), QStringLiteral("terminal")},
        {QStringLiteral("rxvt-unicode"), QStringLiteral("terminal")},
        {QStringLiteral("eterm"), QStringLiteral("terminal")},
        {QStringLiteral("alacritty"), QStringLiteral("terminal")},
        {QStringLiteral("kitty"), QStringLiteral("terminal")},
        {QStringLiteral("tilda"), QStringLiteral("terminal")},
        {QStringLiteral("cool-retro-term"), QStringLiteral("terminal")},
        {QStringLiteral("st"), QStringLiteral("terminal")},
        {QStringLiteral("st-256color"), QStringLiteral("terminal")},
        {QStringLiteral("kgx"), QStringLiteral("terminal")},
        {QStringLiteral("console"), QStringLiteral("terminal")},
        {QStringLiteral("tilix"), QStringLiteral("terminal")},
        {QStringLiteral("terminator"), QStringLiteral("terminal")},
        {QStringLiteral("guake"), QStringLiteral("terminal")},
        {QStringLiteral("yakuake"), QStringLiteral("terminal")},
        {QStringLiteral("terminology"), QStringLiteral("terminal")},
        {QStringLiteral("sakura"), QStringLiteral("terminal")},
        {QStringLiteral("wezterm"), QStringLiteral("terminal")},
        {QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("terminal")},
        {QStringLiteral("foot"), QStringLiteral("terminal")},
        {QStringLiteral("footclient"), QStringLiteral("terminal")},
        {QStringLiteral("ghostty"), QStringLiteral("terminal")},
        {QStringLiteral("blackbox"), QStringLiteral("terminal")},
        // Mail.
        {QStringLiteral("thunderbird"), QStringLiteral("mail")},
        {QStringLiteral("evolution"), QStringLiteral("mail")},
        {QStringLiteral("geary"), QStringLiteral("mail")},
        // Documents: the word processor (chat apps keep their names on Linux).
        {QStringLiteral("libreoffice-writer"), QStringLiteral("word")},
        {QStringLiteral("org.libreoffice.libreoffice.writer"), QStringLiteral("word")},
    };
    return table;
}

}  // namespace

const QStringList& developerAppWords() {
    // Each word is tested as a substring of the match text, so it matches anywhere inside the id
    // or its alias, not only as a whole name.
    static const QStringList words = {
        QStringLiteral("vscode"),    QStringLiteral("xcode"),    QStringLiteral("terminal"),
        QStringLiteral("iterm"),     QStringLiteral("warp"),     QStringLiteral("cursor"),
        QStringLiteral("jetbrains"), QStringLiteral("intellij"), QStringLiteral("pycharm"),
        QStringLiteral("webstorm"),  QStringLiteral("goland"),   QStringLiteral("sublime"),
        QStringLiteral("atom"),      QStringLiteral("nova"),     QStringLiteral("bbedit"),
        QStringLiteral("textmate"),  QStringLiteral("neovim"),   QStringLiteral("alacritty"),
        QStringLiteral("kitty"),     QStringLiteral("hyper"),    QStringLiteral("tabby"),
    };
    return words;
}

QString appMatchText(const QString& appId) {
    // Normalizing first lets "  Alacritty " find the key "alacritty". The returned text starts
    // with this normalized form, not with the caller's spelling.
    const QString id = appId.trimmed().toLower();
    // An empty or all-space id yields empty text, which contains no table word, so both
    // classifiers answer false for it.
    if (id.isEmpty()) return id;
    QString alias = aliases().value(id);
    if (alias.isEmpty()) {
        // Only the last component is tried: "org.kde.konsole" tries "konsole". An id ending in a
        // dot tries the empty string, which has no entry.
        const qsizetype dot = id.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0) alias = aliases().value(id.mid(dot + 1));
    }
    // Trace: "code" gives "code vscode". "xfce4-terminal" has no alias and stays as it is, yet it
    // still contains "terminal".
    return alias.isEmpty() ? id : id + QLatin1Char(' ') + alias;
}

bool isTerminalApp(const QString& appId) {
    // This is a substring test over the id and its alias, so "org.gnome.terminal" counts without
    // any table entry.
    return appMatchText(appId).contains(QLatin1String("terminal"));
}

bool isDeveloperApp(const QString& appId) {
    const QString text = appMatchText(appId);
    // Skips the scan for an empty id; no word could be found in empty text anyway.
    if (text.isEmpty()) return false;
    for (const QString& word : developerAppWords()) {
        // The first word found ends the search. "code vscode" stops at "vscode", and "kitty"
        // matches through the id itself, since it has no alias.
        if (text.contains(word)) return true;
    }
    return false;
}

}  // namespace pralo

/*
 * Turns symbol names into single-colour pixmaps for the surfaces. A static table maps each name to
 * an icon-theme name, an SVG drawing, or both. symbolPixmap looks the name up and tries the theme
 * icon first. Before that lookup, ensureIconTheme sets the search paths and a theme once per
 * process. When the theme yields nothing, symbolPixmap renders the drawing, then repaints the
 * shape's alpha in one colour and caches the result in QPixmapCache. knownSymbols and
 * isKnownSymbol answer from the same table, and a name missing from it always yields a null
 * pixmap.
 */
#include "surfaces/symbols.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QStandardPaths>
#include <QSvgRenderer>

namespace pralo {

namespace {

// A symbol is a theme icon, one of our drawings, or a theme icon with a
// drawing for themes that lack it. Drawings are 16 x 16 units, 1.4 units of
// round-capped stroke in black (the colour is put on afterwards), or filled
// where the name says "fill".
struct SymbolSource {
    // Empty when the symbol has no theme icon; symbolPixmap then goes straight to the drawing.
    QString themeIcon;
    // A complete SVG document built by drawing(), or empty for theme-only entries. A theme-only
    // symbol gives a null pixmap when the theme lacks its icon.
    QByteArray drawing;
};

// Wraps a body of SVG elements in the shared root element. That root sets a 16 x 16 viewBox, no
// fill, and a black round-capped stroke 1.4 wide. An element that sets its own stroke-width, fill
// or stroke overrides these, as the filled shapes do with fill="#000" stroke="none". The body is
// copied into the new array, so a temporary passed in need only live until this call returns.
QByteArray drawing(const char* body) {
    return QByteArray(
               R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="none" )"
               R"(stroke="#000" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round">)") +
           body + "</svg>";
}

// Theme-only entry: there is no drawing to fall back on.
SymbolSource theme(const char* name) {
    return {QString::fromLatin1(name), {}};
}
// Drawing-only entry: the icon theme is never asked.
SymbolSource own(const char* body) {
    return {{}, drawing(body)};
}
// Both: the theme icon is used when the theme resolves the name, and the drawing otherwise.
SymbolSource themeOr(const char* name, const char* body) {
    return {QString::fromLatin1(name), drawing(body)};
}

// Shared shapes.
const char* const kPerson =
    R"(<circle cx="8" cy="5" r="2.7"/><path d="M2.6 14.4c.5-3 2.7-4.7 5.4-4.7s4.9 1.7 5.4 4.7"/>)";
// Solid shapes set fill="#000" stroke="none" on each element, because the root paints strokes only
// and would leave them hollow.
const char* const kPersonFill =
    R"(<circle cx="8" cy="5" r="3" fill="#000" stroke="none"/>)"
    R"(<path fill="#000" stroke="none" d="M2.2 14.6c.4-3.2 2.8-5.3 5.8-5.3s5.4 2.1 5.8 5.3z"/>)";
// Two figures drawn as strokes, reused by a table entry.
const char* const kPeople2 =
    R"(<circle cx="5.6" cy="5.2" r="2.2"/><path d="M1.5 13.5c.4-2.4 2-3.8 4.1-3.8s3.7 1.4 4.1 3.8"/>)"
    R"(<circle cx="11" cy="5.6" r="1.9"/><path d="M11 9.7c1.8 0 3.1 1.2 3.5 3.3"/>)";
// Solid counterpart of the two figures; each part is filled per element.
const char* const kPeople2Fill =
    R"(<circle cx="5.6" cy="5" r="2.4" fill="#000" stroke="none"/>)"
    R"(<path fill="#000" stroke="none" d="M1.2 14c.3-2.7 2-4.3 4.4-4.3S9.7 11.3 10 14z"/>)"
    R"(<circle cx="11.2" cy="5.6" r="2" fill="#000" stroke="none"/>)"
    R"(<path fill="#000" stroke="none" d="M10.7 14c-.1-1.7-.7-3-1.6-3.8.6-.4 1.3-.6 2.1-.6 2 0 3.4 1.5 3.6 4.4z"/>)";
// Three figures as strokes, the middle one largest.
const char* const kPeople3 =
    R"(<circle cx="8" cy="4.6" r="2"/><path d="M4.6 12.6c.3-2.2 1.7-3.5 3.4-3.5s3.1 1.3 3.4 3.5"/>)"
    R"(<circle cx="3.4" cy="6.6" r="1.4"/><path d="M.9 12.4c.2-1.5 1.1-2.4 2.5-2.4"/>)"
    R"(<circle cx="12.6" cy="6.6" r="1.4"/><path d="M15.1 12.4c-.2-1.5-1.1-2.4-2.5-2.4"/>)";
// Solid counterpart of the three figures, also used as the drawing behind a theme icon in the
// table.
const char* const kPeople3Fill =
    R"(<circle cx="8" cy="4.4" r="2.2" fill="#000" stroke="none"/>)"
    R"(<path fill="#000" stroke="none" d="M4.3 13c.3-2.5 1.8-4 3.7-4s3.4 1.5 3.7 4z"/>)"
    R"(<circle cx="3.3" cy="6.5" r="1.6" fill="#000" stroke="none"/>)"
    R"(<path fill="#000" stroke="none" d="M.5 12.6c.2-1.9 1.3-3 2.8-3 .4 0 .8.1 1.1.3-.6.7-1 1.6-1.2 2.7z"/>)"
    R"(<circle cx="12.7" cy="6.5" r="1.6" fill="#000" stroke="none"/>)"
    R"(<path fill="#000" stroke="none" d="M15.5 12.6c-.2-1.9-1.3-3-2.8-3-.4 0-.8.1-1.1.3.6.7 1 1.6 1.2 2.7z"/>)";
// Outline reused by a plain entry and by an entry that adds lines inside it.
const char* const kBubble =
    R"(<path d="M8 2.2c-3.5 0-6.3 2.3-6.3 5.1 0 1.6.9 3 2.3 3.9l-.5 2.6 2.8-1.5c.6.1 1.1.2 1.7.2 3.5 0 6.3-2.3 6.3-5.2S11.5 2.2 8 2.2z"/>)";
// Page outline with a folded corner, reused by entries that add their own marks inside it.
const char* const kDocument =
    R"(<path d="M9 1.8H4.2a1.4 1.4 0 0 0-1.4 1.4v9.6a1.4 1.4 0 0 0 1.4 1.4h7.6a1.4 1.4 0 0 0 1.4-1.4V6z"/><path d="M9 1.8V6h4.2"/>)";
// Outline joined with a filled left half in one table entry.
const char* const kShield =
    R"(<path d="M8 1.6 2.6 3.6v3.9c0 3.2 2.2 5.8 5.4 6.9 3.2-1.1 5.4-3.7 5.4-6.9V3.6z"/>)";
// Referenced by two table entries.
const char* const kHand =
    R"(<path d="M5.2 8.6V3.4a1 1 0 0 1 2 0v4.2M7.2 7.4V2.4a1 1 0 0 1 2 0v5M9.2 7.4V3.2a1 1 0 0 1 2 0v4.6M11.2 7.8V5.4a1 1 0 0 1 2 0v4.5c0 2.7-1.9 4.6-4.6 4.6-1.7 0-2.9-.8-3.8-2.1L2.7 9.6a1 1 0 0 1 1.6-1.2l.9 1"/>)";
// The card outline and the person drawn on it are concatenated with different lines for the two
// card entries.
const char* const kCard = R"(<rect x="1.6" y="3" width="12.8" height="10" rx="1.6"/>)";
// Person placed on the left of the card, leaving room on the right for the lines each entry adds.
const char* const kCardPerson =
    R"(<circle cx="5.8" cy="7" r="1.5"/><path d="M3.6 11c.4-1.2 1.2-1.8 2.2-1.8s1.8.6 2.2 1.8"/>)";
// Book outline shared by two entries that differ only in the lines drawn on the cover.
const char* const kBook =
    R"(<path d="M3.2 2.4h8.6a.9.9 0 0 1 .9.9v11.2H4.4a1.2 1.2 0 0 1-1.2-1.2z"/><path d="M3.2 13.3a1.2 1.2 0 0 1 1.2-1.2h8.3"/>)";
// Shape of a table entry, kept as a named constant like the other shared shapes.
const char* const kHouse =
    R"(<path d="M1.8 7.6 8 2.4l6.2 5.2"/><path d="M3.4 6.4v7.8h9.2V6.4"/><path d="M6.6 14.2v-4h2.8v4"/>)";

// clang-format off
const QHash<QString, SymbolSource>& symbolTable() {
    // Built once, on first use, and initialised only once even if first called from several
    // threads, as the language requires for function statics. Entries that join shared shapes
    // build a temporary QByteArray and pass its constData(). The pointer stays valid because
    // drawing() copies the bytes before the temporary is destroyed at the end of the statement.
    static const QHash<QString, SymbolSource> table = {
        // Navigation and marks.
        {QStringLiteral("xmark"), theme("window-close-symbolic")},
        {QStringLiteral("checkmark"), theme("object-select-symbolic")},
        {QStringLiteral("chevron.left"), own(R"(<path stroke-width="1.8" d="M10.2 2.8 5 8l5.2 5.2"/>)")},
        {QStringLiteral("checkmark.circle"),
         own(R"(<circle cx="8" cy="8" r="6.4"/><path d="M5 8.2l2.1 2.1L11.2 6"/>)")},
        {QStringLiteral("ellipsis.circle"),
         own(R"(<circle cx="8" cy="8" r="6.4"/><g fill="#000" stroke="none"><circle cx="5" cy="8" r=".95"/><circle cx="8" cy="8" r=".95"/><circle cx="11" cy="8" r=".95"/></g>)")},
        {QStringLiteral("exclamationmark.triangle"),
         own(R"(<path d="M8 2.2 1.6 13.6h12.8z"/><path d="M8 6.4v3.6"/><circle cx="8" cy="11.9" r=".5" fill="#000"/>)")},
        {QStringLiteral("waveform"),
         own(R"(<path stroke-width="1.6" d="M2.5 6.5v3M5.2 4.5v7M8 2.5v11M10.8 4.2v7.6M13.5 6.2v3.6"/>)")},
        {QStringLiteral("apple.logo"),
         own(R"(<path fill="#000" stroke="none" d="M11.3 8.5c0-1.6 1.3-2.4 1.4-2.5-.8-1.1-1.9-1.2-2.3-1.3-1-.1-1.9.6-2.4.6s-1.2-.6-2-.5c-1 0-2 .6-2.6 1.5-1.1 1.9-.3 4.8.8 6.3.5.8 1.1 1.6 1.9 1.6.8 0 1.1-.5 2-.5s1.2.5 2 .5c.8 0 1.3-.8 1.9-1.5.6-.9.8-1.7.8-1.8 0 0-1.5-.6-1.5-2.4zM9.8 3.8c.4-.5.7-1.2.6-1.9-.6 0-1.3.4-1.8.9-.4.4-.7 1.1-.6 1.8.7.1 1.4-.3 1.8-.8z"/>)")},
        {QStringLiteral("menubar.arrow.up.rectangle"),
         own(R"(<rect x="1.6" y="2.6" width="12.8" height="10.8" rx="1.6"/><path d="M1.6 5.6h12.8M8 12V8.2M6.1 10l1.9-1.9 1.9 1.9"/>)")},

        // Meeting notes, review and saved meetings.
        {QStringLiteral("circle"), own(R"(<circle cx="8" cy="8" r="5.8" stroke-width="1.8"/>)")},
        {QStringLiteral("checkmark.seal"),
         own(R"(<path d="M8 1.4l1.6 1.2 2-.1.6 1.9 1.7 1.1-.7 1.9.7 1.9-1.7 1.1-.6 1.9-2-.1L8 13.4l-1.6-1.2-2 .1-.6-1.9-1.7-1.1.7-1.9-.7-1.9 1.7-1.1.6-1.9 2 .1z"/><path d="M5.6 7.6l1.7 1.7 3.2-3.2"/>)")},
        {QStringLiteral("checkmark.circle.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M8 1a7 7 0 1 0 0 14A7 7 0 1 0 8 1zM4.6 8.3l1-1 1.6 1.6 3.4-3.4 1 1-4.4 4.4z"/>)")},
        {QStringLiteral("arrow.right.circle"),
         own(R"(<circle cx="8" cy="8" r="6.4"/><path d="M4.8 8h6.2M8.6 5.4 11.2 8l-2.6 2.6"/>)")},
        {QStringLiteral("arrow.turn.down.right"),
         own(R"(<path stroke-width="1.7" d="M3.4 2.4v5.2a2.4 2.4 0 0 0 2.4 2.4h7M10 7l3 3-3 3"/>)")},
        {QStringLiteral("text.quote"),
         own(R"(<path stroke-width="1.6" d="M1.8 3h12.4M1.8 6.3h12.4M1.8 9.6h12.4M1.8 12.9h7.6"/>)")},
        {QStringLiteral("sparkles"),
         own(R"(<g fill="#000" stroke="none"><path d="M6.4 1.6 7.6 5.2 11.2 6.4 7.6 7.6 6.4 11.2 5.2 7.6 1.6 6.4 5.2 5.2z"/><path d="M12 9.4l.7 1.9 1.9.7-1.9.7-.7 1.9-.7-1.9-1.9-.7 1.9-.7z"/><path d="M12.2 1l.5 1.3 1.3.5-1.3.5-.5 1.3-.5-1.3-1.3-.5 1.3-.5z"/></g>)")},
        {QStringLiteral("trash"),
         own(R"(<path d="M2.2 4h11.6M6 4V2.4h4V4M3.6 4l.8 9.4a1.2 1.2 0 0 0 1.2 1.1h4.8a1.2 1.2 0 0 0 1.2-1.1L12.4 4M6.6 6.8v5M9.4 6.8v5"/>)")},
        {QStringLiteral("plus"), own(R"(<path stroke-width="1.8" d="M8 2.4v11.2M2.4 8h11.2"/>)")},
        {QStringLiteral("plus.circle.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M8 1a7 7 0 1 0 0 14A7 7 0 1 0 8 1zM7.2 4.2h1.6v3h3v1.6h-3v3H7.2v-3h-3V7.2h3z"/>)")},
        {QStringLiteral("xmark.circle.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M8 1a7 7 0 1 0 0 14A7 7 0 1 0 8 1zM5.3 4.2 8 6.9l2.7-2.7 1.1 1.1L9.1 8l2.7 2.7-1.1 1.1L8 9.1l-2.7 2.7-1.1-1.1L6.9 8 4.2 5.3z"/>)")},
        {QStringLiteral("paperplane.fill"),
         own(R"(<path fill="#000" stroke="none" d="M14.8 1.2 1.2 7l4.6 1.8L12 4 7 9.8l.1 5 2.6-3.6 3 1.6z"/>)")},
        {QStringLiteral("chevron.up"), own(R"(<path stroke-width="1.8" d="M2.8 10.4 8 5.2l5.2 5.2"/>)")},
        {QStringLiteral("chevron.down"), own(R"(<path stroke-width="1.8" d="M2.8 5.6 8 10.8l5.2-5.2"/>)")},
        {QStringLiteral("rectangle.3.group.bubble"),
         own(R"(<rect x="1.6" y="2" width="5.6" height="4.4" rx="1"/><rect x="8.8" y="2" width="5.6" height="4.4" rx="1"/><rect x="5.2" y="8.2" width="5.6" height="4.4" rx="1"/><path d="M7 12.6 6 14.4 8.6 12.6"/>)")},
        {QStringLiteral("figure.stand"),
         own(R"(<circle cx="8" cy="2.6" r="1.4"/><path d="M8 5v5.2M5.2 6.2 8 5l2.8 1.2M6.4 14.4 8 10.2l1.6 4.2"/>)")},
        {QStringLiteral("list.bullet.clipboard"),
         own(R"(<rect x="2.6" y="2.4" width="10.8" height="12" rx="1.4"/><path d="M6 1.6h4v2H6zM7.4 7h3.8M7.4 10h3.8"/><circle cx="5.2" cy="7" r=".6" fill="#000"/><circle cx="5.2" cy="10" r=".6" fill="#000"/>)")},
        {QStringLiteral("phone"),
         own(R"(<path d="M4.4 2.2 6 4.6c.3.4.2.9-.2 1.2l-1 .8c.8 1.6 2 2.9 3.6 3.7l.8-1c.3-.4.8-.5 1.2-.2l2.4 1.6c.4.3.5.8.3 1.2l-.8 1.4c-.4.6-1 .8-1.7.6C6.2 12.8 2.8 9.4 1.7 5.1c-.2-.7.1-1.3.6-1.7l1.4-.8c.3-.3.6-.4.7-.4z"/>)")},
        {QStringLiteral("person.badge.clock"),
         own(R"(<circle cx="6" cy="4.6" r="2.4"/><path d="M1.4 13.6c.4-2.6 2.2-4.2 4.6-4.2 1 0 1.9.3 2.6.8"/><circle cx="11.8" cy="11.4" r="3"/><path d="M11.8 9.8v1.8h1.2"/>)")},

        // Figures and times.
        {QStringLiteral("chart.bar.fill"),
         own(R"(<g fill="#000" stroke="none"><rect x="1.5" y="8.5" width="3.6" height="6" rx="1"/><rect x="6.2" y="5" width="3.6" height="9.5" rx="1"/><rect x="10.9" y="1.5" width="3.6" height="13" rx="1"/></g>)")},
        {QStringLiteral("clock"), theme("document-open-recent-symbolic")},
        {QStringLiteral("clock.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M8 0.5 A7.5 7.5 0 1 0 8 15.5 A7.5 7.5 0 1 0 8 0.5 Z M7.2 3.6 H8.8 V7.2 H11.6 V8.8 H7.2 Z"/>)")},
        {QStringLiteral("clock.badge.checkmark"),
         own(R"(<g stroke-width="1.6"><path d="M14.3 7.1 A6.4 6.4 0 1 0 7.4 14.4"/><path d="M8 4.3 V8 H10.4"/><path d="M9.9 12.5 L11.7 14.3 L15 10.7"/></g>)")},
        {QStringLiteral("timer"),
         own(R"(<g stroke-width="1.6"><circle cx="8" cy="9.1" r="5.7"/><path d="M6.1 1.3 H9.9"/><path d="M8 1.5 V3.3"/><path d="M8 9.1 L10.5 6.6"/><path d="M12.8 3.6 L13.9 4.7"/></g>)")},
        {QStringLiteral("calendar"), theme("x-office-calendar-symbolic")},
        {QStringLiteral("speedometer"), theme("power-profile-performance-symbolic")},
        {QStringLiteral("text.word.spacing"),
         own(R"(<g stroke-width="1.6"><path d="M1.8 2.5 V13.5"/><path d="M14.2 2.5 V13.5"/><path d="M4.8 8 H11.2"/><path d="M6.6 6.2 L4.8 8 L6.6 9.8"/><path d="M9.4 6.2 L11.2 8 L9.4 9.8"/></g>)")},
        {QStringLiteral("wand.and.stars"),
         own(R"(<g fill="#000" stroke="none"><path d="M1.9 12.6 L10.3 4.2 A1 1 0 0 1 11.7 4.2 L11.8 4.3 A1 1 0 0 1 11.8 5.7 L3.4 14.1 A1 1 0 0 1 2 14.1 L1.9 14 A1 1 0 0 1 1.9 12.6 Z"/><path d="M5 0.8 L5.6 2.4 L7.2 3 L5.6 3.6 L5 5.2 L4.4 3.6 L2.8 3 L4.4 2.4 Z"/><path d="M13 7.4 L13.5 8.5 L14.6 9 L13.5 9.5 L13 10.6 L12.5 9.5 L11.4 9 L12.5 8.5 Z"/><path d="M12.6 0.6 L13 1.6 L14 2 L13 2.4 L12.6 3.4 L12.2 2.4 L11.2 2 L12.2 1.6 Z"/></g>)")},

        // Things and tools.
        {QStringLiteral("chevron.left.forwardslash.chevron.right"),
         own(R"(<path d="M5 4.4 1.6 8 5 11.6M11 4.4 14.4 8 11 11.6M9.4 2.8 6.6 13.2"/>)")},
        {QStringLiteral("stethoscope"),
         own(R"(<path d="M3.2 1.8v4.1a2.9 2.9 0 0 0 5.8 0V1.8"/><path d="M6.1 8.8v1.4a3.1 3.1 0 0 0 6.2 0V9.1"/><circle cx="12.3" cy="7.4" r="1.6"/>)")},
        {QStringLiteral("building.columns"),
         own(R"(<path d="M1.6 6 8 2.4 14.4 6z"/><path d="M3.3 7.6v4.8M6.4 7.6v4.8M9.6 7.6v4.8M12.7 7.6v4.8M1.6 14.2h12.8"/>)")},
        {QStringLiteral("building.2"),
         own(R"(<path d="M2.6 14.2V2.8h6v11.4M8.6 6.6h4.8v7.6M1.4 14.2h13.2"/><path d="M4.6 5.4h2M4.6 8h2M4.6 10.6h2M10.4 9.2h1M10.4 11.6h1"/>)")},
        {QStringLiteral("building.2.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M2 14.6V3a.8.8 0 0 1 .8-.8h5.8a.8.8 0 0 1 .8.8v11.6zM9.8 14.6V6.6h3.8a.8.8 0 0 1 .8.8v7.2zM4.2 4.6h2.4v1.5H4.2zM4.2 7.4h2.4v1.5H4.2zM4.2 10.2h2.4v1.5H4.2zM11.1 8.8h1.6v1.4h-1.6zM11.1 11.3h1.6v1.4h-1.6z"/>)")},
        {QStringLiteral("building"),
         own(R"(<rect x="3.2" y="1.8" width="9.6" height="12.4" rx=".8"/><path d="M5.6 4.6h1.2M9.2 4.6h1.2M5.6 7.4h1.2M9.2 7.4h1.2M5.6 10.2h1.2M9.2 10.2h1.2M7 14.2v-2.2h2v2.2"/>)")},
        {QStringLiteral("list.clipboard"),
         own(R"(<rect x="2.6" y="2.6" width="10.8" height="12" rx="1.4"/><path d="M6 1.6h4v2H6zM5.2 7h5.6M5.2 9.6h5.6M5.2 12.2h3.6"/>)")},
        {QStringLiteral("list.bullet.rectangle"),
         own(R"(<rect x="1.6" y="2.6" width="12.8" height="10.8" rx="1.6"/><path d="M7 6h4.8M7 8h4.8M7 10h4.8"/><g fill="#000" stroke="none"><circle cx="4.4" cy="6" r=".8"/><circle cx="4.4" cy="8" r=".8"/><circle cx="4.4" cy="10" r=".8"/></g>)")},
        {QStringLiteral("line.3.horizontal"), own(R"(<path d="M2.2 4h11.6M2.2 8h11.6M2.2 12h11.6"/>)")},
        {QStringLiteral("chart.bar.xaxis"),
         own(R"(<path d="M1.6 14.2h12.8"/><g fill="#000" stroke="none"><rect x="3" y="8" width="2.4" height="4.6" rx=".6"/><rect x="6.8" y="3.4" width="2.4" height="9.2" rx=".6"/><rect x="10.6" y="6" width="2.4" height="6.6" rx=".6"/></g>)")},
        {QStringLiteral("chart.bar"),
         own(R"(<g fill="#000" stroke="none"><rect x="2.4" y="8.4" width="2.8" height="5.8" rx=".6"/><rect x="6.6" y="2.2" width="2.8" height="12" rx=".6"/><rect x="10.8" y="5.4" width="2.8" height="8.8" rx=".6"/></g>)")},
        {QStringLiteral("paintbrush"),
         own(R"(<path d="M14 2 8.4 7.6"/><path d="M7.4 8.4c-.9-.9-2.3-.9-3.2 0-.9.9-.5 2.1-1 3.1-.5 1-1.6 1.5-1.6 1.5s2.4.7 4-.6c1-.8 1.6-2.2.4-3.4zM8.4 7.6l.9.9"/>)")},
        {QStringLiteral("paintpalette"),
         own(R"(<path d="M8 1.8c-3.6 0-6.4 2.7-6.4 6 0 3.2 2.8 6.2 6 6.2 1.2 0 1.6-.8 1.3-1.7-.4-1.1.3-2 1.4-2h1.5c2 0 3.8-1.3 3.8-3.5 0-2.9-2.9-5-5.6-5z"/><g fill="#000" stroke="none"><circle cx="4.8" cy="7.6" r="1"/><circle cx="6.8" cy="4.8" r="1"/><circle cx="10.2" cy="4.8" r="1"/></g>)")},
        {QStringLiteral("pencil.line"),
         own(R"(<path d="M10.6 2.6l2.8 2.8-7.6 7.6-3.4.6.6-3.4zM9.2 4l2.8 2.8M8.6 14.2h5.6"/>)")},
        {QStringLiteral("graduationcap"),
         own(R"(<path d="M8 3 1.4 6.4 8 9.8l6.6-3.4z"/><path d="M4 8.2v3c0 1.1 1.8 2 4 2s4-.9 4-2v-3M14.6 6.4v4.2"/>)")},
        {QStringLiteral("briefcase"),
         own(R"(<rect x="1.6" y="4.6" width="12.8" height="9" rx="1.6"/><path d="M5.6 4.6V3.2a1 1 0 0 1 1-1h2.8a1 1 0 0 1 1 1v1.4M1.6 8.6h12.8"/>)")},
        {QStringLiteral("briefcase.fill"),
         own(R"(<path d="M5.6 4.6V3.2a1 1 0 0 1 1-1h2.8a1 1 0 0 1 1 1v1.4"/><path fill="#000" stroke="none" d="M3 4h10a1.6 1.6 0 0 1 1.6 1.6V8H1.4V5.6A1.6 1.6 0 0 1 3 4zM1.4 9.2h13.2v3.4a1.6 1.6 0 0 1-1.6 1.6H3a1.6 1.6 0 0 1-1.6-1.6z"/>)")},
        {QStringLiteral("headphones"), theme("audio-headphones-symbolic")},
        {QStringLiteral("hammer"),
         own(R"(<path d="M8.8 6.6 2.6 12.8a1.2 1.2 0 0 0 1.7 1.7l6.2-6.2"/><path d="M6.8 4.2 9.6 1.6l4.8 4.8-2.8 2.6z"/>)")},
        {QStringLiteral("lightbulb"),
         own(R"(<path d="M5.8 11.2c0-1.6-2.2-2.6-2.2-5.1a4.4 4.4 0 0 1 8.8 0c0 2.5-2.2 3.5-2.2 5.1z"/><path d="M6 13.2h4M6.8 14.8h2.4"/>)")},
        {QStringLiteral("dollarsign.circle"),
         own(R"(<circle cx="8" cy="8" r="6.4"/><path d="M10.1 5.8c-.4-.7-1.1-1.1-2.1-1.1-1.2 0-2.1.7-2.1 1.6 0 2.2 4.4 1.1 4.4 3.3 0 1-1 1.7-2.3 1.7-1.1 0-1.9-.5-2.3-1.3M8 3.6v1.1M8 11.3v1.1"/>)")},
        {QStringLiteral("globe"),
         own(R"(<circle cx="8" cy="8" r="6.4"/><ellipse cx="8" cy="8" rx="2.7" ry="6.4"/><path d="M1.6 8h12.8M2.6 4.8h10.8M2.6 11.2h10.8"/>)")},
        {QStringLiteral("house"), own(kHouse)},
        {QStringLiteral("house.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M8 1.6l6.8 5.7-.9 1.1-.7-.6v7H2.8v-7l-.7.6-.9-1.1zM6.6 14.8h2.8v-4.2H6.6z"/>)")},
        {QStringLiteral("heart.fill"),
         own(R"(<path fill="#000" stroke="none" d="M8 14.2S1.4 10.3 1.4 5.9A3.4 3.4 0 0 1 8 4.4a3.4 3.4 0 0 1 6.6 1.5c0 4.4-6.6 8.3-6.6 8.3z"/>)")},
        {QStringLiteral("hand.raised"), own(kHand)},
        {QStringLiteral("hand.raised.fill"), own(kHand)},
        {QStringLiteral("cross.case.fill"),
         own(R"(<path d="M6 4.4V3.4a1 1 0 0 1 1-1h2a1 1 0 0 1 1 1v1"/><path fill="#000" stroke="none" fill-rule="evenodd" d="M3 4.4h10a1.6 1.6 0 0 1 1.6 1.6v6.6a1.6 1.6 0 0 1-1.6 1.6H3a1.6 1.6 0 0 1-1.6-1.6V6A1.6 1.6 0 0 1 3 4.4zM7.2 6.6v1.9H5.3v1.6h1.9V12h1.6v-1.9h1.9V8.5H8.8V6.6z"/>)")},
        {QStringLiteral("brain"),
         own(R"(<path d="M8 3.2v10.4M8 3.6C7.4 2.5 5.3 2.2 4.5 3.7 3 3.6 2 5 2.5 6.3c-1.2.7-1.2 2.6 0 3.2-.4 1.4.8 2.7 2.1 2.5.6 1.4 2.7 1.6 3.4.5M8 3.6c.6-1.1 2.7-1.4 3.5.1 1.5-.1 2.5 1.3 2 2.6 1.2.7 1.2 2.6 0 3.2.4 1.4-.8 2.7-2.1 2.5-.6 1.4-2.7 1.6-3.4.5M5.2 6.6c.8 0 1.4.5 1.6 1.2M10.8 8.6c-.8 0-1.4.5-1.6 1.2"/>)")},
        {QStringLiteral("brain.head.profile"),
         own(R"(<path d="M10.2 14.4v-2.2h1.6c.7 0 1.2-.5 1.2-1.2V9.4l1.2-.5-1.3-2.4C12.6 3.9 10.6 1.8 7.6 1.8 4.4 1.8 2 4.2 2 7.3c0 1.8.8 3.3 2.1 4.2v2.9"/><path d="M5.4 6.6c0-.9.7-1.5 1.5-1.4.4-.6 1.6-.6 2 .1.8 0 1.3.8 1 1.5.6.5.4 1.6-.5 1.7-.3.7-1.3.8-1.8.3-.6.4-1.5.1-1.6-.6-.7-.1-1-1.1-.6-1.6z"/>)")},
        {QStringLiteral("figure.walk"),
         own(R"(<circle cx="9.2" cy="2.6" r="1.4" fill="#000" stroke="none"/><path d="M8.6 5.2 7 9.2l2.6 2 .6 3.4M8.6 5.2l2.4 2.2 2 .4M8.2 5.4 5.6 6.8l-1 2.4M7 9.2l-2.2 4.6"/>)")},
        {QStringLiteral("figure.and.child.holdinghands"),
         own(R"(<circle cx="5" cy="2.6" r="1.5" fill="#000" stroke="none"/><circle cx="11.6" cy="6.2" r="1.2" fill="#000" stroke="none"/><path d="M5 5.2v4.8M5 10l-1.6 4.2M5 10l1.6 4.2M5 6.4 2.8 8.6M5 6.4l3.6 3.2 1.8-.9M11.6 8.4v3.2M11.6 11.6l-1 2.6M11.6 11.6l1 2.6M11.6 8.6l1.6 1.4"/>)")},
        {QStringLiteral("eye"),
         own(R"(<path d="M1.4 8S3.8 3.6 8 3.6 14.6 8 14.6 8 12.2 12.4 8 12.4 1.4 8 1.4 8z"/><circle cx="8" cy="8" r="2.1"/>)")},
        {QStringLiteral("scissors"),
         own(R"(<circle cx="4.2" cy="12" r="2"/><circle cx="11.8" cy="12" r="2"/><path d="M5.6 10.6 12 2M10.4 10.6 4 2"/>)")},
        {QStringLiteral("person"), own(kPerson)},
        {QStringLiteral("person.fill"), own(kPersonFill)},
        {QStringLiteral("person.2"), own(kPeople2)},
        {QStringLiteral("person.2.fill"), own(kPeople2Fill)},
        {QStringLiteral("person.3"), own(kPeople3)},
        {QStringLiteral("person.3.fill"), themeOr("system-users-symbolic", kPeople3Fill)},
        {QStringLiteral("person.crop.square"),
         own(R"(<rect x="2" y="2" width="12" height="12" rx="2"/><circle cx="8" cy="6.6" r="2"/><path d="M4.4 14c.5-2 1.8-3.2 3.6-3.2s3.1 1.2 3.6 3.2"/>)")},
        {QStringLiteral("person.crop.rectangle"),
         own((QByteArray(kCard) + kCardPerson + R"(<path d="M9.8 6.6h2.6M9.8 9.2h2.6"/>)").constData())},
        {QStringLiteral("person.text.rectangle"),
         own((QByteArray(kCard) + kCardPerson + R"(<path d="M9.8 6.2h2.8M9.8 8.4h2.8M9.8 10.6h1.8"/>)").constData())},
        {QStringLiteral("person.crop.artframe"),
         own(R"(<path d="M1.6 5V3.2a1.6 1.6 0 0 1 1.6-1.6H5M11 1.6h1.8a1.6 1.6 0 0 1 1.6 1.6V5M14.4 11v1.8a1.6 1.6 0 0 1-1.6 1.6H11M5 14.4H3.2a1.6 1.6 0 0 1-1.6-1.6V11"/><circle cx="8" cy="6.4" r="2"/><path d="M4.6 12.2c.5-1.8 1.8-2.8 3.4-2.8s2.9 1 3.4 2.8"/>)")},
        {QStringLiteral("person.wave.2"),
         own(R"(<circle cx="5.8" cy="5" r="2.1"/><path d="M2.2 13.6c.4-2.4 1.8-3.8 3.6-3.8s3.2 1.4 3.6 3.8M11 3.4a3 3 0 0 1 0 4.2M12.9 1.8a5.4 5.4 0 0 1 0 7.4"/>)")},
        {QStringLiteral("shield.fill"),
         own(R"(<path fill="#000" stroke="none" d="M8 1.2 2 3.4v4.1c0 3.5 2.4 6.3 6 7.4 3.6-1.1 6-3.9 6-7.4V3.4z"/>)")},
        {QStringLiteral("shield.lefthalf.filled"),
         own((QByteArray(kShield) + R"(<path fill="#000" stroke="none" d="M8 1.6 2.6 3.6v3.9c0 3.2 2.2 5.8 5.4 6.9z"/>)").constData())},
        {QStringLiteral("swift"),
         own(R"(<path fill="#000" stroke="none" d="M13.7 10.3c.9-2.9-.5-6.2-3.3-8.3 1.6 2.3 2.2 4.8 1.6 6.5C9.9 7 6.4 4.5 3.5 2.3c2 2.3 4 4.4 5.6 5.8C7 6.9 4.3 5 2.1 3.4c1.7 2.5 4.4 5.5 7.5 7.6-1.9.9-4.4 1-7.5-.4 1.8 2.4 4.5 3.6 7.1 3.6 1.6 0 2.8-.7 3.6-.5.6.1 1.1.6 1.4 1.1.3-1.4-.1-2.8-.5-3.5z"/>)")},
        {QStringLiteral("terminal"), own(R"(<rect x="1.6" y="2.6" width="12.8" height="10.8" rx="1.6"/><path d="M4.4 6.2 6.6 8l-2.2 1.8M8 10h3.4"/>)")},
        {QStringLiteral("terminal.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M3 2h10a1.6 1.6 0 0 1 1.6 1.6v8.8A1.6 1.6 0 0 1 13 14H3a1.6 1.6 0 0 1-1.6-1.6V3.6A1.6 1.6 0 0 1 3 2zM4 6.7l1.8 1.4L4 9.5l.8 1 3-2.4-3-2.4zM8.2 10v1.3h3.6V10z"/>)")},
        {QStringLiteral("cup.and.saucer"),
         own(R"(<path d="M3 5.4h8v3.6a3 3 0 0 1-3 3H6a3 3 0 0 1-3-3z"/><path d="M11 6.4h1.1a1.6 1.6 0 0 1 0 3.2H11M1.6 14h12.8M5.6 1.8v1.6M8.4 1.8v1.6"/>)")},
        {QStringLiteral("number"), own(R"(<path d="M6.2 2 4.6 14M11.4 2 9.8 14M2.6 5.6h11.4M2 10.4h11.4"/>)")},
        {QStringLiteral("number.square.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M3.6 1.4h8.8a2.2 2.2 0 0 1 2.2 2.2v8.8a2.2 2.2 0 0 1-2.2 2.2H3.6a2.2 2.2 0 0 1-2.2-2.2V3.6a2.2 2.2 0 0 1 2.2-2.2zM5.4 3.8h1.2v1.6h2.8V3.8h1.2v1.6h1.6v1.2h-1.6v2.8h1.6v1.2h-1.6v1.6H9.4v-1.6H6.6v1.6H5.4v-1.6H3.8V9.4h1.6V6.6H3.8V5.4h1.6zM6.6 6.6h2.8v2.8H6.6z"/>)")},
        {QStringLiteral("server.rack"),
         own(R"(<rect x="2" y="2.2" width="12" height="5" rx="1"/><rect x="2" y="8.8" width="12" height="5" rx="1"/><g fill="#000" stroke="none"><circle cx="4.6" cy="4.7" r=".8"/><circle cx="4.6" cy="11.3" r=".8"/></g><path d="M8 4.7h3.6M8 11.3h3.6"/>)")},
        {QStringLiteral("gearshape.2"), theme("emblem-system-symbolic")},
        {QStringLiteral("gearshape.fill"), theme("emblem-system-symbolic")},
        {QStringLiteral("memorychip"),
         own(R"(<rect x="4" y="4" width="8" height="8" rx="1"/><path d="M6 1.6V4M8 1.6V4M10 1.6V4M6 12v2.4M8 12v2.4M10 12v2.4M1.6 6H4M1.6 8H4M1.6 10H4M12 6h2.4M12 8h2.4M12 10h2.4"/>)")},
        {QStringLiteral("diamond"),
         own(R"(<path d="M4.2 2.6h7.6L14.4 6 8 13.8 1.6 6z"/><path d="M1.6 6h12.8M6.2 2.6 5.2 6 8 13.8 10.8 6l-1-3.4"/>)")},
        {QStringLiteral("doc.text"),
         own((QByteArray(kDocument) + R"(<path d="M5.2 9h5.6M5.2 11.4h3.6"/>)").constData())},
        {QStringLiteral("doc.text.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M4.2 1.4h4.6v4.4c0 .4.3.6.6.6h4.2v6.4a1.4 1.4 0 0 1-1.4 1.4H4.2a1.4 1.4 0 0 1-1.4-1.4V2.8a1.4 1.4 0 0 1 1.4-1.4zM10 1.8l3.2 3.4H10zM5 8.4v1.2h6V8.4zM5 10.8V12h4v-1.2z"/>)")},
        {QStringLiteral("doc.on.doc"),
         themeOr("edit-copy-symbolic", R"(<rect x="5.2" y="4.8" width="8.8" height="9.6" rx="1.4"/><path d="M10.8 4.8V3a1.4 1.4 0 0 0-1.4-1.4H3.4A1.4 1.4 0 0 0 2 3v7.2a1.4 1.4 0 0 0 1.4 1.4h1.8"/>)")},
        {QStringLiteral("doc.text.magnifyingglass"),
         own(R"(<path d="M8.6 14.2H4.2a1.4 1.4 0 0 1-1.4-1.4V3.2a1.4 1.4 0 0 1 1.4-1.4H9l4.2 4.2v1.4M9 1.8V6h4.2M5.2 8.6h2.6M5.2 11h1.8"/><circle cx="11" cy="10.8" r="2.1"/><path d="M12.6 12.4l1.8 1.8"/>)")},
        {QStringLiteral("note.text"),
         own(R"(<rect x="2.6" y="1.8" width="10.8" height="12.4" rx="1.6"/><path d="M5.2 5.4h5.6M5.2 8h5.6M5.2 10.6h3.6"/>)")},
        {QStringLiteral("book"), own((QByteArray(kBook) + R"(<path d="M6 5.2h4"/>)").constData())},
        {QStringLiteral("text.book.closed"),
         own((QByteArray(kBook) + R"(<path d="M6 5.2h4M6 7.4h4"/>)").constData())},
        {QStringLiteral("newspaper"),
         own(R"(<rect x="1.8" y="2.6" width="10" height="11" rx="1"/><path d="M11.8 5.4h1.6a.6.6 0 0 1 .6.6v6.4a1.2 1.2 0 0 1-2.4 0M4.2 5.4h5.2M4.2 8h5.2M4.2 10.6h3.2"/>)")},
        {QStringLiteral("megaphone"),
         own(R"(<path d="M2 6.4v3.2h2.2L10.4 13V3L4.2 6.4z"/><path d="M4.6 9.6l1 4h1.6l-.6-3.3M12.6 6.2a2.2 2.2 0 0 1 0 3.6"/>)")},
        {QStringLiteral("film"),
         own(R"(<rect x="2" y="1.8" width="12" height="12.4" rx="1.6"/><path d="M5 1.8v12.4M11 1.8v12.4M2 5h3M2 8h3M2 11h3M11 5h3M11 8h3M11 11h3"/>)")},
        {QStringLiteral("atom"),
         own(R"svg(<circle cx="8" cy="8" r="1.2" fill="#000" stroke="none"/><ellipse cx="8" cy="8" rx="6.6" ry="2.5"/><ellipse cx="8" cy="8" rx="6.6" ry="2.5" transform="rotate(60 8 8)"/><ellipse cx="8" cy="8" rx="6.6" ry="2.5" transform="rotate(-60 8 8)"/>)svg")},
        {QStringLiteral("function"),
         own(R"(<path d="M7.2 2.6c-1.4-.5-2.4.3-2.6 1.7L3.6 12c-.2 1.4-1.1 1.9-2.2 1.5M2.6 6.2h4"/><path d="M10 6c-.8 1-1.2 2.2-1.2 3.5S9.2 12 10 13M14 6c.8 1 1.2 2.2 1.2 3.5S14.8 12 14 13M10.6 7.8l2.8 3.4M13.4 7.8l-2.8 3.4"/>)")},
        {QStringLiteral("star.fill"),
         own(R"(<path fill="#000" stroke="none" d="M8 1.2l2.1 4.3 4.7.7-3.4 3.3.8 4.7L8 12l-4.2 2.2.8-4.7-3.4-3.3 4.7-.7z"/>)")},
        {QStringLiteral("phone.fill"),
         own(R"(<path fill="#000" stroke="none" d="M4.6 1.6 6.4 4.2c.3.5.2 1.1-.2 1.5l-1 .9c.8 1.7 2.1 3.1 3.8 4l.9-1c.4-.4 1-.5 1.5-.2l2.6 1.8c.5.3.6 1 .3 1.5l-.9 1.5c-.4.6-1.2.9-1.9.7C6.6 13.6 2.5 9.5 1.3 4.6c-.2-.7.1-1.5.7-1.9l1.5-.9c.4-.3 1-.2 1.1-.2z"/>)")},
        {QStringLiteral("phone.arrow.up.right"),
         own(R"(<path d="M4.4 2.2 6 4.6c.3.4.2.9-.2 1.2l-1 .8c.8 1.6 2 2.9 3.6 3.7l.8-1c.3-.4.8-.5 1.2-.2l2.4 1.6c.4.3.5.8.3 1.2l-.8 1.4c-.4.6-1 .8-1.7.6C6.2 12.8 2.8 9.4 1.7 5.1c-.2-.7.1-1.3.6-1.7l1.4-.8c.3-.3.6-.4.7-.4zM10 2h4v4M14 2 9.4 6.6"/>)")},
        {QStringLiteral("desktopcomputer"),
         own(R"(<rect x="1.6" y="2.2" width="12.8" height="8.8" rx="1.4"/><path d="M6.2 11v2.8M9.8 11v2.8M4.8 13.8h6.4"/>)")},
        {QStringLiteral("iphone"),
         own(R"(<rect x="4" y="1.4" width="8" height="13.2" rx="1.8"/><path d="M7 12.4h2"/>)")},
        {QStringLiteral("tablecells"),
         own(R"(<rect x="1.6" y="2.6" width="12.8" height="10.8" rx="1.6"/><path d="M1.6 6.2h12.8M1.6 9.8h12.8M6 2.6v10.8M10.4 2.6v10.8"/>)")},
        {QStringLiteral("square.grid.3x3"),
         own(R"(<g fill="#000" stroke="none"><rect x="1.6" y="1.6" width="3.4" height="3.4" rx=".7"/><rect x="6.3" y="1.6" width="3.4" height="3.4" rx=".7"/><rect x="11" y="1.6" width="3.4" height="3.4" rx=".7"/><rect x="1.6" y="6.3" width="3.4" height="3.4" rx=".7"/><rect x="6.3" y="6.3" width="3.4" height="3.4" rx=".7"/><rect x="11" y="6.3" width="3.4" height="3.4" rx=".7"/><rect x="1.6" y="11" width="3.4" height="3.4" rx=".7"/><rect x="6.3" y="11" width="3.4" height="3.4" rx=".7"/><rect x="11" y="11" width="3.4" height="3.4" rx=".7"/></g>)")},
        {QStringLiteral("play.rectangle"),
         own(R"(<rect x="1.6" y="3" width="12.8" height="10" rx="2"/><path fill="#000" stroke="none" d="M6.4 5.6v4.8L10.4 8z"/>)")},
        {QStringLiteral("pill"),
         own(R"svg(<g transform="rotate(-45 8 8)"><rect x="1.8" y="5.4" width="12.4" height="5.2" rx="2.6"/><path d="M8 5.4v5.2"/></g>)svg")},
        {QStringLiteral("envelope"),
         own(R"(<rect x="1.6" y="3.4" width="12.8" height="9.2" rx="1.6"/><path d="M2.2 4.4 8 8.8l5.8-4.4"/>)")},
        {QStringLiteral("envelope.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M3 3h10a1.6 1.6 0 0 1 1.6 1.6v6.8A1.6 1.6 0 0 1 13 13H3a1.6 1.6 0 0 1-1.6-1.6V4.6A1.6 1.6 0 0 1 3 3zM1.8 4.6 8 9.2l6.2-4.6v1.5L8 10.7 1.8 6.1z"/>)")},
        {QStringLiteral("bubble.left"), own(kBubble)},
        {QStringLiteral("message.fill"),
         own(R"(<path fill="#000" stroke="none" d="M8 1.8c-3.6 0-6.6 2.4-6.6 5.4 0 1.7.9 3.2 2.4 4.1l-.6 2.9 3-1.6c.6.1 1.2.2 1.8.2 3.6 0 6.6-2.4 6.6-5.5S11.6 1.8 8 1.8z"/>)")},
        {QStringLiteral("bubble.left.and.bubble.right"),
         own(R"(<path d="M6.6 2C3.8 2 1.6 3.8 1.6 6c0 1.2.6 2.2 1.6 2.9l-.4 2 2.2-1.2c.5.1 1 .2 1.6.2"/><path d="M10.2 6.4c2.4 0 4.4 1.6 4.4 3.6 0 1-.5 1.9-1.3 2.5l.3 1.8-1.9-1c-.5.2-1 .2-1.5.2-2.4 0-4.4-1.6-4.4-3.6s2-3.5 4.4-3.5z"/>)")},
        {QStringLiteral("text.bubble"),
         own((QByteArray(kBubble) + R"(<path d="M5.2 6.4h5.6M5.2 8.6h3.6"/>)").constData())},
        {QStringLiteral("mic.badge.plus"),
         own(R"(<rect x="3.4" y="1.4" width="4.8" height="8" rx="2.4"/><path d="M1.6 7.2a4.2 4.2 0 0 0 8.4 0M5.8 11.4v2.8M3.6 14.2h4.4M12.6 9.6v4.8M10.2 12h4.8"/>)")},
        {QStringLiteral("chevron.right"), own(R"(<path stroke-width="1.8" d="M5.8 2.8 11 8l-5.2 5.2"/>)")},
        {QStringLiteral("circle"), own(R"(<circle cx="8" cy="8" r="6.4"/>)")},
        {QStringLiteral("checkmark.circle.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M8 1a7 7 0 1 1 0 14A7 7 0 0 1 8 1zm3.7 4.3-.98-.98L6.9 8.14 5.28 6.52l-.98.98 2.6 2.6z"/>)")},
        {QStringLiteral("laptopcomputer"),
         own(R"(<rect x="3" y="3" width="10" height="7.2" rx="1"/><path d="M1 12.6h14"/>)")},
        {QStringLiteral("doc.badge.plus"),
         own((QByteArray(kDocument) + R"(<path d="M8 7.6v4.4M5.8 9.8h4.4"/>)").constData())},
        {QStringLiteral("mic.fill"),
         themeOr("audio-input-microphone-symbolic", R"(<rect x="5.4" y="1.4" width="5.2" height="8.6" rx="2.6" fill="#000" stroke="none"/><path d="M3.4 7.6a4.6 4.6 0 0 0 9.2 0M8 12.2v2.4M5.6 14.6h4.8"/>)")},
        {QStringLiteral("mic.circle.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M8 .6a7.4 7.4 0 1 1 0 14.8A7.4 7.4 0 0 1 8 .6zM6.5 3.6a1.5 1.5 0 0 1 3 0v4a1.5 1.5 0 0 1-3 0zM4.4 7.2h1a2.6 2.6 0 0 0 5.2 0h1a3.6 3.6 0 0 1-3.1 3.6v1.6h1.4v1H6.1v-1h1.4v-1.6a3.6 3.6 0 0 1-3.1-3.6z"/>)")},
        {QStringLiteral("waveform.badge.mic"),
         own(R"(<path stroke-width="1.5" d="M1.6 6.8v2.4M4 5v6M6.4 3.2v9.6M8.8 5.4v5.2"/><rect x="11.2" y="6.4" width="2.8" height="5" rx="1.4" fill="#000" stroke="none"/><path d="M10.2 10.4a2.4 2.4 0 0 0 4.8 0M12.6 12.8v1.6"/>)")},
        {QStringLiteral("music.note"),
         own(R"(<path d="M6.2 12.4V3l7-1.4v8.8"/><ellipse cx="4.3" cy="12.6" rx="2" ry="1.6" fill="#000"/><ellipse cx="11.3" cy="10.8" rx="2" ry="1.6" fill="#000"/>)")},
        {QStringLiteral("airpodspro"),
         own(R"(<path d="M2.6 10.4V8a5.4 5.4 0 0 1 10.8 0v2.4"/><rect x="1.6" y="9" width="3" height="5" rx="1.2" fill="#000" stroke="none"/><rect x="11.4" y="9" width="3" height="5" rx="1.2" fill="#000" stroke="none"/>)")},
        {QStringLiteral("person.wave.2.fill"),
         own(R"(<circle cx="5.8" cy="5" r="2.4" fill="#000" stroke="none"/><path fill="#000" stroke="none" d="M1.8 14c.4-2.7 1.9-4.3 4-4.3s3.6 1.6 4 4.3z"/><path d="M11 3.4a3 3 0 0 1 0 4.2M12.9 1.8a5.4 5.4 0 0 1 0 7.4"/>)")},

        // Devices, marks and set-up.
        {QStringLiteral("plus"), own(R"(<path stroke-width="2" d="M8 3v10M3 8h10"/>)")},
        {QStringLiteral("bolt.fill"),
         own(R"(<path fill="#000" stroke="none" d="M9.4.8 2.8 9.2h4.4l-1 6 6.8-8.6H8.4z"/>)")},
        {QStringLiteral("lock.shield.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M8 .8 1.8 3.2v4.3c0 3.6 2.5 6.5 6.2 7.7 3.7-1.2 6.2-4.1 6.2-7.7V3.2zM6.4 6.4a1.6 1.6 0 0 1 3.2 0v1h.6v4H5.8v-4h.6zm1 0v1h1.2v-1a.6.6 0 0 0-1.2 0z"/>)")},

        // Meeting tab.
        {QStringLiteral("magnifyingglass"),
         own(R"(<circle cx="6.8" cy="6.8" r="4.6"/><path stroke-width="1.8" d="M10.2 10.2l4 4"/>)")},
        {QStringLiteral("xmark.circle.fill"),
         own(R"(<path fill="#000" stroke="none" fill-rule="evenodd" d="M8 .8a7.2 7.2 0 1 0 0 14.4A7.2 7.2 0 1 0 8 .8zM5.3 4.3 8 7l2.7-2.7 1 1L9 8l2.7 2.7-1 1L8 9l-2.7 2.7-1-1L7 8 4.3 5.3z"/>)")},
        {QStringLiteral("star"),
         own(R"(<path d="M8 1.6l1.95 4 4.4.64-3.18 3.1.75 4.38L8 11.66l-3.92 2.06.75-4.38-3.18-3.1 4.4-.64z"/>)")},
        {QStringLiteral("stop.fill"),
         own(R"(<rect x="2.5" y="2.5" width="11" height="11" rx="2" fill="#000" stroke="none"/>)")},
        {QStringLiteral("sparkles"),
         own(R"(<path fill="#000" stroke="none" d="M6.5 1.5l1.3 3.6 3.6 1.3-3.6 1.3-1.3 3.6-1.3-3.6L1.6 6.4l3.6-1.3zM12.2 9.2l.7 1.9 1.9.7-1.9.7-.7 1.9-.7-1.9-1.9-.7 1.9-.7z"/>)")},
        {QStringLiteral("speaker.wave.2"),
         own(R"(<path d="M1.8 6h2.4L7.8 3v10L4.2 10H1.8z"/><path d="M10.2 5.8a3 3 0 0 1 0 4.4M12.2 3.8a5.8 5.8 0 0 1 0 8.4"/>)")},
        {QStringLiteral("speaker.wave.2.fill"),
         own(R"(<path fill="#000" d="M1.8 6h2.4L7.8 3v10L4.2 10H1.8z"/><path d="M10.2 5.8a3 3 0 0 1 0 4.4M12.2 3.8a5.8 5.8 0 0 1 0 8.4"/>)")},
        {QStringLiteral("phone"),
         own(R"(<path d="M4.6 1.8 6.3 4.3c.3.4.2 1-.2 1.4l-1 .9c.8 1.7 2.1 3 3.8 3.8l.9-1c.4-.4 1-.5 1.4-.2l2.5 1.7c.5.3.6.9.3 1.4l-.8 1.4c-.4.6-1.1.9-1.8.7C6.5 13.3 2.7 9.5 1.6 4.6c-.2-.7.1-1.4.7-1.8l1.4-.8c.3-.2.7-.2.9-.2z"/>)")},
        {QStringLiteral("figure.stand"),
         own(R"(<circle cx="8" cy="2.8" r="1.5"/><path d="M8 5.6v4.6M8 10.2l-1.6 4.2M8 10.2l1.6 4.2M4.8 7.4 8 5.8l3.2 1.6"/>)")},
        {QStringLiteral("list.bullet.clipboard"),
         own(R"(<rect x="2.8" y="2.6" width="10.4" height="12" rx="1.6"/><path d="M6 1.6h4v2.2H6z"/><path d="M7.4 7h3.4M7.4 9.6h3.4M7.4 12.2h3.4"/><g fill="#000" stroke="none"><circle cx="5.3" cy="7" r=".7"/><circle cx="5.3" cy="9.6" r=".7"/><circle cx="5.3" cy="12.2" r=".7"/></g>)")},
        {QStringLiteral("rectangle.3.group.bubble"),
         own(R"(<rect x="1.6" y="1.8" width="5.2" height="4.2" rx="1"/><rect x="9.2" y="1.8" width="5.2" height="4.2" rx="1"/><rect x="5.4" y="7.4" width="5.2" height="4.2" rx="1"/><path d="M6.6 11.6 5.4 14.2l2.8-2.6"/>)")},
        {QStringLiteral("person.badge.clock"),
         own(R"(<circle cx="6" cy="4.6" r="2.5"/><path d="M1.4 14c.4-2.8 2.3-4.4 4.6-4.4 1 0 1.9.3 2.6.8"/><circle cx="11.8" cy="11.4" r="3.2"/><path d="M11.8 9.8v1.7h1.3"/>)")},
    };
    // Returned by reference to the static, so every caller reads the same table without copying
    // it.
    return table;
}
// clang-format on

// Platforms without a desktop theme (the offscreen one, bare X sessions) may
// know no icon folders and no theme; the freedesktop folders and Adwaita fill in.
void ensureIconTheme() {
    // The lambda runs once per process, on the first call. Later calls only read the flag, so a
    // theme or paths the application sets afterwards are not changed again here.
    static const bool done = [] {
        // Starts from Qt's own search paths, so entries already present keep their place ahead of
        // the added folders.
        QStringList paths = QIcon::themeSearchPaths();
        // GenericDataLocation lists the per-user and system data directories; the icons folder
        // inside each is appended.
        for (const QString& data :
             QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = data + QStringLiteral("/icons");
            // A folder Qt already knows is not added a second time.
            if (!paths.contains(icons)) paths << icons;
        }
        // The whole list is set at once, with the added folders after the existing ones.
        QIcon::setThemeSearchPaths(paths);
        // "hicolor" is the bare default of desktops without a theme and holds
        // none of the symbols.
        const QString adwaita = QStringLiteral("Adwaita");
        const QString hicolor = QStringLiteral("hicolor");
        // Only an empty or hicolor theme is replaced; any other theme the platform chose stays in
        // charge.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == hicolor) {
            QIcon::setThemeName(adwaita);
        }
        // The same rule applies to the fallback theme, which is consulted when the main theme
        // lacks a name.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == hicolor) {
            QIcon::setFallbackThemeName(adwaita);
        }
        return true;
    }();
    // The flag exists only so that the lambda runs once.
    Q_UNUSED(done);
}

// Renders an SVG document into a transparent square `device` pixels per side, scaling its viewBox
// to fill the square. For example, a 16-unit drawing at 24 device pixels is scaled by 1.5.
QImage renderDrawing(const QByteArray& svg, int device) {
    QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    // An unparsable document gives a null image rather than a blank transparent one, so
    // symbolPixmap can tell a failure from an empty drawing.
    if (!renderer.isValid()) return {};
    QPainter painter(&image);
    // Antialiasing keeps thin strokes and curves smooth at small sizes, where a 1.4-unit stroke
    // may cover only one or two pixels.
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, device, device));
    return image;
}

}  // namespace

// Every theme lookup in this file comes through here, so the search paths and theme are set before
// the first one.
QIcon themeIcon(const QString& name) {
    ensureIconTheme();
    return QIcon::fromTheme(name);
}

// Sorted, because QHash returns its keys in no particular order.
QStringList knownSymbols() {
    QStringList names = symbolTable().keys();
    names.sort();
    return names;
}

// True for any name in the table, even when neither its theme icon nor its drawing can be
// produced.
bool isKnownSymbol(const QString& name) {
    return symbolTable().contains(name);
}

// Returns an empty pixmap for an unknown name, and likewise when neither source yields an image.
// Otherwise it returns the symbol as a square `pixelSize` logical pixels wide in `color`, drawn at
// the device resolution.
QPixmap symbolPixmap(const QString& name, const QColor& color, double pixelSize,
                     qreal devicePixelRatio) {
    const auto found = symbolTable().constFind(name);
    if (found == symbolTable().constEnd()) return {};
    // The device size is pixel size times ratio, rounded and at least 1. At ratio 1.5, 16 logical
    // pixels give a 24-pixel square. At ratio 1, a size of 0.2 gives 1 pixel rather than an empty
    // image.
    const int device = std::max(1, qRound(pixelSize * devicePixelRatio));
    // Views redraw often (fades, reveals); the same symbol is drawn once.
    const QString key = QStringLiteral("pralo-symbol:%1:%2:%3:%4")
                            .arg(name)
                            .arg(color.rgba(), 0, 16)
                            .arg(device)
                            .arg(devicePixelRatio);
    // The key holds the name, the colour as hex ARGB, the device size and the ratio, so another
    // colour or size is cached separately. A hit skips the theme lookup, rendering and tinting.
    // QPixmapCache may drop entries when it is full, and the symbol is then drawn again.
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    QImage glyph;
    // The theme icon is tried first. A null icon, when the theme has no such name, leaves glyph
    // null so the drawing is used.
    if (!found->themeIcon.isEmpty()) {
        const QIcon icon = themeIcon(found->themeIcon);
        if (!icon.isNull()) glyph = icon.pixmap(QSize(device, device)).toImage();
    }
    // The drawing is also used when the theme icon produced an empty pixmap.
    if (glyph.isNull() && !found->drawing.isEmpty()) glyph = renderDrawing(found->drawing, device);
    // With neither a theme image nor a valid drawing, nothing is cached, so the next call tries
    // both sources again.
    if (glyph.isNull()) return {};
    // Keep the shape (its alpha) and paint it in one colour.
    glyph = glyph.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&glyph);
    // SourceIn keeps each pixel's alpha and replaces its colour with `color`. A theme icon's own
    // colours and the drawing's black therefore both become the one colour. A translucent colour
    // multiplies the alpha further, so a half-covered edge pixel under an alpha of 0.5 ends at a
    // quarter.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(glyph.rect(), color);
    // Painting on the image ends before it is copied into the pixmap.
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(glyph);
    // The ratio makes the pixmap take up `pixelSize` logical pixels in layout. The 24-pixel square
    // at ratio 1.5 occupies 16.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // Only successful results are stored, under the key built above.
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace pralo

#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "platform/focus_reader.h"

namespace pralo {

// One object of a rich text as the accessibility bus shows it: a browser's
// editable root, whose text holds one object character (U+FFFC) for each
// paragraph, a paragraph, whose text holds one for each link, a link. Every
// question may go unanswered (nullopt, null).
class RichTextNode {
public:
    enum class Kind {
        Inline,  // a link: its text runs on in the text around it
        Block,   // a paragraph, a heading, a list: a line of its own
        Other,   // an image, a control: no word the dictation can meet
    };
    virtual ~RichTextNode() = default;
    // Where its caret is; a negative offset where the caret is not in it.
    virtual QCoro::Task<std::optional<int>> caretOffset() = 0;
    virtual QCoro::Task<std::optional<int>> characterCount() = 0;
    virtual QCoro::Task<std::optional<QString>> text(int from, int to) = 0;
    // The object whose character stands at `offset`.
    virtual QCoro::Task<std::shared_ptr<RichTextNode>> objectAt(int offset) = 0;
    virtual QCoro::Task<std::optional<Kind>> kind() = 0;
};

// A piece cut from a longer text by offsets that may count UTF-16 units (as
// some toolkits do) rather than characters: half a surrogate pair at either
// end is dropped.
QString wholeCodePoints(QString piece);

// The object character that stands for an embedded object.
inline constexpr char16_t kObjectCharacter = u'\uFFFC';

// The text on each side of the range `from`..`to` of `focused` (its caret
// where they are equal), of which `characters` there are, at most
// TextAtCursor::kLimit each way. An object character is never taken for a
// word: at a caret the text is read in the object that holds the caret (a
// paragraph, a link: the object at or just before the caret that says its
// caret is inside it, and so on down), a link's text runs on into the text
// around it, and an object character beside the cursor becomes the link's
// own text, or a line break for a paragraph; one that stays (an image, an
// object that does not answer) stands for text that is not known. Nothing
// where the focused element itself does not answer.
QCoro::Task<std::optional<TextAtCursor>> textAroundCaret(std::shared_ptr<RichTextNode> focused,
                                                         int from, int to, int characters);

}  // namespace pralo

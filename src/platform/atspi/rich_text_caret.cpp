#include "platform/atspi/rich_text_caret.h"

#include <algorithm>
#include <vector>

namespace pralo {

namespace {

constexpr int kLimit = TextAtCursor::kLimit;
// Objects inside objects, at most (an editable root, a list, its item, a
// paragraph, a link).
constexpr int kMaxDepth = 6;
// What a block beside the cursor stands for. (Named here: GCC 12 cannot
// take a QStringLiteral inside a coroutine.)
const QString kLineBreak = QStringLiteral("\n");

bool endsWithObject(const QString& text) {
    return !text.isEmpty() && text.back() == QChar(kObjectCharacter);
}

bool startsWithObject(const QString& text) {
    return !text.isEmpty() && text.front() == QChar(kObjectCharacter);
}

// What stands for the object at `offset` of `node` where it meets the
// cursor: a link's text at its end (`atEnd`) or start, a line break for a
// block; nothing (the object character stays) where that is not known.
QCoro::Task<std::optional<QString>> objectText(std::shared_ptr<RichTextNode> node, int offset,
                                               bool atEnd) {
    const std::shared_ptr<RichTextNode> object = co_await node->objectAt(offset);
    if (!object) co_return std::nullopt;
    const std::optional<RichTextNode::Kind> kind = co_await object->kind();
    if (kind == RichTextNode::Kind::Block) co_return kLineBreak;
    if (kind != RichTextNode::Kind::Inline) co_return std::nullopt;
    const std::optional<int> count = co_await object->characterCount();
    if (!count || *count < 0) co_return std::nullopt;
    const int from = atEnd ? std::max(0, *count - kLimit) : 0;
    const int to = atEnd ? *count : std::min(*count, kLimit);
    const std::optional<QString> text = co_await object->text(from, to);
    // An object inside the link: what it holds there is not known either.
    if (!text || (atEnd ? endsWithObject(*text) : startsWithObject(*text))) co_return std::nullopt;
    co_return text;
}

// `before`, read up to `offset` of `node`, with an object character at its
// end replaced by what stands for it.
QCoro::Task<QString> resolvedEnd(std::shared_ptr<RichTextNode> node, int offset, QString before) {
    if (!endsWithObject(before)) co_return before;
    QCoro::Task<std::optional<QString>> reading = objectText(node, offset - 1, true);
    const std::optional<QString> object = co_await std::move(reading);
    if (!object) co_return before;
    before.chop(1);
    co_return (before + *object).right(kLimit);
}

// `after`, read from `offset` of `node`, with an object character at its
// start replaced by what stands for it.
QCoro::Task<QString> resolvedStart(std::shared_ptr<RichTextNode> node, int offset,
                                   QString after) {
    if (!startsWithObject(after)) co_return after;
    QCoro::Task<std::optional<QString>> reading = objectText(node, offset, false);
    const std::optional<QString> object = co_await std::move(reading);
    if (!object) co_return after;
    co_return (*object + after.mid(1)).left(kLimit);
}

// An object on the way down to the caret, with the offset of the one below.
struct Step {
    std::shared_ptr<RichTextNode> node;
    int offset = 0;
    int characters = 0;
};

}  // namespace

QString wholeCodePoints(QString piece) {
    if (!piece.isEmpty() && piece.front().isLowSurrogate()) piece.remove(0, 1);
    if (!piece.isEmpty() && piece.back().isHighSurrogate()) piece.chop(1);
    return piece;
}

QCoro::Task<std::optional<TextAtCursor>> textAroundCaret(std::shared_ptr<RichTextNode> focused,
                                                         int from, int to, int characters) {
    if (from < 0 || to > characters || from > to) co_return std::nullopt;
    std::shared_ptr<RichTextNode> node = focused;
    std::vector<Step> above;
    QString before;
    QString after;
    for (int depth = 0;; ++depth) {
        const std::optional<QString> readBefore =
            co_await node->text(std::max(0, from - kLimit), from);
        if (!readBefore) co_return std::nullopt;
        const std::optional<QString> readAfter =
            co_await node->text(to, std::min(characters, to + kLimit));
        if (!readAfter) co_return std::nullopt;
        before = *readBefore;
        after = *readAfter;
        // A selection's neighbours are taken as they are.
        if (from != to || depth == kMaxDepth) break;
        // The caret is inside the object at it or just before it, where that
        // object says so.
        std::vector<int> candidates;
        if (startsWithObject(after)) candidates.push_back(from);
        if (endsWithObject(before)) candidates.push_back(from - 1);
        bool descended = false;
        for (const int offset : candidates) {
            const std::shared_ptr<RichTextNode> object = co_await node->objectAt(offset);
            if (!object) continue;
            const std::optional<int> caret = co_await object->caretOffset();
            if (!caret || *caret < 0) continue;
            const std::optional<int> count = co_await object->characterCount();
            if (!count || *caret > *count) continue;
            above.push_back({node, offset, characters});
            node = object;
            from = to = *caret;
            characters = *count;
            descended = true;
            break;
        }
        if (!descended) break;
    }
    // Each task named before it is awaited: g++ 12 mishandles temporaries
    // inside a co_await.
    QCoro::Task<QString> resolvingBefore = resolvedEnd(node, from, before);
    before = co_await std::move(resolvingBefore);
    QCoro::Task<QString> resolvingAfter = resolvedStart(node, to, after);
    after = co_await std::move(resolvingAfter);
    // A link's text runs on into the text around it. (Asked on its own:
    // GCC 12 mishandles co_await inside a condition.)
    std::optional<RichTextNode::Kind> kind;
    if (!above.empty() && (before.isEmpty() || after.isEmpty())) kind = co_await node->kind();
    if (kind == RichTextNode::Kind::Inline) {
        const Step& parent = above.back();
        if (before.isEmpty()) {
            const std::optional<QString> outside =
                co_await parent.node->text(std::max(0, parent.offset - kLimit), parent.offset);
            if (outside) {
                QCoro::Task<QString> resolving = resolvedEnd(parent.node, parent.offset, *outside);
                before = co_await std::move(resolving);
            }
        }
        if (after.isEmpty()) {
            const int next = parent.offset + 1;
            const std::optional<QString> outside =
                co_await parent.node->text(next, std::min(parent.characters, next + kLimit));
            if (outside) {
                QCoro::Task<QString> resolving = resolvedStart(parent.node, next, *outside);
                after = co_await std::move(resolving);
            }
        }
    }
    co_return TextAtCursor{wholeCodePoints(before), wholeCodePoints(after)};
}

}  // namespace pralo

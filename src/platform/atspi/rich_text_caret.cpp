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
    // Its size asked beside its kind: a round trip less for a link.
    QCoro::Task<std::optional<RichTextNode::Kind>> askingKind = object->kind();
    QCoro::Task<std::optional<int>> askingCount = object->characterCount();
    const std::optional<RichTextNode::Kind> kind = co_await std::move(askingKind);
    const std::optional<int> count = co_await std::move(askingCount);
    if (kind == RichTextNode::Kind::Block) co_return kLineBreak;
    if (kind != RichTextNode::Kind::Inline) co_return std::nullopt;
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

// The text read up to `offset` of `node`, resolved at its end: nothing where
// it cannot be read.
QCoro::Task<std::optional<QString>> resolvedTextBefore(std::shared_ptr<RichTextNode> node,
                                                       int offset) {
    const std::optional<QString> read = co_await node->text(std::max(0, offset - kLimit), offset);
    if (!read) co_return std::nullopt;
    QCoro::Task<QString> resolving = resolvedEnd(node, offset, *read);
    co_return co_await std::move(resolving);
}

// The text read from `offset` of `node`, of which `characters` there are,
// resolved at its start.
QCoro::Task<std::optional<QString>> resolvedTextAfter(std::shared_ptr<RichTextNode> node,
                                                      int offset, int characters) {
    const std::optional<QString> read =
        co_await node->text(offset, std::min(characters, offset + kLimit));
    if (!read) co_return std::nullopt;
    QCoro::Task<QString> resolving = resolvedStart(node, offset, *read);
    co_return co_await std::move(resolving);
}

// An object that says the caret is inside it.
struct Holder {
    std::shared_ptr<RichTextNode> node;
    int caret = 0;
    int characters = 0;
    std::optional<RichTextNode::Kind> kind;
};

// The object at `offset` of `node` where it holds the caret. Its caret, size
// and kind are asked at once: each question is a round trip to a program
// that may be slow to answer, and the read has a deadline.
QCoro::Task<std::optional<Holder>> holderAt(std::shared_ptr<RichTextNode> node, int offset) {
    const std::shared_ptr<RichTextNode> object = co_await node->objectAt(offset);
    if (!object) co_return std::nullopt;
    QCoro::Task<std::optional<int>> askingCaret = object->caretOffset();
    QCoro::Task<std::optional<int>> askingCount = object->characterCount();
    QCoro::Task<std::optional<RichTextNode::Kind>> askingKind = object->kind();
    const std::optional<int> caret = co_await std::move(askingCaret);
    const std::optional<int> count = co_await std::move(askingCount);
    const std::optional<RichTextNode::Kind> kind = co_await std::move(askingKind);
    if (!caret || *caret < 0 || !count || *caret > *count) co_return std::nullopt;
    co_return Holder{object, *caret, *count, kind};
}

QCoro::Task<std::optional<Holder>> noHolder() {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> noText() {
    co_return std::nullopt;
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
    // Whatever does not wait on an earlier answer is asked beside it: the
    // text on each side, and the objects at the caret that may hold it. Each
    // task is named before it is awaited: g++ 12 mishandles temporaries
    // inside a co_await.
    std::shared_ptr<RichTextNode> node = focused;
    std::optional<RichTextNode::Kind> kind;
    std::vector<Step> above;
    QString before;
    QString after;
    for (int depth = 0;; ++depth) {
        QCoro::Task<std::optional<QString>> readingBefore =
            node->text(std::max(0, from - kLimit), from);
        QCoro::Task<std::optional<QString>> readingAfter =
            node->text(to, std::min(characters, to + kLimit));
        // A selection's neighbours are taken as they are.
        const bool atCaret = from == to && depth < kMaxDepth;
        // The caret is inside the object at it or just before it, where that
        // object says so.
        QCoro::Task<std::optional<Holder>> findingAt =
            atCaret && from < characters ? holderAt(node, from) : noHolder();
        QCoro::Task<std::optional<Holder>> findingBefore =
            atCaret && from > 0 ? holderAt(node, from - 1) : noHolder();
        const std::optional<QString> readBefore = co_await std::move(readingBefore);
        const std::optional<QString> readAfter = co_await std::move(readingAfter);
        const std::optional<Holder> holdsAt = co_await std::move(findingAt);
        const std::optional<Holder> holdsBefore = co_await std::move(findingBefore);
        if (!readBefore || !readAfter) co_return std::nullopt;
        before = *readBefore;
        after = *readAfter;
        const bool intoNext = startsWithObject(after) && holdsAt;
        const bool intoPrevious = !intoNext && endsWithObject(before) && holdsBefore;
        if (!intoNext && !intoPrevious) break;
        const Holder& holder = intoNext ? *holdsAt : *holdsBefore;
        above.push_back({node, intoNext ? from : from - 1, characters});
        node = holder.node;
        from = to = holder.caret;
        characters = holder.characters;
        kind = holder.kind;
    }
    QCoro::Task<QString> resolvingBefore = resolvedEnd(node, from, before);
    QCoro::Task<QString> resolvingAfter = resolvedStart(node, to, after);
    before = co_await std::move(resolvingBefore);
    after = co_await std::move(resolvingAfter);
    // A link's text runs on into the text around it.
    if (!above.empty() && kind == RichTextNode::Kind::Inline &&
        (before.isEmpty() || after.isEmpty())) {
        const Step& parent = above.back();
        const int next = parent.offset + 1;
        QCoro::Task<std::optional<QString>> readingOutsideBefore =
            before.isEmpty() ? resolvedTextBefore(parent.node, parent.offset) : noText();
        QCoro::Task<std::optional<QString>> readingOutsideAfter =
            after.isEmpty() ? resolvedTextAfter(parent.node, next, parent.characters) : noText();
        const std::optional<QString> outsideBefore = co_await std::move(readingOutsideBefore);
        const std::optional<QString> outsideAfter = co_await std::move(readingOutsideAfter);
        if (outsideBefore) before = *outsideBefore;
        if (outsideAfter) after = *outsideAfter;
    }
    co_return TextAtCursor{wholeCodePoints(before), wholeCodePoints(after)};
}

}  // namespace pralo

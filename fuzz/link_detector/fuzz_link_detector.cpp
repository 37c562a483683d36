// Links in text shown in the AI result panel (model-written, so outside
// text): found in order, without overlap, inside the text, and only ever web
// or mail addresses; the panel's runs cover the text exactly.
#include <QUrl>

#include "support/fuzz_support.h"
#include "surfaces/link_detector.h"
#include "surfaces/linked_text_view.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    qsizetype end = 0;
    for (const DetectedLink& link : detectLinks(text)) {
        fuzz::check(link.start >= end, "links overlap or are out of order");
        fuzz::check(link.length > 0 && link.start + link.length <= text.size(),
                    "a link lies outside the text");
        fuzz::check(isOpenableLink(QUrl(link.target)), "a link that cannot be opened");
        end = link.start + link.length;
    }

    QString joined;
    for (const LinkedTextView::TextPart& part : LinkedTextView::parts(text)) {
        fuzz::check(!part.text.isEmpty(), "an empty run");
        joined += part.text;
    }
    fuzz::check(joined == text, "the runs do not cover the text");
    return 0;
}

/*
 * Shows how many parts of a meeting are not transcribed yet, next to a retry button. Its state is
 * two values, a count and whether a retry is running. Each setter returns early when its value is
 * unchanged, and otherwise calls render, which rebuilds the message, the accessible name and the
 * button from those two values. A click emits retryRequested only while no retry is running.
 */
#include "ui/meeting_tab/missing_parts_row.h"

#include <QHBoxLayout>
#include <QLabel>

#include "core/counted_text.h"
#include "ui/home/home_controls.h"
#include "ui/meeting_tab/meeting_tab_style.h"

namespace pralo {

using namespace Qt::StringLiterals;

QString MissingPartsRow::messageFor(int count, bool sending) {
    const bool one = count == 1;
    if (sending) {
        // countedNoun is given the singular and plural noun. The rest of the sentence picks "is"
        // or "are", and "it" or "their", by whether the count is exactly 1, so a count of 0 reads
        // as plural.
        return countedNoun(count, "part"_L1, "parts"_L1) +
               (one ? u" of this meeting is not transcribed yet: it is being sent to the speech "
                      u"service again."_s
                    : u" of this meeting are not transcribed yet: they are being sent to the "
                      u"speech service again."_s);
    }
    return countedNoun(count, "part"_L1, "parts"_L1) +
           (one ? u" of this meeting is not transcribed yet: the speech service did not answer. "
                  u"Its audio is kept, and it is sent again when the service answers."_s
                : u" of this meeting are not transcribed yet: the speech service did not answer. "
                  u"Their audio is kept, and they are sent again when the service answers."_s);
}

MissingPartsRow::MissingPartsRow(QWidget* parent) : QWidget(parent) {
    setObjectName(u"missingPartsRow"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(12);
    message_ =
        MeetingLook::label(QString(), FontWeight::Medium, 12, HomePalette::textPrimary(), this);
    message_->setObjectName(u"missingPartsText"_s);
    message_->setWordWrap(true);
    row->addWidget(message_, 1);
    retry_ = new FlatButton(u"Try Again"_s, this);
    retry_->setObjectName(u"retryPartsButton"_s);
    retry_->setFont(FontWeight::DemiBold, 12);
    retry_->setColor(HomePalette::accent());
    retry_->setFocusPolicy(Qt::StrongFocus);
    retry_->setAccessibleDescription(
        u"Sends the parts not transcribed to the speech service again"_s);
    row->addWidget(retry_);
    connect(retry_, &QAbstractButton::clicked, this, [this] {
        // This guard and the disabled button both keep a second retry from starting while one is
        // running.
        if (!retrying_) emit retryRequested();
    });
    // Rendered once at construction, so with a count of 0 the row starts hidden.
    render();
}

void MissingPartsRow::setCount(int count) {
    if (count_ == count) return;
    count_ = count;
    render();
}

void MissingPartsRow::setRetrying(bool retrying) {
    if (retrying_ == retrying) return;
    retrying_ = retrying;
    render();
}

void MissingPartsRow::render() {
    // A count of zero or below hides the row.
    setVisible(count_ > 0);
    message_->setText(count_ > 0 ? messageFor(count_, retrying_) : QString());
    // The row's accessible name follows the message, so a screen reader hears the same sentence.
    setAccessibleName(message_->text());
    retry_->setText(retrying_ ? u"Trying Again..."_s : u"Try Again"_s);
    retry_->setSpinning(retrying_);
    retry_->setEnabled(!retrying_);
    // The longer text and the spinner widen the button, so its layout is asked for again.
    retry_->updateGeometry();
}

}  // namespace pralo

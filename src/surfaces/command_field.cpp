/*
 * Builds a row from a read-only, frameless, transparent line edit that shows a command, plus a
 * Copy button made by the caller, which the row reparents. Clicking the button copies the field's
 * text, shows "Copied" for 1.5 seconds, then restores the button's original title. setCommand
 * writes the field and command reads it back.
 */
#include "surfaces/command_field.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "core/paste.h"

namespace pralo {

namespace {
constexpr int kCopiedMs = 1500;
}  // namespace

CommandRow::CommandRow(int index, const QFont& font, const QColor& color, QAbstractButton* copy,
                       QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), copy_(copy) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    field_->setObjectName(QStringLiteral("keysCommand%1").arg(index));
    field_->setAccessibleName(QStringLiteral("Command to bind"));
    field_->setReadOnly(true);
    // Click focus only: Tab passes over the field and stops on the button.
    field_->setFocusPolicy(Qt::ClickFocus);
    field_->setFrame(false);
    field_->setFont(font);
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(color.name()));
    row->addWidget(field_, 1);
    copy_->setParent(this);
    copy_->setObjectName(QStringLiteral("copyCommand%1").arg(index));
    copy_->setAccessibleName(QStringLiteral("Copy the command"));
    row->addWidget(copy_, 0, Qt::AlignVCenter);
    // The title is captured once, before any click, so a second click within the delay still
    // restores the original title, not "Copied".
    const QString title = copy_->text();
    connect(copy_, &QAbstractButton::clicked, this, [this, title] {
        copyToClipboard(field_->text());
        copy_->setText(QStringLiteral("Copied"));
        // The timer is tied to the button, and the guard checks that the button still exists
        // before restoring its title.
        QTimer::singleShot(kCopiedMs, copy_, [copy = QPointer<QAbstractButton>(copy_), title] {
            if (copy) copy->setText(title);
        });
    });
}

void CommandRow::setCommand(const QString& command) {
    // Skipping an unchanged command keeps any selection the user made. Otherwise the cursor goes
    // back to 0, so the start of a long command shows.
    if (field_->text() == command) return;
    field_->setText(command);
    field_->setCursorPosition(0);
}

QString CommandRow::command() const {
    return field_->text();
}

}  // namespace pralo

#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/profession_choices.h"

class QLabel;

namespace pralo {

class CardFrame;
class CrossFade;
class OnboardingState;
class PillButton;
class SymbolView;

// What the profession step knows and does, apart from its pixels: the chosen
// profession, the sub-step (grid, follow-up questions, modes screen), the
// answers, and what each action writes to the settings. The settings are
// written only by Continue (grid and questions) and by "Not listed — skip for
// now", and only the keys that action changes. Leaving the step forward sends
// the profile to the backend. Main thread only.
class ProfessionFlow : public QObject {
    Q_OBJECT
public:
    enum class Screen { Grid, PracticeAreas, FirstQuestion, DictationTypes, Modes };

    explicit ProfessionFlow(OnboardingState& state, QObject* parent = nullptr);

    QString selected() const { return selected_; }
    int subStep() const { return subStep_; }
    Screen screen() const;
    // Answers in the order they were chosen (the order means nothing).
    const QStringList& practiceAreas() const { return practiceAreas_; }
    const QStringList& specialties() const { return specialties_; }
    const QStringList& dictationTypes() const { return dictationTypes_; }
    // "work" or "personal": the mode the modes screen shows.
    QString previewMode() const { return previewMode_; }

    // The grid.
    void chooseProfession(const QString& id);
    void continueFromGrid();
    void skipProfession();

    // The question screen on show: its texts, options and answers.
    struct Question {
        QString title;
        QString subtitle;
        QList<ChoiceOption> options;
        const QStringList* answers = nullptr;
    };
    Question question() const;
    bool isAnswered(const QString& id) const;
    void toggleOption(const QString& id);
    void continueQuestion();
    void skipQuestion();

    void goBack();

    // The modes screen.
    void setPreviewMode(const QString& mode);
    ModeExample example() const { return modeExample(selected_); }
    void gotIt();

signals:
    void subStepChanged();
    void selectionChanged();
    void previewModeChanged();

private:
    QStringList* answersOf(Screen screen);
    int nextSubStep() const;
    void setSubStep(int subStep);
    void leaveForward();

    OnboardingState& state_;
    QString selected_;
    int subStep_ = 0;
    QStringList practiceAreas_;
    QStringList specialties_;
    QStringList dictationTypes_;
    QString previewMode_ = QStringLiteral("work");
};

// One selectable card of the grid and of the questions: a symbol, a title and
// (on the grid) a subtitle on a rounded card whose fill and outline say
// whether it is chosen. The choice animates over 0.15 s.
class ProfessionCard : public PaintedButton {
    Q_OBJECT
    Q_PROPERTY(qreal selection READ selection WRITE setSelection)
public:
    ProfessionCard(const QString& icon, const QString& title, const QString& subtitle,
                   QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected, bool animated);
    QString subtitle() const { return subtitle_; }
    QString icon() const { return icon_; }

    qreal selection() const { return selection_; }
    void setSelection(qreal selection);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString icon_;
    QString subtitle_;
    bool selected_ = false;
    qreal selection_ = 0;
};

// Step 2: the profession grid, its follow-up questions and the work and
// personal modes screen, one screen at a time with cross-fades.
class ProfessionStep : public QWidget {
    Q_OBJECT
public:
    explicit ProfessionStep(OnboardingState& state, QWidget* parent = nullptr);

    ProfessionFlow& flow() { return *flow_; }
    QWidget* screenView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showScreen(bool animated);
    // An arrow key on a card of the grid: to the card that lies that way.
    void moveAmongCards(int from, int key);
    QWidget* buildGrid();
    QWidget* buildQuestion();
    QWidget* buildModes();
    QWidget* backHeader(QWidget* parent);
    void refreshCards();

    ProfessionFlow* flow_;
    CrossFade* screens_;
    int shownSubStep_ = -1;
    LaterOnce swap_;
    QList<QPointer<ProfessionCard>> cards_;
    QStringList cardIds_;
    QPointer<PillButton> continue_;
};

// The card an arrow key (`key`) moves to from card `from`, by where the
// cards lie (`places`): the nearest that way in the same column (Up, Down) or
// row (Left, Right), else the nearest of the others that way; -1 where no
// card lies that way.
int cardToward(const QList<QRect>& places, int from, int key);

QWidget* makeProfessionStep(OnboardingState& state);

}  // namespace pralo

#include "ui/home/home_view.h"

#include "ui/home/home_tray_menu.h"

#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "surfaces/keyboard_focus.h"
#include "surfaces/save_problem_notice.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/home/home_tab.h"
#include "ui/home/home_view_model.h"

namespace pralo {

namespace {

constexpr int kSymbolSize = 12;
constexpr int kSymbolGap = 6;
constexpr int kButtonPaddingY = 8;
constexpr double kButtonRadius = 8;
constexpr double kBarRadius = 10;
constexpr int kBarInset = 4;

}  // namespace

HomeTabButton::HomeTabButton(HomeTab tab, QWidget* parent)
    : PaintedButton(parent), tab_(tab), fade_(new QVariantAnimation(this)) {
    const QString title = homeTabRawValue(tab);
    setText(title);
    setAccessibleName(title);
    setObjectName(QStringLiteral("tab") + title);
    setCheckable(true);
    setAutoExclusive(false);
    setFont(homeFont(TextRole::TabTitle));
    setCursor(Qt::PointingHandCursor);
    // Only the selected tab is a stop of the Tab key (see setSelected).
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fade_->setDuration(kFadeMs);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        selection_ = value.toDouble();
        update();
    });
}

void HomeTabButton::setSelected(bool selected, bool animated) {
    setChecked(selected);
    // The bar is one stop of the Tab key, at the selected tab; the arrow keys
    // choose another. A tab that is not selected never holds the focus, so it
    // never shows a ring.
    setFocusPolicy(selected ? Qt::TabFocus : Qt::NoFocus);
    const double target = selected ? 1.0 : 0.0;
    fade_->stop();
    if (!animated || !isVisible()) {
        selection_ = target;
        update();
        return;
    }
    fade_->setStartValue(selection_);
    fade_->setEndValue(target);
    fade_->start();
}

QColor HomeTabButton::labelColor() const {
    return mixColors(HomePalette::textSecondary(), HomePalette::accentText(), selection_);
}

QSize HomeTabButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = kSymbolSize + kSymbolGap + metrics.horizontalAdvance(text()) + 16;
    return {width, std::max(kSymbolSize, metrics.height()) + 2 * kButtonPaddingY};
}

QSize HomeTabButton::minimumSizeHint() const {
    return {kSymbolSize, sizeHint().height()};
}

void HomeTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    if (selection_ > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(HomePalette::accent(), selection_));
        painter.drawRoundedRect(area, kButtonRadius, kButtonRadius);
    }

    // A ring for the keyboard's focus only; a click needs no ring. It is on
    // the selected tab, so it is drawn in the colour of the text on the fill.
    drawFocusRing(painter, area, kButtonRadius,
                  mixColors(HomePalette::bgCard(), HomePalette::accent(), selection_));

    // Symbol and title, centred together; the title never wraps.
    if (plainIcon_.isNull()) {
        plainIcon_ =
            homeSymbol(homeTabSymbol(tab_), HomePalette::textSecondary(), kSymbolSize, this);
        selectedIcon_ =
            homeSymbol(homeTabSymbol(tab_), HomePalette::accentText(), kSymbolSize, this);
    }
    const QFontMetrics metrics(font());
    const int textWidth = std::min(metrics.horizontalAdvance(text()),
                                   std::max(0, width() - kSymbolSize - kSymbolGap - 8));
    const int total = kSymbolSize + kSymbolGap + textWidth;
    const double left = (area.width() - total) / 2;
    const double symbolTop = (area.height() - kSymbolSize) / 2;
    painter.setOpacity(1 - selection_);
    painter.drawPixmap(QPointF(left, symbolTop), plainIcon_);
    painter.setOpacity(selection_);
    painter.drawPixmap(QPointF(left, symbolTop), selectedIcon_);
    painter.setOpacity(1);
    painter.setPen(labelColor());
    const QRectF textRect(left + kSymbolSize + kSymbolGap, 0, textWidth + 1, area.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     elidedAtWord(text(), metrics, textWidth + 1));
}

void HomeTabButton::showKeyboardFocus() {
    if (hasFocus()) focusWithRing(this);
}

void HomeTabButton::keyPressEvent(QKeyEvent* event) {
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        const bool forward = (event->key() == Qt::Key_Right) != rightToLeft;
        emit stepRequested(forward ? 1 : -1);
        event->accept();
        return;
    }
    PaintedButton::keyPressEvent(event);
}

// ---------------------------------------------------------------------------

HomeTabBar::HomeTabBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tabBar"));
    setAccessibleName(QStringLiteral("Tabs"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kBarInset, kBarInset, kBarInset, kBarInset);
    row->setSpacing(4);
    for (HomeTab tab : kAllHomeTabs) {
        auto* item = new HomeTabButton(tab, this);
        buttons_[static_cast<size_t>(tab)] = item;
        row->addWidget(item, 1);
        connect(item, &QAbstractButton::clicked, this, [this, item, tab] {
            // A click on the selected tab keeps it selected.
            item->setChecked(true);
            emit tabClicked(tab);
        });
        connect(item, &HomeTabButton::stepRequested, this, [this, tab](int step) {
            const int next = static_cast<int>(tab) + step;
            if (next < 0 || next >= static_cast<int>(kAllHomeTabs.size())) return;
            const HomeTab chosen = kAllHomeTabs[static_cast<size_t>(next)];
            emit tabClicked(chosen);
            // The focus went along with the selection: the keyboard took it there.
            button(chosen)->showKeyboardFocus();
        });
    }
}

void HomeTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCardShape(painter, rect(), kBarRadius, HomePalette::bgCard());
}

// ---------------------------------------------------------------------------

HomeView::HomeView(HomeTabPages pages, HomeServices services, std::function<void()> onStartMeeting,
                   std::function<void()> onStopMeeting, QWidget* parent)
    : QWidget(parent),
      pages_(std::move(pages)),
      services_(std::move(services)),
      viewModel_(std::make_shared<HomeViewModel>(services_.localEngineAvailable)),
      tabBar_(new HomeTabBar(this)),
      content_(new QWidget(this)),
      contentLayout_(new QVBoxLayout(content_)) {
    setObjectName(QStringLiteral("homeView"));
    setFixedSize(HomeMetrics::kWindowWidth, HomeMetrics::kWindowHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, HomePalette::bg());
    setPalette(palette);

    context_.viewModel = viewModel_;
    const auto safe = [](std::function<void()> callback) {
        return [callback = std::move(callback)] {
            if (callback) callback();
        };
    };
    context_.onStartMeeting = safe(std::move(onStartMeeting));
    context_.onStopMeeting = safe(std::move(onStopMeeting));
    context_.services = &services_;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* barHolder = new QVBoxLayout();
    barHolder->setContentsMargins(HomeMetrics::kPageInset, 16, HomeMetrics::kPageInset, 16);
    barHolder->addWidget(tabBar_);
    column->addLayout(barHolder);
    // Where a notice that comes by itself (a save that failed) shows, above
    // the page, in the window's own Tab order; empty and hidden otherwise.
    notices_ = new QWidget(this);
    notices_->setObjectName(QString::fromLatin1(kNoticeArea));
    auto* noticeColumn = new QVBoxLayout(notices_);
    noticeColumn->setContentsMargins(HomeMetrics::kPageInset, 0, HomeMetrics::kPageInset, 12);
    notices_->hide();
    column->addWidget(notices_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(0);
    column->addWidget(content_, 1);
    column_ = column;

    connect(tabBar_, &HomeTabBar::tabClicked, this, [this](HomeTab tab) {
        clickPending_ = true;
        TabNavigation::shared().setSelectedTab(tab);
        clickPending_ = false;
    });
    connect(&TabNavigation::shared(), &TabNavigation::selectedTabChanged, this,
            [this](HomeTab tab) { showTab(tab, clickPending_); });
    showTab(TabNavigation::shared().selectedTab(), false);
}

void HomeView::setTrayMenuShown(bool shown) {
    if (!shown && !trayMenu_) return;
    if (!trayMenu_) {
        trayMenu_ = new HomeTrayMenuBar(services_, services_.quit, this);
        column_->addWidget(trayMenu_);
    }
    trayMenu_->setVisible(shown);
}

void HomeView::setWaitingForKeyring(bool waiting) {
    if (!waiting && !keyringNotice_) return;
    if (!keyringNotice_) {
        const QString text =
            QStringLiteral("Waiting for the keyring to answer. Tandril signs in once it does.");
        keyringNotice_ = new QLabel(text, notices_);
        keyringNotice_->setObjectName(QStringLiteral("keyringWaitingNotice"));
        keyringNotice_->setAccessibleName(text);
        keyringNotice_->setWordWrap(true);
        QPalette palette = keyringNotice_->palette();
        palette.setColor(QPalette::WindowText, HomePalette::textSecondary());
        keyringNotice_->setPalette(palette);
        notices_->layout()->addWidget(keyringNotice_);
    }
    keyringNotice_->setVisible(waiting);
    // The area shows while any of its notices does.
    bool anyShown = false;
    for (const QWidget* notice : notices_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        anyShown = anyShown || !notice->isHidden();
    }
    notices_->setVisible(anyShown);
}

HomeView::~HomeView() {
    // Pages hold the view's context: they go before it does, also those
    // replaced and not deleted yet.
    retired_.deleteAll();
    delete page_.data();
}

void HomeView::showTab(HomeTab tab, bool animated) {
    HomeTabButton* selected = tabBar_->button(tab);
    for (HomeTab each : kAllHomeTabs) {
        HomeTabButton* button = tabBar_->button(each);
        // Focus left on a tab that is no longer selected (a click, which takes
        // no focus, or the tray chose another) moves to the selected one, so
        // no ring stays behind and Space does not bring the old tab back.
        if (button != selected && window()->focusWidget() == button) {
            selected->setFocus(Qt::OtherFocusReason);
        }
        button->setSelected(each == tab, animated);
    }
    // A page that changes under the user (the tray chose another tab) takes
    // the focus it held along: its start, which a screen reader reads.
    QWidget* focus = window()->focusWidget();
    const bool focusInPage = page_ && focus && page_->isAncestorOf(focus);
    if (page_) {
        // Its state goes with it; what it started no longer reaches the screen.
        contentLayout_->removeWidget(page_);
        retired_.retire(page_);
    }
    pageTab_ = tab;
    QWidget* page = pages_.make(tab, context_, content_);
    page->setObjectName(QStringLiteral("page") + homeTabRawValue(tab));
    contentLayout_->addWidget(page);
    page_ = page;
    if (animated) {
        auto* effect = new QGraphicsOpacityEffect(page);
        effect->setOpacity(0);
        page->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", page);
        fade->setDuration(kSwitchMs);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        // The effect renders the page off screen; it goes once the page is in.
        connect(fade, &QPropertyAnimation::finished, page,
                [page] { page->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    page->show();
    if (focusInPage) focusScreenStart(page);
}

bool HomeView::focusNextPrevChild(bool next) {
    return focusNextInParts({tabBar_, notices_, page_.data(), trayMenu_}, next) ||
           QWidget::focusNextPrevChild(next);
}

}  // namespace pralo

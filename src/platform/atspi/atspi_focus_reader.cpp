// GLib headers first: Qt's keyword macros would clash with their field names.
#include <atspi/atspi.h>

#include "platform/atspi/atspi_focus_reader.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroFuture>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

#include "core/deadline.h"
#include "core/time_service.h"
#include "platform/atspi/rich_text_caret.h"

namespace pralo {

namespace {

constexpr const char* kFocusEvent = "object:state-changed:focused";
// The elements the search for the focused one looks at, at most.
constexpr int kSearchNodeLimit = 2000;

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// Names used inside coroutines (GCC 12 cannot take a QStringLiteral there).
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kGet = QStringLiteral("Get");
const QString kName = QStringLiteral("Name");
const QString kCharacterCount = QStringLiteral("CharacterCount");
const QString kCaretOffset = QStringLiteral("CaretOffset");
const QString kGetRole = QStringLiteral("GetRole");
const QString kGetState = QStringLiteral("GetState");
const QString kGetChildren = QStringLiteral("GetChildren");
const QString kGetText = QStringLiteral("GetText");
const QString kGetNSelections = QStringLiteral("GetNSelections");
const QString kGetSelection = QStringLiteral("GetSelection");
const QString kGetProcessId = QStringLiteral("GetConnectionUnixProcessID");
const QString kHypertext = QStringLiteral("org.a11y.atspi.Hypertext");
const QString kHyperlink = QStringLiteral("org.a11y.atspi.Hyperlink");
const QString kGetLinkIndex = QStringLiteral("GetLinkIndex");
const QString kGetLink = QStringLiteral("GetLink");
const QString kGetObject = QStringLiteral("GetObject");

// An accessible on the bus: its application's bus name and its object path.
struct Ref {
    QString service;
    QString path;
    bool isValid() const { return !service.isEmpty() && !path.isEmpty(); }
};

// How long the accessibility bus's launcher may take to say where the bus is.
constexpr std::chrono::milliseconds kAddressLimit{2000};

const QString kEventObject = QStringLiteral("org.a11y.atspi.Event.Object");
const QString kStateChanged = QStringLiteral("StateChanged");
const QString kFocused = QStringLiteral("focused");
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");
const QString kRegisterEvent = QStringLiteral("RegisterEvent");
const QString kLauncher = QStringLiteral("org.a11y.Bus");
const QString kLauncherPath = QStringLiteral("/org/a11y/bus");
const QString kGetAddress = QStringLiteral("GetAddress");

// Accessibility is off in many toolkits until an assistive client asks for
// it through the bus's status property. Nobody waits for the answer.
void announceAssistiveClient() {
    QDBusMessage set = QDBusMessage::createMethodCall(kLauncher, kLauncherPath, kProperties,
                                                      QStringLiteral("Set"));
    set.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                      QVariant::fromValue(QDBusVariant(true))});
    QDBusConnection::sessionBus().asyncCall(set);
}

// Where the accessibility bus is: the address the environment names (as
// every client of the bus takes it), else the launcher's answer.
QCoro::Task<QString> accessibilityBusAddress() {
    const QString named = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (!named.isEmpty()) co_return named;
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(kLauncher, kLauncherPath, kLauncher, kGetAddress),
        int(kAddressLimit.count()));
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return {};
    co_return reply.arguments().first().toString();
}

// A connection of the reader's own to the accessibility bus. Made on a
// worker thread: the bus's greeting is an answer of another program.
QCoro::Task<QDBusConnection> connectAccessibilityBus(QString address, QString name) {
    if (address.isEmpty()) co_return QDBusConnection(name);
    // Its own statement: GCC 12 mishandles temporaries inside co_await.
    QFuture<QDBusConnection> connecting =
        QtConcurrent::run([address, name] { return QDBusConnection::connectToBus(address, name); });
    co_return co_await connecting;
}

// Receives the applications' focus events on the reader's connection.
class FocusEvents : public QObject {
    Q_OBJECT
public:
    std::function<void(const QDBusMessage&)> onEvent;

public slots:
    void take(const QDBusMessage& message) {
        if (onEvent) onEvent(message);
    }
};

std::chrono::nanoseconds now() {
    return TimeService::shared().monotonic();
}

int msLeft(std::chrono::nanoseconds until) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(until - now()).count());
}

bool hasBit(const std::optional<quint64>& states, AtspiStateType state) {
    return states && (*states & (quint64(1) << int(state)));
}

std::optional<FocusedRole> roleOf(AtspiRole role, const std::optional<quint64>& states) {
    switch (role) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return FocusedRole::TextField;
        case ATSPI_ROLE_TEXT:
            return hasBit(states, ATSPI_STATE_SINGLE_LINE) ? FocusedRole::TextField
                                                           : FocusedRole::TextArea;
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_TERMINAL:
            return FocusedRole::TextArea;
        case ATSPI_ROLE_COMBO_BOX:
            return FocusedRole::ComboBox;
        default:
            return FocusedRole::Other;
    }
}

// Whether an element's Text interface holds its value (an editor, a
// terminal) rather than a label's caption.
bool textIsValue(AtspiRole role, const std::optional<quint64>& states) {
    switch (role) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_TERMINAL:
            return true;
        default:
            return hasBit(states, ATSPI_STATE_EDITABLE);
    }
}

// The program's own windows answer on the bus only from this (their) thread;
// while one of them has the focus, its focused element is read here, through
// the same accessibility interface the bus would have asked.
bool ownWindowHasFocus() {
    return QGuiApplication::focusWindow() != nullptr;
}

std::optional<FocusedElement> ownFocusedElement(int tailLimit) {
    QObject* object = QGuiApplication::focusObject();
    QAccessibleInterface* accessible =
        object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    if (!accessible || !accessible->isValid()) return std::nullopt;
    FocusedElement element;
    const QAccessible::State state = accessible->state();
    const QAccessible::Role role = accessible->role();
    switch (role) {
        case QAccessible::EditableText:
            element.role = state.multiLine ? FocusedRole::TextArea : FocusedRole::TextField;
            break;
        case QAccessible::ComboBox:
            element.role = FocusedRole::ComboBox;
            break;
        case QAccessible::Document:
        case QAccessible::Paragraph:
        case QAccessible::Terminal:
            element.role = FocusedRole::TextArea;
            break;
        default:
            element.role = FocusedRole::Other;
            break;
    }
    element.isPassword = state.passwordEdit;
    if (element.isPassword) return element;
    QAccessibleTextInterface* text = accessible->textInterface();
    if (!text) return element;
    const bool isValue =
        role == QAccessible::EditableText || role == QAccessible::Terminal || state.editable;
    const int count = text->characterCount();
    if (isValue) element.value = text->text(std::max(0, count - tailLimit), count);
    element.selectedText = QString();
    int from = text->cursorPosition();
    int to = from;
    if (text->selectionCount() > 0) {
        int start = 0;
        int end = 0;
        text->selection(0, &start, &end);
        if (end > start) {
            element.selectedText = text->text(start, end);
            from = start;
            to = end;
        }
    }
    if (isValue && role != QAccessible::Terminal && from >= 0 && to <= count) {
        element.atCursor = TextAtCursor{
            wholeCodePoints(text->text(std::max(0, from - TextAtCursor::kLimit), from)),
            wholeCodePoints(text->text(to, std::min(count, to + TextAtCursor::kLimit)))};
    }
    return element;
}

AtspiFocusReader::FocusedApplication ownApplication() {
    // As the bus announces this program.
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    return {
        application ? application->text(QAccessible::Name) : QCoreApplication::applicationName(),
        QCoreApplication::applicationPid()};
}

}  // namespace

struct AtspiFocusReader::State : std::enable_shared_from_this<State> {
    enum class Setup { Connecting, Connected, Failed };
    Setup setup = Setup::Connecting;
    // Reads that came before the connection wait for it, within their deadline.
    std::vector<std::shared_ptr<Arrival<bool>>> setupWaiting;
    QString connectionName;
    QDBusConnection bus{QStringLiteral("tandril-accessibility-none")};
    FocusEvents events;
    // The element the latest focus event named.
    Ref focused;
    std::optional<FocusedApplication> application;
    quint64 focusChanges = 0;

    ~State() {
        if (setup == Setup::Connected) QDBusConnection::disconnectFromBus(connectionName);
    }

    // Connects, follows the focus events and asks the applications to send
    // them (the registry passes the wish on); nothing here waits on the
    // registry or an application.
    QCoro::Task<> connect() {
        const std::weak_ptr<State> weak = weak_from_this();
        const QString name = connectionName;
        announceAssistiveClient();
        const QString address = co_await accessibilityBusAddress();
        const QDBusConnection connection = co_await connectAccessibilityBus(address, name);
        const auto self = weak.lock();
        if (!self) {
            QDBusConnection::disconnectFromBus(name);
            co_return;
        }
        if (!connection.isConnected()) {
            self->finishSetup(Setup::Failed);
            co_return;
        }
        self->bus = connection;
        self->events.onEvent = [raw = self.get()](const QDBusMessage& event) {
            raw->onStateChanged(event);
        };
        self->bus.connect(QString(), QString(), kEventObject, kStateChanged, {kFocused}, QString(),
                          &self->events, SLOT(take(QDBusMessage)));
        QDBusMessage registration =
            QDBusMessage::createMethodCall(kRegistry, kRegistryPath, kRegistry, kRegisterEvent);
        registration.setArguments({QString::fromLatin1(kFocusEvent), QStringList(), QString()});
        self->bus.asyncCall(registration);
        self->finishSetup(Setup::Connected);
    }

    void finishSetup(Setup outcome) {
        setup = outcome;
        for (const auto& waiting : std::exchange(setupWaiting, {})) {
            waiting->deliver(outcome == Setup::Connected);
        }
    }

    // Whether the connection is there, waiting for it until `until`.
    QCoro::Task<bool> connected(std::chrono::nanoseconds until) {
        if (setup != Setup::Connecting) co_return setup == Setup::Connected;
        const int left = msLeft(until);
        if (left <= 0) co_return false;
        auto arrival = std::make_shared<Arrival<bool>>();
        setupWaiting.push_back(arrival);
        const TimeService::TimerId timer = TimeService::shared().singleShot(
            std::chrono::milliseconds(left), [arrival] { arrival->deliver(false); });
        const bool ready = co_await *arrival;
        TimeService::shared().cancel(timer);
        co_return ready;
    }

    void onStateChanged(const QDBusMessage& event) {
        const QVariantList arguments = event.arguments();
        if (arguments.size() < 2 || arguments.at(0).toString() != kFocused) return;
        const Ref source{event.service(), event.path()};
        if (source.isValid() && arguments.at(1).toInt() != 0) {
            focusOn(source);
        } else if (source.isValid() && source.service == focused.service &&
                   source.path == focused.path) {
            // The focus went where no event follows it (an application off
            // the bus): what is known of it is nothing now.
            focused = Ref{};
            application.reset();
            ++focusChanges;
        }
    }

    // The focus moved to `element`: its application is learnt meanwhile.
    void focusOn(const Ref& element) {
        focused = element;
        const quint64 change = ++focusChanges;
        const std::weak_ptr<State> weak = weak_from_this();
        [](std::weak_ptr<State> weak, Ref element, quint64 change) -> QCoro::Task<> {
            const auto self = weak.lock();
            if (!self) co_return;
            const auto found =
                co_await self->applicationOf(element, now() + std::chrono::milliseconds(1000));
            if (self->focusChanges == change && found) self->application = found;
        }(weak, element, change);
    }

    // One call; its reply, or nothing on an error or once `until` has passed.
    QCoro::Task<std::optional<QDBusMessage>> ask(Ref ref, QString interface, QString method,
                                                 QVariantList arguments,
                                                 std::chrono::nanoseconds until) {
        const int timeout = msLeft(until);
        if (timeout <= 0 || !bus.isConnected() || !ref.isValid()) co_return std::nullopt;
        QDBusMessage message =
            QDBusMessage::createMethodCall(ref.service, ref.path, interface, method);
        message.setArguments(arguments);
        const std::shared_ptr<State> keep = shared_from_this();
        QDBusPendingCall pending = bus.asyncCall(message, timeout);
        co_await pending;
        const QDBusMessage reply = pending.reply();
        if (reply.type() != QDBusMessage::ReplyMessage) co_return std::nullopt;
        co_return reply;
    }

    QCoro::Task<std::optional<QVariant>> property(Ref ref, QString interface, QString name,
                                                  std::chrono::nanoseconds until) {
        // Arguments built outside the co_await (GCC 12 cannot take a braced
        // list there).
        const QVariantList arguments{interface, name};
        const auto reply = co_await ask(ref, kProperties, kGet, arguments, until);
        if (!reply || reply->arguments().isEmpty()) co_return std::nullopt;
        co_return reply->arguments().first().value<QDBusVariant>().variant();
    }

    QCoro::Task<std::optional<quint64>> states(Ref ref, std::chrono::nanoseconds until) {
        const auto reply = co_await ask(ref, kAccessible, kGetState, QVariantList(), until);
        if (!reply || reply->arguments().isEmpty()) co_return std::nullopt;
        const QList<uint> words = qdbus_cast<QList<uint>>(reply->arguments().first());
        if (words.size() < 2) co_return std::nullopt;
        co_return quint64(words[0]) | (quint64(words[1]) << 32);
    }

    QCoro::Task<QList<Ref>> children(Ref ref, std::chrono::nanoseconds until) {
        QList<Ref> found;
        const auto reply = co_await ask(ref, kAccessible, kGetChildren, QVariantList(), until);
        if (!reply || reply->arguments().isEmpty()) co_return found;
        const QDBusArgument list = reply->arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            found.append(Ref{service, path.path()});
        }
        list.endArray();
        co_return found;
    }

    QCoro::Task<std::optional<FocusedApplication>> applicationOf(Ref element,
                                                                 std::chrono::nanoseconds until) {
        if (!element.isValid()) co_return std::nullopt;
        const Ref root{element.service, kRootPath};
        const auto name = co_await property(root, kAccessible, kName, until);
        if (!name) co_return std::nullopt;
        FocusedApplication found;
        found.name = name->toString();
        const QVariantList arguments{element.service};
        const auto pid =
            co_await ask(Ref{kBusService, kBusPath}, kBusService, kGetProcessId, arguments, until);
        if (pid && !pid->arguments().isEmpty()) found.pid = pid->arguments().first().toLongLong();
        co_return found;
    }

    // Depth-first search for the focused element below `ref`, bounded in
    // elements and time.
    QCoro::Task<Ref> findFocused(Ref ref, int* budget, std::chrono::nanoseconds until) {
        if (--*budget < 0 || msLeft(until) <= 0) co_return Ref{};
        const auto found = co_await states(ref, until);
        if (hasBit(found, ATSPI_STATE_FOCUSED)) co_return ref;
        for (const Ref& child : co_await children(ref, until)) {
            const Ref inside = co_await findFocused(child, budget, until);
            if (inside.isValid()) co_return inside;
            if (*budget < 0 || msLeft(until) <= 0) break;
        }
        co_return Ref{};
    }

    // The focused element inside the active window of any application.
    QCoro::Task<Ref> searchActiveWindow(std::chrono::nanoseconds until) {
        int budget = kSearchNodeLimit;
        const Ref desktop{kRegistry, kRootPath};
        for (const Ref& app : co_await children(desktop, until)) {
            if (msLeft(until) <= 0) break;
            for (const Ref& window : co_await children(app, until)) {
                if (msLeft(until) <= 0) co_return Ref{};
                if (!hasBit(co_await states(window, until), ATSPI_STATE_ACTIVE)) continue;
                const Ref inside = co_await findFocused(window, &budget, until);
                if (inside.isValid()) co_return inside;
            }
        }
        co_return Ref{};
    }

    // The focused element: the one the focus events named while it still
    // has the focus, else the result of a search.
    QCoro::Task<Ref> focusedElement(std::chrono::nanoseconds until) {
        const quint64 change = focusChanges;
        const Ref named = focused;
        if (named.isValid() && hasBit(co_await states(named, until), ATSPI_STATE_FOCUSED)) {
            co_return named;
        }
        co_return co_await searchFocused(change, until);
    }

    // The result of a search for the focused element, followed from now on
    // unless a focus event that came since `change` knows better.
    QCoro::Task<Ref> searchFocused(quint64 change, std::chrono::nanoseconds until) {
        const Ref found = co_await searchActiveWindow(until);
        if (found.isValid() && focusChanges == change) focusOn(found);
        co_return found;
    }

    // What the read of an element begins with. Asked at once: each question
    // is a round trip to an application that may be slow to answer, and the
    // read has a deadline.
    struct Opening {
        std::optional<QDBusMessage> role;
        std::optional<quint64> states;
        std::optional<QVariant> characters;
        std::optional<QDBusMessage> selections;
        std::optional<QVariant> caret;
    };

    QCoro::Task<Opening> open(Ref ref, std::chrono::nanoseconds until) {
        QCoro::Task<std::optional<QDBusMessage>> askingRole =
            ask(ref, kAccessible, kGetRole, QVariantList(), until);
        QCoro::Task<std::optional<quint64>> askingStates = states(ref, until);
        QCoro::Task<std::optional<QVariant>> askingCount =
            property(ref, kText, kCharacterCount, until);
        QCoro::Task<std::optional<QDBusMessage>> askingSelections =
            ask(ref, kText, kGetNSelections, QVariantList(), until);
        QCoro::Task<std::optional<QVariant>> askingCaret =
            property(ref, kText, kCaretOffset, until);
        Opening opening;
        opening.role = co_await std::move(askingRole);
        opening.states = co_await std::move(askingStates);
        opening.characters = co_await std::move(askingCount);
        opening.selections = co_await std::move(askingSelections);
        opening.caret = co_await std::move(askingCaret);
        co_return opening;
    }

    // The focused element and the opening of its read. The element the focus
    // events named is read at once: its states, asked among the rest, tell
    // whether it still has the focus.
    QCoro::Task<std::pair<Ref, Opening>> openFocused(std::chrono::nanoseconds until) {
        const quint64 change = focusChanges;
        const Ref named = focused;
        if (named.isValid()) {
            Opening opening = co_await open(named, until);
            if (hasBit(opening.states, ATSPI_STATE_FOCUSED)) {
                co_return std::make_pair(named, std::move(opening));
            }
        }
        const Ref found = co_await searchFocused(change, until);
        if (!found.isValid()) co_return std::make_pair(found, Opening{});
        Opening opening = co_await open(found, until);
        co_return std::make_pair(found, std::move(opening));
    }

    static QCoro::Task<std::optional<QDBusMessage>> noReply() {
        co_return std::nullopt;
    }

    static QCoro::Task<std::optional<TextAtCursor>> noTextAround() {
        co_return std::nullopt;
    }

    // The first failed call (usually a busy application's time-out) ends the
    // read: what came before it is kept. What does not wait on an earlier
    // answer is asked beside it.
    QCoro::Task<FocusedElement> readElement(Ref ref, Opening opening,
                                            std::chrono::nanoseconds until) {
        FocusedElement element;
        if (!opening.role || opening.role->arguments().isEmpty()) co_return element;
        const auto role = AtspiRole(opening.role->arguments().first().toUInt());
        element.role = roleOf(role, opening.states);
        element.isPassword = role == ATSPI_ROLE_PASSWORD_TEXT;
        if (element.isPassword) co_return element;

        if (!opening.characters) co_return element;  // no text interface
        const int characters = opening.characters->toInt();
        const bool isValue = textIsValue(role, opening.states);
        const bool readsAround = isValue && role != ATSPI_ROLE_TERMINAL;
        const std::optional<QDBusMessage>& selections = opening.selections;
        const bool selectionsKnown = selections && !selections->arguments().isEmpty();
        const bool hasSelection = selectionsKnown && selections->arguments().first().toInt() > 0;
        // Without a selection the dictation goes at the caret: the text there
        // is read beside the value.
        std::optional<int> caret;
        if (opening.caret) {
            bool isNumber = false;
            const int at = opening.caret->toInt(&isNumber);
            if (isNumber) caret = at;
        }
        const int start = std::max(0, characters - textTailLimit);
        const QVariantList tail{start, characters};
        QCoro::Task<std::optional<QDBusMessage>> readingValue =
            isValue ? ask(ref, kText, kGetText, tail, until) : noReply();
        QCoro::Task<std::optional<TextAtCursor>> readingAtCaret =
            readsAround && selectionsKnown && !hasSelection && caret
                ? textAround(ref, {*caret, *caret}, characters, until)
                : noTextAround();
        const QVariantList first{0};
        QCoro::Task<std::optional<QDBusMessage>> readingRange =
            hasSelection ? ask(ref, kText, kGetSelection, first, until) : noReply();
        const auto value = co_await std::move(readingValue);
        const auto atCaret = co_await std::move(readingAtCaret);
        const auto range = co_await std::move(readingRange);
        if (isValue) {
            if (!value || value->arguments().isEmpty()) co_return element;
            element.value = value->arguments().first().toString();
        }
        if (!selectionsKnown) co_return element;
        element.selectedText = QString();
        if (!hasSelection) {
            element.atCursor = atCaret;
            co_return element;
        }
        if (!range || range->arguments().size() < 2) co_return element;
        const int from = range->arguments().at(0).toInt();
        const int to = range->arguments().at(1).toInt();
        // An empty selection: the dictation goes at the caret.
        std::pair<int, int> replaced;
        QCoro::Task<std::optional<QDBusMessage>> readingSelected = noReply();
        if (to > from) {
            replaced = {from, to};
            const QVariantList selection{from, to};
            readingSelected = ask(ref, kText, kGetText, selection, until);
        } else if (caret) {
            replaced = {*caret, *caret};
        }
        QCoro::Task<std::optional<TextAtCursor>> readingAround =
            readsAround && (to > from || caret) ? textAround(ref, replaced, characters, until)
                                                : noTextAround();
        const auto selected = co_await std::move(readingSelected);
        const auto around = co_await std::move(readingAround);
        if (to > from) {
            if (!selected || selected->arguments().isEmpty()) co_return element;
            element.selectedText = selected->arguments().first().toString();
        }
        element.atCursor = around;
        co_return element;
    }

    // An object's reference out of a reply's first argument, a (so).
    static Ref refIn(const QDBusMessage& reply) {
        if (reply.arguments().isEmpty()) return Ref{};
        const QDBusArgument structure = reply.arguments().first().value<QDBusArgument>();
        QString service;
        QDBusObjectPath path;
        structure.beginStructure();
        structure >> service >> path;
        structure.endStructure();
        return Ref{service, path.path()};
    }

    // An object of a rich text, asked over the bus until `until`.
    struct TextNode : RichTextNode {
        TextNode(std::shared_ptr<State> state, Ref ref, std::chrono::nanoseconds until)
            : state(std::move(state)), ref(std::move(ref)), until(until) {}

        QCoro::Task<std::optional<int>> number(QString name) {
            const auto value = co_await state->property(ref, kText, name, until);
            bool isNumber = false;
            const int found = value ? value->toInt(&isNumber) : 0;
            if (!isNumber) co_return std::nullopt;
            co_return found;
        }
        QCoro::Task<std::optional<int>> caretOffset() override {
            return number(kCaretOffset);
        }
        QCoro::Task<std::optional<int>> characterCount() override {
            return number(kCharacterCount);
        }
        QCoro::Task<std::optional<QString>> text(int from, int to) override {
            const QVariantList range{from, to};
            const auto reply = co_await state->ask(ref, kText, kGetText, range, until);
            if (!reply || reply->arguments().isEmpty()) co_return std::nullopt;
            co_return reply->arguments().first().toString();
        }
        // Through the hypertext's link at the offset: some toolkits count
        // their text pieces among the children (Chromium), others do not.
        QCoro::Task<std::shared_ptr<RichTextNode>> objectAt(int offset) override {
            const QVariantList character{offset};
            const auto index = co_await state->ask(ref, kHypertext, kGetLinkIndex, character, until);
            if (!index || index->arguments().isEmpty()) co_return std::shared_ptr<RichTextNode>();
            const int link = index->arguments().first().toInt();
            if (link < 0) co_return std::shared_ptr<RichTextNode>();
            const QVariantList which{link};
            const auto found = co_await state->ask(ref, kHypertext, kGetLink, which, until);
            if (!found) co_return std::shared_ptr<RichTextNode>();
            const Ref hyperlink = refIn(*found);
            const QVariantList first{0};
            const auto object = co_await state->ask(hyperlink, kHyperlink, kGetObject, first, until);
            if (!object) co_return std::shared_ptr<RichTextNode>();
            const Ref target = refIn(*object);
            if (!target.isValid()) co_return std::shared_ptr<RichTextNode>();
            co_return std::make_shared<TextNode>(state, target, until);
        }
        QCoro::Task<std::optional<Kind>> kind() override {
            const auto reply = co_await state->ask(ref, kAccessible, kGetRole, QVariantList(), until);
            if (!reply || reply->arguments().isEmpty()) co_return std::nullopt;
            switch (AtspiRole(reply->arguments().first().toUInt())) {
                case ATSPI_ROLE_LINK:
                    co_return Kind::Inline;
                case ATSPI_ROLE_PARAGRAPH:
                case ATSPI_ROLE_HEADING:
                case ATSPI_ROLE_SECTION:
                case ATSPI_ROLE_LIST:
                case ATSPI_ROLE_LIST_ITEM:
                case ATSPI_ROLE_BLOCK_QUOTE:
                case ATSPI_ROLE_TABLE:
                case ATSPI_ROLE_TABLE_CELL:
                case ATSPI_ROLE_FORM:
                case ATSPI_ROLE_PANEL:
                case ATSPI_ROLE_ARTICLE:
                case ATSPI_ROLE_HEADER:
                case ATSPI_ROLE_FOOTER:
                    co_return Kind::Block;
                default:
                    co_return Kind::Other;
            }
        }

        std::shared_ptr<State> state;
        Ref ref;
        std::chrono::nanoseconds until;
    };

    // The text on each side of `replaced`, read from the element in its own
    // offsets, and where it holds objects (a rich text's paragraphs and
    // links) from the one that holds the caret.
    QCoro::Task<std::optional<TextAtCursor>> textAround(Ref ref, std::pair<int, int> replaced,
                                                        int characters,
                                                        std::chrono::nanoseconds until) {
        auto node = std::make_shared<TextNode>(shared_from_this(), ref, until);
        // Named: g++ 12 mishandles temporaries inside a co_await.
        QCoro::Task<std::optional<TextAtCursor>> reading =
            textAroundCaret(node, replaced.first, replaced.second, characters);
        co_return co_await std::move(reading);
    }
};

AtspiFocusReader::AtspiFocusReader() : state_(std::make_shared<State>()) {
    // A name of each reader's own: a connection by the same name is shared.
    static std::atomic<int> readers{0};
    state_->connectionName = QStringLiteral("tandril-accessibility-%1").arg(++readers);
    state_->connect();
}

AtspiFocusReader::~AtspiFocusReader() = default;

bool AtspiFocusReader::isAvailable() const {
    return state_->setup == State::Setup::Connected && state_->bus.isConnected();
}

QCoro::Task<std::optional<FocusedElement>> AtspiFocusReader::readFocusedElement(
    std::chrono::milliseconds deadline) {
    if (ownWindowHasFocus()) {
        state_->application = ownApplication();
        std::optional<FocusedElement> own = ownFocusedElement(textTailLimit);
        if (own) {
            own->application = state_->application->name;
            own->pid = state_->application->pid;
        }
        co_return own;
    }
    const std::shared_ptr<State> state = state_;
    const auto until = now() + deadline;
    if (!co_await state->connected(until)) co_return std::nullopt;
    const quint64 before = state->focusChanges;
    std::pair<Ref, State::Opening> opened = co_await state->openFocused(until);
    const Ref ref = opened.first;
    if (!ref.isValid()) {
        // No focus found: no application is known to have it either.
        if (state->focusChanges == before) state->application.reset();
        co_return std::nullopt;
    }
    // Its application, asked beside the element.
    const quint64 change = state->focusChanges;
    QCoro::Task<std::optional<FocusedApplication>> application = state->applicationOf(ref, until);
    QCoro::Task<FocusedElement> reading = state->readElement(ref, std::move(opened.second), until);
    FocusedElement element = co_await std::move(reading);
    element.where = ref.service + ref.path;
    const auto found = co_await std::move(application);
    if (found && state->focusChanges == change) state->application = found;
    if (found) {
        element.application = found->name;
        element.pid = found->pid;
    }
    co_return element;
}

std::optional<AtspiFocusReader::FocusedApplication> AtspiFocusReader::focusedApplication() const {
    if (ownWindowHasFocus()) return ownApplication();
    return state_->application;
}

QCoro::Task<std::optional<AtspiFocusReader::FocusedApplication>>
AtspiFocusReader::readFocusedApplication(std::chrono::milliseconds deadline) {
    if (ownWindowHasFocus()) co_return ownApplication();
    const std::shared_ptr<State> state = state_;
    const auto until = now() + deadline;
    if (!co_await state->connected(until)) co_return std::nullopt;
    const Ref ref = co_await state->focusedElement(until);
    const auto found = co_await state->applicationOf(ref, until);
    if (found) state->application = found;
    co_return found;
}

}  // namespace pralo

#include "atspi_focus_reader.moc"

// GLib headers first: Qt's keyword macros would clash with their field names.
#include <gio/gio.h>

#include "platform/linux/gnome_shortcuts.h"

#include <algorithm>
#include <thread>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include "core/log.h"

namespace pralo {

namespace {

const char* const kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
const char* const kCustomBinding = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const char* const kListKey = "custom-keybindings";
const QString kEntryFolder =
    QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
// Where GNOME binds its own keys; those installed are read.
const char* const kGnomeOwn[] = {
    "org.gnome.desktop.wm.keybindings",
    "org.gnome.shell.keybindings",
    "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings",
    kMediaKeys,
};

QString takeString(gchar* text) {
    QString value = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return value;
}

QStringList takeStrings(gchar** texts) {
    QStringList values;
    for (gchar** text = texts; text && *text; ++text) values << QString::fromUtf8(*text);
    g_strfreev(texts);
    return values;
}

GSettingsSchema* lookupSchema(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

// Whether a custom shortcut's command runs this program's `option`, read as
// gnome-settings-daemon runs it: split as a shell splits it, each "%" as it
// is (it escapes them all before GLib's command line could take one for a
// field code). The program by its name, or by any path to a program of that
// name that is there (an entry made by hand, or by a copy installed
// elsewhere, counts: a second one would only collide); a path to nothing
// runs nothing.
bool runsProgram(const QString& command, const QString& program, const QString& option) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(command.toUtf8().constData(), &argc, &argv, nullptr)) return false;
    const QStringList words = takeStrings(argv);
    if (words.size() != 2 || words.at(1) != option) return false;
    const QString& runs = words.at(0);
    if (runs == program) return true;
    if (QFileInfo(runs).fileName() != QFileInfo(program).fileName()) return false;
    return !runs.contains(u'/') || QFileInfo(runs).isExecutable();
}

QString readString(GSettings* settings, const char* key) {
    return takeString(g_settings_get_string(settings, key));
}

}  // namespace

// Why a key could not be written: the settings' own words for the log, and
// whether it is locked (an administrator's choice no second try changes).
struct GnomeSettingsRefusal {
    QString why;
    bool locked = false;
    bool none() const { return why.isEmpty(); }
};

namespace {

GnomeSettingsRefusal notTaken(GSettings* settings, const char* key) {
    if (g_settings_is_writable(settings, key)) {
        return {QStringLiteral("the settings did not take its \"%1\"").arg(QLatin1String(key))};
    }
    return {QStringLiteral("its setting \"%1\" is locked").arg(QLatin1String(key)), true};
}

// Sets the keys of `settings` in order; the reason for the first one that
// was not taken, else none.
GnomeSettingsRefusal setStrings(GSettings* settings,
                                const std::vector<std::pair<const char*, QString>>& values) {
    for (const auto& [key, value] : values) {
        if (!g_settings_set_string(settings, key, value.toUtf8().constData())) {
            return notTaken(settings, key);
        }
    }
    return {};
}

// Whether the stored values are the ones written: a settings store that
// refuses a write after taking it (dconf's service) has put the old ones
// back by the time the writes are synced.
bool stayed(GSettings* settings, const std::vector<std::pair<const char*, QString>>& values) {
    return std::all_of(values.begin(), values.end(), [settings](const auto& written) {
        return readString(settings, written.first) == written.second;
    });
}

void resetKeys(GSettings* settings, const std::vector<std::pair<const char*, QString>>& values) {
    for (const auto& written : values) g_settings_reset(settings, written.first);
}

QString actionName(DesktopShortcuts::Action action) {
    return action == DesktopShortcuts::Action::Dictate ? QStringLiteral("dictating")
                                                       : QStringLiteral("AI commands");
}

struct Taken {
    Accelerator keys;
    QString by;
};

}  // namespace

// ---------------------------------------------------------------------------
// Accelerator

std::optional<Accelerator> Accelerator::parse(const QString& text) {
    Accelerator accelerator;
    qsizetype at = 0;
    while (at < text.size() && text.at(at) == u'<') {
        const qsizetype end = text.indexOf(u'>', at);
        if (end < 0) return std::nullopt;
        const QString name = text.mid(at + 1, end - at - 1).toLower();
        if (name == u"control" || name == u"ctrl" || name == u"ctl" || name == u"primary") {
            accelerator.modifiers |= Control;
        } else if (name == u"alt" || name == u"mod1") {
            accelerator.modifiers |= Alt;
        } else if (name == u"shift" || name == u"shft") {
            accelerator.modifiers |= Shift;
        } else if (name == u"super" || name == u"mod4") {
            accelerator.modifiers |= Super;
        } else if (name == u"hyper") {
            accelerator.modifiers |= Hyper;
        } else if (name == u"meta") {
            accelerator.modifiers |= Meta;
        } else {
            return std::nullopt;
        }
        at = end + 1;
    }
    accelerator.key = text.mid(at).trimmed().toLower();
    if (accelerator.key.isEmpty()) return std::nullopt;
    return accelerator;
}

QString Accelerator::toGnome() const {
    QString text;
    if (modifiers & Control) text += QStringLiteral("<Control>");
    if (modifiers & Alt) text += QStringLiteral("<Alt>");
    if (modifiers & Shift) text += QStringLiteral("<Shift>");
    if (modifiers & Super) text += QStringLiteral("<Super>");
    if (modifiers & Hyper) text += QStringLiteral("<Hyper>");
    if (modifiers & Meta) text += QStringLiteral("<Meta>");
    return text + key;
}

QString Accelerator::display() const {
    QStringList parts;
    if (modifiers & Control) parts << QStringLiteral("Ctrl");
    if (modifiers & Alt) parts << QStringLiteral("Alt");
    if (modifiers & Shift) parts << QStringLiteral("Shift");
    if (modifiers & Super) parts << QStringLiteral("Super");
    if (modifiers & Hyper) parts << QStringLiteral("Hyper");
    if (modifiers & Meta) parts << QStringLiteral("Meta");
    // "space" is shown "Space", "d" "D", "Page_Up" "Page Up".
    QStringList words = key.split(u'_', Qt::SkipEmptyParts);
    for (QString& word : words) word[0] = word.at(0).toUpper();
    parts << words.join(u' ');
    return parts.join(u'+');
}

// ---------------------------------------------------------------------------
// GnomeShortcuts

struct GnomeShortcuts::State {
    QString program;
    GSettingsBackend* backend = nullptr;
    GSettingsSchema* entrySchema = nullptr;
    GSettings* mediaKeys = nullptr;
    gulong listHandler = 0;
    // GNOME's own keybinding settings, with their schemas (to list the keys).
    std::vector<std::pair<GSettings*, GSettingsSchema*>> gnomeOwn;
    // The custom shortcuts, each watched for changes.
    struct Watched {
        QString path;
        GSettings* settings;
        gulong handler;
    };
    std::vector<Watched> entries;
    std::function<void()> changed;
    // What the last add could not write.
    QString failure;
    // Adds whose writes the store has not answered for yet.
    int adding = 0;
    // Gone with this object: a confirmation that comes later does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    GSettings* settingsFor(GSettingsSchema* schema, const char* path = nullptr) const {
        return g_settings_new_full(schema, backend, path);
    }

    QStringList paths() const { return takeStrings(g_settings_get_strv(mediaKeys, kListKey)); }

    // Every chord held now, and by what.
    std::vector<Taken> taken() const {
        std::vector<Taken> held;
        for (const Watched& entry : entries) {
            const auto keys =
                Accelerator::parse(takeString(g_settings_get_string(entry.settings, "binding")));
            if (!keys) continue;
            QString name = takeString(g_settings_get_string(entry.settings, "name"));
            held.push_back({*keys, name.isEmpty() ? QStringLiteral("a custom shortcut") : name});
        }
        for (const auto& [settings, schema] : gnomeOwn) {
            gchar** keys = g_settings_schema_list_keys(schema);
            for (gchar** key = keys; key && *key; ++key) {
                if (g_strcmp0(*key, kListKey) == 0) continue;
                GSettingsSchemaKey* info = g_settings_schema_get_key(schema, *key);
                const char* summary = g_settings_schema_key_get_summary(info);
                const QString by = summary ? QString::fromUtf8(summary) : QString::fromUtf8(*key);
                g_settings_schema_key_unref(info);
                GVariant* value = g_settings_get_value(settings, *key);
                QStringList texts;
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
                    const gchar** strings = g_variant_get_strv(value, nullptr);
                    for (const gchar** s = strings; s && *s; ++s) texts << QString::fromUtf8(*s);
                    g_free(strings);
                } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                    texts << QString::fromUtf8(g_variant_get_string(value, nullptr));
                }
                g_variant_unref(value);
                for (const QString& text : texts) {
                    if (const auto keys = Accelerator::parse(text)) held.push_back({*keys, by});
                }
            }
            g_strfreev(keys);
        }
        return held;
    }
};

std::unique_ptr<GnomeShortcuts> GnomeShortcuts::create(const QString& program,
                                                       GSettingsBackend* backend) {
    GSettingsSchema* mediaKeys = lookupSchema(kMediaKeys);
    GSettingsSchema* entry = lookupSchema(kCustomBinding);
    if (!mediaKeys || !entry) {
        if (mediaKeys) g_settings_schema_unref(mediaKeys);
        if (entry) g_settings_schema_unref(entry);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->program = program;
    state->backend = backend ? static_cast<GSettingsBackend*>(g_object_ref(backend)) : nullptr;
    state->entrySchema = entry;
    state->mediaKeys = state->settingsFor(mediaKeys);
    g_settings_schema_unref(mediaKeys);
    for (const char* id : kGnomeOwn) {
        if (GSettingsSchema* schema = lookupSchema(id)) {
            state->gnomeOwn.emplace_back(state->settingsFor(schema), schema);
        }
    }
    std::unique_ptr<GnomeShortcuts> shortcuts(new GnomeShortcuts(std::move(state)));
    shortcuts->watchEntries();
    return shortcuts;
}

GnomeShortcuts::GnomeShortcuts(std::unique_ptr<State> state) : state_(std::move(state)) {
    state_->listHandler = g_signal_connect(state_->mediaKeys, "changed::custom-keybindings",
                                           G_CALLBACK(+[](GSettings*, gchar*, gpointer data) {
                                               auto* self = static_cast<GnomeShortcuts*>(data);
                                               self->watchEntries();
                                               if (self->state_->changed) self->state_->changed();
                                           }),
                                           this);
}

GnomeShortcuts::~GnomeShortcuts() {
    for (const State::Watched& entry : state_->entries) {
        g_signal_handler_disconnect(entry.settings, entry.handler);
        g_object_unref(entry.settings);
    }
    g_signal_handler_disconnect(state_->mediaKeys, state_->listHandler);
    g_object_unref(state_->mediaKeys);
    for (const auto& [settings, schema] : state_->gnomeOwn) {
        g_object_unref(settings);
        g_settings_schema_unref(schema);
    }
    g_settings_schema_unref(state_->entrySchema);
    if (state_->backend) g_object_unref(state_->backend);
}

void GnomeShortcuts::watchEntries() {
    for (const State::Watched& entry : state_->entries) {
        g_signal_handler_disconnect(entry.settings, entry.handler);
        g_object_unref(entry.settings);
    }
    state_->entries.clear();
    for (const QString& path : state_->paths()) {
        // GSettings aborts on a path that is not a folder of its own.
        if (!path.startsWith(u'/') || !path.endsWith(u'/') || path.contains(QStringLiteral("//")))
            continue;
        GSettings* settings = state_->settingsFor(state_->entrySchema, path.toUtf8().constData());
        const gulong handler = g_signal_connect(settings, "changed",
                                                G_CALLBACK(+[](GSettings*, gchar*, gpointer data) {
                                                    auto* self = static_cast<GnomeShortcuts*>(data);
                                                    if (self->state_->changed)
                                                        self->state_->changed();
                                                }),
                                                this);
        state_->entries.push_back({path, settings, handler});
    }
}

void GnomeShortcuts::setOnChanged(std::function<void()> changed) {
    state_->changed = std::move(changed);
}

QString GnomeShortcuts::command(Action action) const {
    return DesktopShortcuts::command(state_->program, action);
}

const std::vector<Accelerator>& GnomeShortcuts::proposals(Action action) {
    using A = Accelerator;
    static const std::vector<Accelerator> dictate = {
        {A::Control | A::Alt, QStringLiteral("space")},
        {A::Control | A::Super, QStringLiteral("space")},
        {A::Control | A::Alt, QStringLiteral("d")},
        {A::Control | A::Super, QStringLiteral("d")},
    };
    static const std::vector<Accelerator> command = [] {
        std::vector<Accelerator> withShift = dictate;
        for (Accelerator& keys : withShift) keys.modifiers |= A::Shift;
        return withShift;
    }();
    return action == Action::Dictate ? dictate : command;
}

DesktopShortcuts::Entry GnomeShortcuts::entry(Action action) const {
    for (const State::Watched& watched : state_->entries) {
        const QString command = readString(watched.settings, "command");
        if (!runsProgram(command, state_->program, option(action))) continue;
        const auto keys =
            Accelerator::parse(takeString(g_settings_get_string(watched.settings, "binding")));
        return {true, keys ? keys->display() : QString()};
    }
    return {};
}

DesktopShortcuts::Offer GnomeShortcuts::offer(Action action) const {
    const std::vector<Taken> taken = state_->taken();
    Offer offer;
    bool first = true;
    for (const Accelerator& keys : proposals(action)) {
        const auto holder = std::find_if(taken.begin(), taken.end(),
                                         [&keys](const Taken& t) { return t.keys == keys; });
        if (holder == taken.end()) {
            offer.keys = keys.display();
            return offer;
        }
        if (first) {
            offer.takenKeys = keys.display();
            offer.takenBy = holder->by;
        }
        first = false;
    }
    return offer;
}

// One shortcut written by an add, until the settings store has kept it.
struct GnomeShortcuts::Written {
    Action action;
    Accelerator keys;
    QString path;
    GSettings* settings;
    std::vector<std::pair<const char*, QString>> values;
};

// What the settings did not take, by why: "Ctrl+Alt+Space for dictating".
// The log keeps the settings' own reason; the person is told it in plain words.
struct GnomeShortcuts::Failures {
    std::vector<std::pair<QString, QStringList>> reasons;

    void add(Action action, const Accelerator& keys, const GnomeSettingsRefusal& refusal) {
        log(QStringLiteral("[Pralo] ERROR: Could not add the GNOME keyboard shortcut %1 for %2: %3")
                .arg(keys.display(), actionName(action), refusal.why));
        const QString which = QStringLiteral("%1 for %2").arg(keys.display(), actionName(action));
        // A lock is an administrator's choice; anything else is a store that
        // did not save.
        const QString plain =
            refusal.locked ? QStringLiteral("custom keyboard shortcuts are locked on this computer")
                           : QStringLiteral("its settings could not be saved");
        const auto same =
            std::find_if(reasons.begin(), reasons.end(),
                         [&plain](const auto& reason) { return reason.first == plain; });
        if (same != reasons.end()) {
            same->second << which;
        } else {
            reasons.push_back({plain, {which}});
        }
    }

    // In a sentence for the person.
    QString said() const {
        QStringList sentences;
        for (const auto& [why, which] : reasons) {
            sentences << QStringLiteral("GNOME did not add %1: %2.")
                             .arg(which.join(QStringLiteral(" and ")), why);
        }
        return sentences.join(u' ');
    }
};

namespace {

// Whether the settings took the list.
bool setList(GSettings* mediaKeys, const QStringList& paths) {
    std::vector<QByteArray> bytes;
    for (const QString& path : paths) bytes.push_back(path.toUtf8());
    std::vector<const gchar*> list;
    for (const QByteArray& path : bytes) list.push_back(path.constData());
    list.push_back(nullptr);
    return g_settings_set_strv(mediaKeys, kListKey, list.data());
}

}  // namespace

void GnomeShortcuts::keepWhatStayed(std::vector<Written>& written, const QStringList& listed,
                                    const GnomeSettingsRefusal& listFailure, Failures& failures) {
    QStringList paths = listed;
    for (const Written& entry : written) paths << entry.path;
    const GnomeSettingsRefusal notListed =
        listFailure.none() && state_->paths() != paths
            ? GnomeSettingsRefusal{QStringLiteral(
                  "the desktop's settings store did not keep the list of custom shortcuts")}
            : listFailure;
    QStringList kept = listed;
    for (auto entry = written.begin(); entry != written.end();) {
        const GnomeSettingsRefusal why = !notListed.none() ? notListed
                                         : !stayed(entry->settings, entry->values)
                                             ? GnomeSettingsRefusal{QStringLiteral(
                                                   "the desktop's settings store did not keep it")}
                                             : GnomeSettingsRefusal{};
        if (why.none()) {
            kept << entry->path;
            ++entry;
            continue;
        }
        failures.add(entry->action, entry->keys, why);
        // What did not stay is taken out again, so no half-made entry is left.
        resetKeys(entry->settings, entry->values);
        g_object_unref(entry->settings);
        entry = written.erase(entry);
    }
    // Only the entries that stayed are listed.
    if (notListed.none() && kept != paths) setList(state_->mediaKeys, kept);
}

std::vector<DesktopShortcuts::Added> GnomeShortcuts::add() {
    const std::vector<Taken> taken = state_->taken();
    const QStringList listed = state_->paths();
    QStringList paths = listed;
    using Values = std::vector<std::pair<const char*, QString>>;
    std::vector<Written> written;
    Failures failures;
    for (Action action : {Action::Dictate, Action::Command}) {
        if (entry(action).present) continue;
        const auto& candidates = proposals(action);
        const auto free = std::find_if(candidates.begin(), candidates.end(), [&](const auto& keys) {
            return std::none_of(taken.begin(), taken.end(),
                                [&keys](const Taken& t) { return t.keys == keys; });
        });
        if (free == candidates.end()) continue;
        // The first free folder name, as GNOME's settings pick them.
        QString path;
        for (int n = 0;; ++n) {
            path = kEntryFolder + QStringLiteral("custom%1/").arg(n);
            if (!paths.contains(path)) break;
        }
        Written entry{
            action, *free, path,
            state_->settingsFor(state_->entrySchema, path.toUtf8().constData()),
            Values{{"name", action == Action::Dictate ? QStringLiteral("Tandril: dictate")
                                                      : QStringLiteral("Tandril: AI command")},
                   {"command", command(action)},
                   {"binding", free->toGnome()}}};
        if (const GnomeSettingsRefusal why = setStrings(entry.settings, entry.values);
            !why.none()) {
            failures.add(action, *free, why);
            resetKeys(entry.settings, entry.values);
            g_object_unref(entry.settings);
            continue;
        }
        paths << path;
        written.push_back(std::move(entry));
    }
    if (!written.empty()) {
        // The list last: the settings daemon sees each entry complete.
        const GnomeSettingsRefusal listFailure = setList(state_->mediaKeys, paths)
                                                     ? GnomeSettingsRefusal{}
                                                     : notTaken(state_->mediaKeys, kListKey);
        // What a store refuses at once is known now; dconf's service answers
        // later, and what it did not keep is told then (confirm).
        keepWhatStayed(written, listed, listFailure, failures);
    }
    std::vector<Added> added;
    for (const Written& entry : written) added.push_back({entry.action, entry.keys.display()});
    state_->failure = failures.said();
    if (!written.empty()) confirm(std::move(written), listed);
    return added;
}

void GnomeShortcuts::confirm(std::vector<Written> written, QStringList listed) {
    // The settings store's writes go out on a thread of their own: its
    // service may take its time, or never answer. A refusal comes back as
    // the old values, read here once it has answered.
    const std::weak_ptr<bool> alive = state_->alive;
    ++state_->adding;
    auto settle = [this, alive, written = std::move(written), listed]() mutable {
        if (alive.expired()) return;
        --state_->adding;
        Failures failures;
        keepWhatStayed(written, listed, GnomeSettingsRefusal{}, failures);
        for (Written& entry : written) {
            log(QStringLiteral("[Pralo] Added the GNOME keyboard shortcut %1: %2")
                    .arg(entry.keys.display(), command(entry.action)));
            g_object_unref(entry.settings);
        }
        if (!failures.reasons.empty()) {
            const QString said = failures.said();
            state_->failure = state_->failure.isEmpty() ? said : state_->failure + u' ' + said;
        }
        // Settled, either way: what holds now is told.
        if (state_->changed) state_->changed();
    };
    QObject* context = QCoreApplication::instance();
    std::thread([context, settle = std::move(settle)]() mutable {
        g_settings_sync();
        if (context) QMetaObject::invokeMethod(context, std::move(settle), Qt::QueuedConnection);
    }).detach();
}

QString GnomeShortcuts::addFailure() const {
    return state_->failure;
}

bool GnomeShortcuts::adding() const {
    return state_->adding > 0;
}

}  // namespace pralo

// GLib headers first: Qt's keyword macros would clash with their field names.
#include <gio/gio.h>

#include "platform/linux/gnome_shortcuts.h"

#include <algorithm>

#include <QFileInfo>
#include <QStringList>

#include "core/log.h"
#include "core/session_keys.h"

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

const char* flagOf(DesktopShortcuts::Action action) {
    return action == DesktopShortcuts::Action::Dictate ? "--toggle-dictation" : "--toggle-command";
}

// Whether a custom shortcut's command runs this program's `flag`: the
// program by its name or by any path ending in it (an entry made by hand, or
// by a copy installed elsewhere, counts: a second one would only collide).
bool runsProgram(const QString& command, const QString& program, const char* flag) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(command.toUtf8().constData(), &argc, &argv, nullptr)) return false;
    const QStringList words = takeStrings(argv);
    if (words.size() != 2 || words.at(1) != QLatin1String(flag)) return false;
    return words.at(0) == program ||
           QFileInfo(words.at(0)).fileName() == QFileInfo(program).fileName();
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
    return action == Action::Dictate ? toggleDictationCommand(state_->program)
                                     : toggleCommandCommand(state_->program);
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
        const QString command = takeString(g_settings_get_string(watched.settings, "command"));
        if (!runsProgram(command, state_->program, flagOf(action))) continue;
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

std::vector<DesktopShortcuts::Added> GnomeShortcuts::add() {
    const std::vector<Taken> taken = state_->taken();
    QStringList paths = state_->paths();
    std::vector<Added> added;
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
        GSettings* settings = state_->settingsFor(state_->entrySchema, path.toUtf8().constData());
        const QString name = action == Action::Dictate ? QStringLiteral("Tandril: dictate")
                                                       : QStringLiteral("Tandril: AI command");
        g_settings_set_string(settings, "name", name.toUtf8().constData());
        g_settings_set_string(settings, "command", command(action).toUtf8().constData());
        g_settings_set_string(settings, "binding", free->toGnome().toUtf8().constData());
        g_object_unref(settings);
        paths << path;
        added.push_back({action, free->display()});
    }
    if (added.empty()) return added;
    // The list last: the settings daemon sees each entry complete.
    std::vector<QByteArray> bytes;
    for (const QString& path : paths) bytes.push_back(path.toUtf8());
    std::vector<const gchar*> list;
    for (const QByteArray& path : bytes) list.push_back(path.constData());
    list.push_back(nullptr);
    g_settings_set_strv(state_->mediaKeys, kListKey, list.data());
    g_settings_sync();
    for (const Added& one : added) {
        log(QStringLiteral("[Pralo] Added the GNOME keyboard shortcut %1: %2")
                .arg(one.keys, command(one.action)));
    }
    return added;
}

}  // namespace pralo

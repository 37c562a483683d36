#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/desktop_shortcuts.h"

typedef struct _GSettingsBackend GSettingsBackend;

namespace pralo {

// A GNOME accelerator as GSettings keeps it ("<Control><Alt>space"): its
// modifiers and its key, compared without regard to case or to the several
// spellings of a modifier ("<Primary>", "<Ctrl>").
struct Accelerator {
    enum Modifier : unsigned { Control = 1, Alt = 2, Shift = 4, Super = 8, Hyper = 16, Meta = 32 };
    unsigned modifiers = 0;
    QString key;  // lower case

    // None for an empty or malformed text.
    static std::optional<Accelerator> parse(const QString& text);
    // "<Control><Alt>space"
    QString toGnome() const;
    // "Ctrl+Alt+Space", as the desktop's settings and the portals show chords.
    QString display() const;
    bool operator==(const Accelerator&) const = default;
};

struct GnomeSettingsRefusal;

// The program's commands as GNOME's custom keyboard shortcuts, kept by
// gnome-settings-daemon's media-keys plugin: the list `custom-keybindings` of
// paths, each with a `name`, a `command` and a `binding`. Read and written
// through GSettings; the chords GNOME itself uses (window manager, shell,
// mutter, media keys) and the user's other custom shortcuts are never taken.
class GnomeShortcuts : public DesktopShortcuts {
public:
    // None where the media-keys schemas are not installed. `program` is the
    // full path the commands run; `backend` (tests) replaces the desktop's
    // settings store.
    static std::unique_ptr<GnomeShortcuts> create(const QString& program,
                                                  GSettingsBackend* backend = nullptr);
    ~GnomeShortcuts() override;

    Entry entry(Action action) const override;
    Offer offer(Action action) const override;
    std::vector<Added> add() override;
    // What the last add could not write, in plain words: "GNOME did not add
    // Ctrl+Alt+Space for dictating: custom keyboard shortcuts are locked on
    // this computer." (the log keeps the settings' own reason).
    QString addFailure() const override;
    bool adding() const override;
    void setOnChanged(std::function<void()> changed) override;

    // The command a custom shortcut runs for `action`, as GNOME stores it:
    // as a shell reads it, each "%" as it is (gnome-settings-daemon takes
    // none for a desktop entry's field code).
    QString command(Action action) const;

    // The chords proposed, in order of preference.
    static const std::vector<Accelerator>& proposals(Action action);

private:
    struct State;
    struct Written;
    struct Failures;
    explicit GnomeShortcuts(std::unique_ptr<State> state);
    void watchEntries();
    // Takes out again what the settings store did not keep of `written`
    // (each told in `failures`); `listed` were listed before.
    void keepWhatStayed(std::vector<Written>& written, const QStringList& listed,
                        const GnomeSettingsRefusal& listFailure, Failures& failures);
    // Once the settings store has answered for `written`: what it kept is
    // logged as added, what it did not is taken out and told.
    void confirm(std::vector<Written> written, QStringList listed);

    std::unique_ptr<State> state_;
};

}  // namespace pralo

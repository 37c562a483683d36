/*
 * Serves a small test page from a loopback HTTP server and starts Chromium or Firefox on it under
 * X11, a KDE Wayland session or GNOME. After each change the page's script posts its fields'
 * values, selections, focus and pastes to /report, and it long-polls /command for numbered
 * commands. FieldPage keeps what the page reports in a State that is shared with the server's
 * handlers and guarded by one mutex; tests queue commands and wait until the page acknowledges
 * them. BrowserProcess prepares the environment, profile and flags for the chosen browser and
 * desktop, waits until the page has loaded, and can give the browser window the keyboard. The
 * FieldPage must be listening before start is called.
 */
#include "integration/browser_kit.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include "integration/desktop_kit.h"
#include "integration/gnome_kit.h"
#include "integration/wayland_kit.h"
#include "support/spin.h"

namespace pralo::test {

namespace {

// The page. Its script reports every change to /report and fetches the
// test's commands from /command, one request kept open at a time.
constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>@TITLE@</title>
<style>
  body { font: 16px sans-serif; margin: 8px; }
  textarea, input, #rich { display: block; box-sizing: border-box; width: 640px; margin: 0 0 10px; }
  #rich { border: 1px solid #888; min-height: 140px; padding: 4px; }
  #rich p { margin: 0 0 8px; }
</style></head><body>
<textarea id="area" rows="5" aria-label="Message"></textarea>
<input id="line" type="text" aria-label="Subject">
<div id="rich" contenteditable="true" role="textbox" aria-multiline="true" aria-label="Mail body"><p>Dear team,</p><p>The draft is ready for review.</p><p>Please read the <a href="http://127.0.0.1/notes">release notes</a> before Friday.</p></div>
<input id="secret" type="password" aria-label="Password">
<script>
"use strict";
const ids = ["area", "line", "rich", "secret"];
const byId = id => document.getElementById(id);
const blocks = /^(P|DIV|H[1-6]|LI|UL|OL|BLOCKQUOTE|PRE|TABLE|TR)$/;
// A node's text as it shows, a line break for <br> (not for the one an
// editor keeps at a block's end so that it shows).
function textOf(node) {
  if (node.nodeType === Node.TEXT_NODE) return node.data;
  if (node.nodeName === "BR") return node.nextSibling ? "\n" : "";
  let text = "";
  for (const child of node.childNodes) text += textOf(child);
  return text;
}
// The rich editor's text: one line per block, inline runs between blocks a line each.
function richText(editor) {
  const lines = [];
  let run = null;
  for (const node of editor.childNodes) {
    if (node.nodeType === Node.ELEMENT_NODE && blocks.test(node.nodeName)) {
      if (run !== null) lines.push(run);
      run = null;
      lines.push(textOf(node));
    } else if (node.nodeName === "BR") {
      lines.push(run === null ? "" : run);
      run = null;
    } else {
      run = (run === null ? "" : run) + textOf(node);
    }
  }
  if (run !== null) lines.push(run);
  return lines.join("\n");
}
function state() {
  const fields = {};
  for (const id of ids) {
    const element = byId(id);
    if (id === "rich") {
      fields[id] = { value: richText(element), html: element.innerHTML };
    } else {
      fields[id] = { value: element.value, start: element.selectionStart ?? -1,
                     end: element.selectionEnd ?? -1 };
    }
  }
  const active = document.activeElement && ids.includes(document.activeElement.id)
                 ? document.activeElement.id : "";
  return { fields, active, hasFocus: document.hasFocus() };
}
let reports = Promise.resolve();
// Reports go one after the other, in the order of the changes.
function report(extra) {
  const body = JSON.stringify(Object.assign(state(), extra || {}));
  reports = reports.then(() => fetch("/report", { method: "POST", body }).catch(() => {}));
  return reports;
}
for (const event of ["input", "focusin", "focusout", "select", "keyup", "mouseup", "compositionend"])
  document.addEventListener(event, () => report(), true);
document.addEventListener("selectionchange", () => report());
window.addEventListener("focus", () => report());
window.addEventListener("blur", () => report());
document.addEventListener("paste", event => {
  const target = event.target.closest ? event.target.closest("[id]") : null;
  report({ paste: { field: target ? target.id : "",
                    data: event.clipboardData ? event.clipboardData.getData("text/plain") : "" } });
}, true);
// Puts the caret `offset` characters into a block's text (-1: its end).
function caretInto(block, offset) {
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  let node = null, left = offset;
  if (offset < 0) {
    let last = null;
    while ((node = walker.nextNode())) last = node;
    if (last) range.setStart(last, last.data.length); else range.setStart(block, 0);
  } else {
    let placed = false;
    while ((node = walker.nextNode())) {
      if (left <= node.data.length) { range.setStart(node, left); placed = true; break; }
      left -= node.data.length;
    }
    if (!placed) range.setStart(block, block.childNodes.length);
  }
  range.collapse(true);
  const selection = getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}
function run(command) {
  const element = command.field ? byId(command.field) : null;
  if (command.op === "focus") {
    element.focus();
  } else if (command.op === "set") {
    element.focus();
    element.value = command.value;
    const at = command.caret < 0 ? command.value.length : command.caret;
    element.setSelectionRange(at, at);
  } else if (command.op === "rich") {
    element.innerHTML = command.html;
    element.focus();
    const block = element.children[command.paragraph] || element;
    caretInto(block, command.offset);
  } else if (command.op === "script") {
    (0, eval)(command.script);
  }
}
async function commands() {
  let after = 0;
  for (;;) {
    try {
      const answer = await fetch("/command?after=" + after);
      if (answer.status === 200) {
        const command = await answer.json();
        after = command.seq;
        let error = "";
        try { run(command); } catch (e) { error = String(e); }
        await report({ ack: command.seq, error });
      }
    } catch (e) {
      await new Promise(resolve => setTimeout(resolve, 100));
    }
  }
}
report({ loaded: true });
commands();
</script></body></html>
)HTML";

// How long the page's request for the next command is held open.
constexpr std::chrono::seconds kCommandPoll{10};

// The title carries the port, so pages served at the same time get different window titles, which
// activate and windowTitle match on.
QString titleFor(int port) {
    return QStringLiteral("Fields %1").arg(port);
}

}  // namespace

QString browserName(Browser browser) {
    return browser == Browser::Chromium ? QStringLiteral("Chromium") : QStringLiteral("Firefox");
}

// The switch covers each enumerator; the empty string after it is reached only by a value outside
// them.
QString desktopName(BrowserDesktop desktop) {
    switch (desktop) {
        case BrowserDesktop::X11:
            return QStringLiteral("X11");
        case BrowserDesktop::Kde:
            return QStringLiteral("KDE");
        case BrowserDesktop::Gnome:
            return QStringLiteral("GNOME");
    }
    return {};
}

// Shared by the test thread and the server's handler threads. The members from commands down are
// read and written only while mutex is held.
struct FieldPage::State {
    httplib::Server server;
    std::thread thread;
    int port = -1;

    mutable std::mutex mutex;
    std::condition_variable commandCame;
    // A command stays queued after it is sent. It is dropped only when the page asks for a later
    // one, so a request lost in transit fetches the same command again with the same after value.
    std::deque<QJsonObject> commands;  // not yet fetched by the page
    // Starts at 1 so that the page's first request, with after=0, gets the first command.
    int nextSeq = 1;
    // The highest seq the page has reported as run; error comes from that same kind of report.
    int acked = 0;
    QString error;  // of the last command
    std::map<QString, Field> fields;
    std::map<QString, QStringList> pastes;
    QString active;
    bool hasFocus = false;
    int loads = 0;
    bool stopping = false;

    // Takes in one report from the page; a body that is not a JSON object, or an empty one, is
    // ignored. Each listed field overwrites what was stored, a missing start or end reading as -1
    // and a missing html as empty. active and hasFocus are replaced by every report.
    void take(const QByteArray& body) {
        const QJsonObject report = QJsonDocument::fromJson(body).object();
        if (report.isEmpty()) return;
        std::lock_guard lock(mutex);
        const QJsonObject values = report.value(QStringLiteral("fields")).toObject();
        for (auto it = values.begin(); it != values.end(); ++it) {
            const QJsonObject one = it.value().toObject();
            Field& field = fields[it.key()];
            field.value = one.value(QStringLiteral("value")).toString();
            field.selectionStart = one.value(QStringLiteral("start")).toInt(-1);
            field.selectionEnd = one.value(QStringLiteral("end")).toInt(-1);
            field.html = one.value(QStringLiteral("html")).toString();
        }
        active = report.value(QStringLiteral("active")).toString();
        hasFocus = report.value(QStringLiteral("hasFocus")).toBool();
        // loads counts reports that carry loaded; the script sends one each time the page is
        // loaded, reloads included.
        if (report.value(QStringLiteral("loaded")).toBool()) ++loads;
        const QJsonObject paste = report.value(QStringLiteral("paste")).toObject();
        // Pasted texts collect per field id in arrival order; a paste outside any element with an
        // id is filed under an empty id.
        if (!paste.isEmpty()) {
            pastes[paste.value(QStringLiteral("field")).toString()]
                << paste.value(QStringLiteral("data")).toString();
        }
        if (report.contains(QStringLiteral("ack"))) {
            // acked only grows, so a late report about an older command cannot move it back. error
            // is taken from whichever acknowledging report came last.
            acked = std::max(acked, report.value(QStringLiteral("ack")).toInt());
            error = report.value(QStringLiteral("error")).toString();
        }
    }
};

FieldPage::FieldPage() : state_(std::make_shared<State>()) {
    State* state = state_.get();
    // The page is served with no-store, so a reload fetches it again, with the title placeholder
    // filled in for this port.
    state->server.Get("/", [state](const httplib::Request&, httplib::Response& response) {
        QByteArray page(kPage);
        page.replace("@TITLE@", titleFor(state->port).toUtf8());
        response.set_header("Cache-Control", "no-store");
        response.set_content(page.constData(), size_t(page.size()), "text/html; charset=utf-8");
    });
    state->server.Post("/report",
                       [state](const httplib::Request& request, httplib::Response& response) {
                           state->take(QByteArray::fromStdString(request.body));
                           // 204 without a body is all the page's script needs; it does not read
                           // the answer.
                           response.status = 204;
                       });
    state->server.Get(
        "/command", [state](const httplib::Request& request, httplib::Response& response) {
            // after is the last seq the page ran; without the parameter it counts as 0.
            const int after = std::stoi(
                request.has_param("after") ? request.get_param_value("after") : std::string("0"));
            std::unique_lock lock(state->mutex);
            // A command the page has not run: the first after what it last ran.
            const auto waiting = [state, after] {
                for (const QJsonObject& command : state->commands) {
                    if (command.value(QStringLiteral("seq")).toInt() > after) return true;
                }
                return state->stopping;
            };
            // After kCommandPoll with nothing new the page gets 204 and asks again. It also gets
            // 204 while stopping, so no command goes out during shutdown.
            if (!state->commandCame.wait_for(lock, kCommandPoll, waiting) || state->stopping) {
                response.status = 204;
                return;
            }
            // Commands the page has already run are dropped from the front. Seqs are queued in
            // rising order and the wait above guarantees a later one exists, so the front is then
            // the next command. Example: queue 3, 4, 5 and after=3 gives: 3 popped, 4 sent and
            // kept until a request with after=4.
            while (!state->commands.empty() &&
                   state->commands.front().value(QStringLiteral("seq")).toInt() <= after) {
                state->commands.pop_front();
            }
            const QByteArray body =
                QJsonDocument(state->commands.front()).toJson(QJsonDocument::Compact);
            response.set_header("Cache-Control", "no-store");
            response.set_content(body.constData(), size_t(body.size()), "application/json");
        });
    // Binds on loopback only, to a port the system picks. The server thread starts only when
    // binding worked, so isListening fails with a port of 0 or less.
    state->port = state->server.bind_to_any_port("127.0.0.1");
    if (state->port > 0) {
        state->thread = std::thread([state] { state->server.listen_after_bind(); });
    }
}

// stopping is set under the lock and the waiting /command handlers are woken, so a held request
// returns at once rather than after up to kCommandPoll. Only then is the server stopped and its
// thread joined.
FieldPage::~FieldPage() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->commandCame.notify_all();
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

bool FieldPage::isListening() const {
    return state_->port > 0;
}

QString FieldPage::url() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(state_->port);
}

QString FieldPage::title() const {
    return titleFor(state_->port);
}

std::optional<FieldPage::Field> FieldPage::field(const QString& id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->fields.find(id);
    if (found == state_->fields.end()) return std::nullopt;
    return found->second;
}

QString FieldPage::value(const QString& id) const {
    const std::optional<Field> found = field(id);
    return found ? found->value : QString();
}

QStringList FieldPage::pastes(const QString& id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->pastes.find(id);
    return found == state_->pastes.end() ? QStringList() : found->second;
}

bool FieldPage::hasKeyboard() const {
    std::lock_guard lock(state_->mutex);
    return state_->hasFocus;
}

// Gives the active field only while the page's window has the keyboard; otherwise it is empty,
// even when the page has an active element.
QString FieldPage::focused() const {
    std::lock_guard lock(state_->mutex);
    return state_->hasFocus ? state_->active : QString();
}

int FieldPage::loads() const {
    std::lock_guard lock(state_->mutex);
    return state_->loads;
}

bool FieldPage::waitFor(const std::function<bool()>& done, int timeoutMs) const {
    return spinUntil(done, timeoutMs);
}

bool FieldPage::waitForValue(const QString& id, const QString& value, int timeoutMs) const {
    return waitFor([&] { return this->value(id) == value; }, timeoutMs);
}

bool FieldPage::waitForLoad(int timeoutMs) const {
    return waitFor([this] { return loads() > 0; }, timeoutMs);
}

// Each command gets the next seq under the lock and is queued. It succeeds when the page
// acknowledges that seq or a later one within timeoutMs and the last acknowledgement carried no
// error; a script that threw shows up as that error.
bool FieldPage::command(QJsonObject command, int timeoutMs) {
    int seq = 0;
    {
        std::lock_guard lock(state_->mutex);
        seq = state_->nextSeq++;
        command.insert(QStringLiteral("seq"), seq);
        state_->commands.push_back(command);
    }
    state_->commandCame.notify_all();
    return waitFor(
               [this, seq] {
                   std::lock_guard lock(state_->mutex);
                   return state_->acked >= seq;
               },
               timeoutMs) &&
           [this] {
               std::lock_guard lock(state_->mutex);
               return state_->error.isEmpty();
           }();
}

// An acknowledgement alone does not prove focus moved, so this also waits for a report with this
// field active while the window has the keyboard. Each of the two waits has its own full
// timeoutMs.
bool FieldPage::focus(const QString& id, int timeoutMs) {
    return command({{QStringLiteral("op"), QStringLiteral("focus")}, {QStringLiteral("field"), id}},
                   timeoutMs) &&
           waitFor([&] { return focused() == id; }, timeoutMs);
}

// A caret below 0 puts the caret at the value's end, which the page works out. The wait also needs
// the reported value to equal the one set.
bool FieldPage::setValue(const QString& id, const QString& value, int caret, int timeoutMs) {
    return command({{QStringLiteral("op"), QStringLiteral("set")},
                    {QStringLiteral("field"), id},
                    {QStringLiteral("value"), value},
                    {QStringLiteral("caret"), caret}},
                   timeoutMs) &&
           waitFor([&] { return focused() == id && this->value(id) == value; }, timeoutMs);
}

// paragraph indexes the editor's child elements after its HTML is replaced; past the last one the
// caret goes into the editor itself. An offset of -1 puts the caret at the end of that block's
// text.
bool FieldPage::setRich(const QString& html, int paragraph, int offset, int timeoutMs) {
    return command({{QStringLiteral("op"), QStringLiteral("rich")},
                    {QStringLiteral("field"), QStringLiteral("rich")},
                    {QStringLiteral("html"), html},
                    {QStringLiteral("paragraph"), paragraph},
                    {QStringLiteral("offset"), offset}},
                   timeoutMs) &&
           waitFor([&] { return focused() == QLatin1String("rich"); }, timeoutMs);
}

// The page runs the script through an indirect eval, in global scope. Only the acknowledgement is
// waited for, so a script that fails without throwing still counts as done.
bool FieldPage::run(const QString& script, int timeoutMs) {
    return command(
        {{QStringLiteral("op"), QStringLiteral("script")}, {QStringLiteral("script"), script}},
        timeoutMs);
}

// A summary for failure messages: port, loads, active field, commands acknowledged against
// commands issued (nextSeq 4 means 3 issued), last error, then each field's value and its pastes.
QString FieldPage::describe() const {
    std::lock_guard lock(state_->mutex);
    QString out =
        QStringLiteral("page at %1: loads %2, focus %3%4, commands answered %5/%6%7\n")
            .arg(QStringLiteral("127.0.0.1:%1").arg(state_->port))
            .arg(state_->loads)
            .arg(state_->active.isEmpty() ? QStringLiteral("(none)") : state_->active)
            .arg(state_->hasFocus ? QString() : QStringLiteral(" (window without keyboard)"))
            .arg(state_->acked)
            .arg(state_->nextSeq - 1)
            .arg(state_->error.isEmpty() ? QString() : QStringLiteral(", error: ") + state_->error);
    for (const auto& [id, field] : state_->fields) {
        out += QStringLiteral("  %1: \"%2\"\n").arg(id, field.value);
    }
    for (const auto& [id, texts] : state_->pastes) {
        out += QStringLiteral("  pastes into %1: \"%2\"\n")
                   .arg(id, texts.join(QStringLiteral("\", \"")));
    }
    return out;
}

// ---------------------------------------------------------------------------

namespace {

// What Firefox's fresh profile says: no first-run screens, no updates, no
// telemetry, every address beyond loopback through a proxy that is not there,
// and accessibility on whatever the desktop says.
constexpr const char* kFirefoxPrefs = R"(
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.startup.firstrunSkipsHomepage", true);
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.dataSubmissionPolicyBypassNotification", true);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.share_proxy_settings", true);
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("signon.rememberSignons", false);
user_pref("accessibility.force_disabled", -1);
)";

}  // namespace

BrowserProcess::~BrowserProcess() {
    stop();
}

// Returns true only once the page has reported a load. It returns false when the profile is not
// valid, the page is not listening, the browser is not found, the process does not start within 10
// s, or it exits or fails to load the page within 60 s.
bool BrowserProcess::start(Browser browser, BrowserDesktop desktop, const FieldPage& page,
                           const QProcessEnvironment& base) {
    browser_ = browser;
    desktop_ = desktop;
    if (!profile_.isValid() || !page.isListening()) return false;
    QProcessEnvironment environment = base;
    // Under X11 the base environment loses WAYLAND_DISPLAY, so the browser cannot pick Wayland;
    // the other desktops take their session's environment from their kits.
    switch (desktop) {
        case BrowserDesktop::X11:
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            break;
        case BrowserDesktop::Kde:
            environment = waylandSessionEnvironment(base);
            break;
        case BrowserDesktop::Gnome:
            environment = gnomeSessionEnvironment(base);
            break;
    }
    // Picks Chromium's --ozone-platform value and Firefox's MOZ_ENABLE_WAYLAND.
    const bool wayland = desktop != BrowserDesktop::X11;
    QString program;
    QStringList arguments;
    if (browser == Browser::Chromium) {
        program = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        // Its bridge to the accessibility bus, as a screen reader turns it on.
        environment.insert(QStringLiteral("ACCESSIBILITY_ENABLED"), QStringLiteral("1"));
        arguments = {
            // As root, Chromium runs only without its sandbox.
            QStringLiteral("--no-sandbox"),
            QStringLiteral("--test-type"),
            QStringLiteral("--user-data-dir=") + profile_.path(),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--disable-default-apps"),
            QStringLiteral("--disable-features=Translate,MediaRouter,OptimizationHints"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-quic"),
            QStringLiteral("--password-store=basic"),
            QStringLiteral("--proxy-server=http://127.0.0.1:9"),
            QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"),
            QStringLiteral("--force-renderer-accessibility"),
            QStringLiteral("--ozone-platform=") +
                (wayland ? QStringLiteral("wayland") : QStringLiteral("x11")),
            QStringLiteral("--window-position=0,0"),
            QStringLiteral("--window-size=900,700"),
            QStringLiteral("--new-window"),
            page.url(),
        };
    } else {
        program = QStandardPaths::findExecutable(QStringLiteral("firefox-esr"));
        // The preferences go into user.js in the profile, and the start fails when they cannot be
        // written.
        QFile prefs(profile_.filePath(QStringLiteral("user.js")));
        if (!prefs.open(QIODevice::WriteOnly) || prefs.write(kFirefoxPrefs) < 0) return false;
        prefs.close();
        environment.insert(QStringLiteral("GNOME_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("MOZ_ENABLE_WAYLAND"),
                           wayland ? QStringLiteral("1") : QStringLiteral("0"));
        environment.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
        arguments = {QStringLiteral("--no-remote"), QStringLiteral("--new-instance"),
                     QStringLiteral("--profile"), profile_.path(), page.url()};
    }
    if (program.isEmpty()) {
        log_ = browserName(browser) + QStringLiteral(" is not installed (scripts/install-deps)");
        return false;
    }
    // QT_QPA_PLATFORM is removed so the test process's own value is not passed on to the browser.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process_.setProcessEnvironment(environment);
    // stdout and stderr are merged and appended to log_ as they arrive; log_ also holds the
    // not-installed message.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                     [this] { log_ += QString::fromUtf8(process_.readAllStandardOutput()); });
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000)) return false;
    // Waits for the page's first load report or for the process to end, whichever comes first; the
    // final loads check tells the two apart.
    return page.waitFor(
               [&] { return page.loads() > 0 || process_.state() == QProcess::NotRunning; },
               60000) &&
           page.loads() > 0;
}

void BrowserProcess::stop() {
    // A browser that is not running returns at once. Otherwise it gets terminate and up to 10 s of
    // spinning Qt events, and only then is it killed and waited on for 5 s.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!spinUntil([this] { return process_.state() == QProcess::NotRunning; }, 10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

qint64 BrowserProcess::pid() const {
    return process_.processId();
}

QString BrowserProcess::windowTitle(const FieldPage& page) const {
    // Page title plus the browser's own suffix; the GNOME path finds and activates the window by
    // this full title.
    return page.title() + (browser_ == Browser::Chromium ? QStringLiteral(" - Chromium")
                                                         : QStringLiteral(" — Mozilla Firefox"));
}

QString BrowserProcess::log() const {
    return log_;
}

// Each desktop raises the window its own way. Success also needs the page to report, within
// timeoutMs, that its window has the keyboard.
bool BrowserProcess::activate(const FieldPage& page, int timeoutMs) {
    bool asked = false;
    switch (desktop_) {
        case BrowserDesktop::X11: {
            // No window manager there: the window takes the focus it is
            // given, once it shows with the page's title (which may come a
            // moment after the page has loaded).
            QStringList windows;
            // visibleWindows is polled until it returns a non-empty list for this process and the
            // page's title. The assignment keeps the last list, whose first window xdotool
            // focuses, waiting with --sync.
            spinUntil([&] { return !(windows = visibleWindows(pid(), page.title())).isEmpty(); },
                      timeoutMs);
            asked = !windows.isEmpty() && runTool(QStringLiteral("xdotool"),
                                                  {QStringLiteral("windowfocus"),
                                                   QStringLiteral("--sync"), windows.first()}) == 0;
            break;
        }
        case BrowserDesktop::Kde:
            asked = activateWindowOf(pid(), timeoutMs);
            break;
        case BrowserDesktop::Gnome:
            // GNOME first waits for the window with the full title to appear, then asks for it to
            // be activated.
            asked = waitForGnomeWindow(windowTitle(page), timeoutMs) &&
                    activateGnomeWindow(windowTitle(page), timeoutMs);
            break;
    }
    return asked && page.waitFor([&page] { return page.hasKeyboard(); }, timeoutMs);
}

}  // namespace pralo::test

#pragma once

// The running program's home window, opened as a person does: the tray menu's
// "Open Tandril" (clicked over the StatusNotifier protocol, as a panel does),
// then a tab pressed through the accessibility tree.
#include <gtest/gtest.h>

#include <optional>

#include "integration/accessible_tree.h"
#include "integration/tray_host.h"

namespace pralo::test {

// The window's accessible frame with `tab` selected; none (the reason added as
// a test failure) when something on the way is missing.
inline std::optional<AccessibleNode> openHomeTab(TrayHost& tray, qint64 pid, const QString& tab) {
    const std::optional<QString> item = tray.waitForItemOf(pid, 10000);
    if (!item) {
        ADD_FAILURE() << "the tray icon never registered";
        return std::nullopt;
    }
    // The menu comes a moment after the icon: read until it offers the entry.
    const QStringList labels = tray.waitForMenu(
        *item, [](const QStringList& labels) { return labels.contains("Open Tandril"); });
    if (!labels.contains("Open Tandril") || !tray.clickMenuEntry(*item, "Open Tandril")) {
        ADD_FAILURE() << "no \"Open Tandril\" to click: " << labels.join(" | ").toStdString();
        return std::nullopt;
    }
    const std::optional<AccessibleNode> application = applicationNode(pid, 10000);
    if (!application) {
        ADD_FAILURE() << "tandril is not on the accessibility bus";
        return std::nullopt;
    }
    const auto window = waitForNode(
        *application,
        [](const AccessibleNode& n) { return n.name() == "Tandril" && n.roleName() == "frame"; },
        10000);
    if (!window) {
        ADD_FAILURE() << "the home window did not open";
        return std::nullopt;
    }
    // The window's frame shows before its content is on the bus.
    const auto button = waitForNode(
        *window,
        [&](const AccessibleNode& n) { return n.name() == tab && n.roleName() == "page tab"; },
        10000);
    if (!button || !button->doAction("Press")) {
        ADD_FAILURE() << "no " << tab.toStdString() << " tab to press";
        return std::nullopt;
    }
    return window;
}

}  // namespace pralo::test

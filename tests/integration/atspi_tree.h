#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

typedef struct _AtspiAccessible AtspiAccessible;

namespace pralo::test {

// A node of another program's accessibility tree, as a screen reader sees it
// over AT-SPI.
class AccessibleNode {
public:
    explicit AccessibleNode(AtspiAccessible* accessible);  // takes a reference
    ~AccessibleNode();
    AccessibleNode(const AccessibleNode& other);
    AccessibleNode& operator=(const AccessibleNode& other);

    // Forgets what the library cached of this node, so children and names are
    // asked for again (the program's windows come and go).
    void clearCache() const;

    QString name() const;
    QString description() const;
    QString roleName() const;
    QList<AccessibleNode> children() const;
    QStringList actions() const;
    // Performs the action of that name ("Press", ...); false when it has none.
    bool doAction(const QString& action) const;

    // The first node of this subtree, depth first, that `match` accepts.
    std::optional<AccessibleNode> find(const std::function<bool(const AccessibleNode&)>& match,
                                       int maxDepth = 30) const;

private:
    AtspiAccessible* accessible_;
};

// The accessibility root of the application with this process id, once it is
// on the bus.
std::optional<AccessibleNode> applicationNode(qint64 pid, int timeoutMs);

}  // namespace pralo::test

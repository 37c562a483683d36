#pragma once

#include <functional>
#include <memory>

#include <QObject>

class QSocketNotifier;

namespace pralo {

// Turns SIGTERM and SIGINT into a call on the main thread, so the application
// can quit in order (a running meeting saved) instead of dying mid-write. The
// signal handler only writes one byte to a pipe. One instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return installed_; }

private:
    void readPipe();

    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool installed_ = false;
};

}  // namespace pralo

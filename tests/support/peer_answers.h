#pragma once

#include <chrono>
#include <memory>

#include <QCoro/QCoroTask>

#include "core/deadline.h"
#include "core/time_service.h"

namespace pralo::test {

// What a fake peer does when it is asked: answers at once, after a while
// (on the shared time service), or never (a busy or stopped application).
struct PeerAnswers {
    bool never = false;
    std::chrono::milliseconds delay{0};
    int asked = 0;

    QCoro::Task<> answer() {
        ++asked;
        if (never) {
            // Nobody ever delivers: the asker's own deadline must end the wait.
            co_await *std::make_shared<Arrival<bool>>();
        }
        if (delay.count() > 0) co_await TimeService::shared().sleep(delay);
    }
};

}  // namespace pralo::test

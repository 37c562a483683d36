#pragma once

#include <coroutine>
#include <deque>
#include <utility>

namespace pralo {

// Lets coroutines on one thread take turns: the next waiter resumes (from the
// event loop) only when the holder releases.
class AsyncTurn {
public:
    class Held {
    public:
        explicit Held(AsyncTurn* turn) : turn_(turn) {}
        Held(Held&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            if (turn_) turn_->release();
        }

    private:
        AsyncTurn* turn_;
    };

    struct Awaiter {
        AsyncTurn* turn;
        bool await_ready() noexcept {
            if (turn->busy_) return false;
            turn->busy_ = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { turn->waiters_.push_back(handle); }
        Held await_resume() noexcept { return Held(turn); }
    };

    // `auto held = co_await turn.take();`
    Awaiter take() { return Awaiter{this}; }
    bool isBusy() const { return busy_; }

private:
    void release();
    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace pralo

#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/time_service.h"
#include "platform/speech_engine.h"

namespace pralo::test {

// An on-device engine in memory: answers with scripted results after a
// scripted delay on the shared time service, records its calls and how many
// ran at once.
class FakeSpeechEngine : public SpeechEngine {
public:
    std::vector<SpeechResult> results;
    std::optional<QString> failure;
    std::chrono::milliseconds delay{0};

    std::vector<std::pair<QString, SpeechDecodingOptions>> calls;
    int active = 0;
    int maxActive = 0;

    QCoro::Task<std::vector<SpeechResult>> transcribe(QString path,
                                                      SpeechDecodingOptions options) override {
        calls.emplace_back(path, options);
        ++active;
        maxActive = std::max(maxActive, active);
        if (delay.count() > 0) co_await TimeService::shared().sleep(delay);
        --active;
        if (failure) throw SpeechEngineError(*failure);
        // A copy: QCoro moves from an lvalue handed to co_return.
        co_return std::vector<SpeechResult>(results);
    }
};

class FakeSpeechEngineFactory : public SpeechEngineFactory {
public:
    std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>();
    std::optional<QString> failure;
    std::chrono::milliseconds delay{0};
    std::vector<SpeechEngineConfig> configs;

    QCoro::Task<std::shared_ptr<SpeechEngine>> create(SpeechEngineConfig config) override {
        configs.push_back(config);
        if (delay.count() > 0) co_await TimeService::shared().sleep(delay);
        if (failure) throw SpeechEngineError(*failure);
        co_return std::shared_ptr<SpeechEngine>(engine);
    }
};

}  // namespace pralo::test

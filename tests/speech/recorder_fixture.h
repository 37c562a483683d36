#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include "core/log.h"
#include "core/paths.h"
#include "platform/audio_input.h"
#include "speech/audio_recorder.h"
#include "support/fake_audio_input.h"
#include "support/manual_time_service.h"
#include "support/temp_home.h"

namespace pralo::test {

// A recorder on a fake microphone and virtual time, with the log at hand.
class RecorderTest : public TempHomeTest {
protected:
    void SetUp() override {
        AudioInput::setShared(&input);
        makeRecorder();
    }
    void TearDown() override {
        recorder.reset();
        AudioInput::setShared(nullptr);
    }

    void makeRecorder() {
        recorder = std::make_unique<AudioRecorder>(&input);
        // The stop's wait for late buffers passes in virtual time.
        recorder->setStopWait([this](std::chrono::milliseconds d) { time.advance(d); });
    }

    // Feeds `seconds` of audio at RMS `level`, buffer by buffer, letting
    // virtual time pass with the audio.
    void feed(double seconds, float level) {
        const double rate = input.format.sampleRate;
        const size_t total = size_t(seconds * rate);
        const size_t step = 4096;
        for (size_t at = 0; at < total; at += step) {
            const size_t n = std::min(step, total - at);
            input.push(squareWave(n, level));
            // Whole milliseconds, without losing the remainders.
            fedSeconds_ += double(n) / rate;
            const auto target = qint64(fedSeconds_ * 1000.0 + 1e-6);
            time.advance(std::chrono::milliseconds(target - advancedMs_));
            advancedMs_ = target;
        }
    }

    // Spins the real event loop until `done` (cuts are written on a worker).
    template <typename F>
    bool waitUntil(F done, int guardMs = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > guardMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    QStringList logLines() const {
        QFile f(Paths::logFile());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Lines logged since the last call.
    QStringList newLines() {
        const QStringList all = logLines();
        const QStringList fresh = all.mid(seen_);
        seen_ = int(all.size());
        return fresh;
    }
    bool logged(const QString& line) const { return logLines().contains(line); }
    int countLogged(const QString& prefix) const {
        int n = 0;
        for (const QString& l : logLines()) n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }

    ManualTimeService time;
    FakeAudioInput input;
    std::unique_ptr<AudioRecorder> recorder;

private:
    int seen_ = 0;
    double fedSeconds_ = 0;
    qint64 advancedMs_ = 0;
};

}  // namespace pralo::test

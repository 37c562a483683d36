#pragma once

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

#include <QDir>
#include <QStringList>

#include "meeting/meeting_folder.h"

namespace pralo::test {

// The real meetings folder with a disk that can be made full and writes that
// can be held. While `failure` is set a write fails with it and writes
// nothing; while `holding` is set a write waits, before it starts, until
// `release` lets it go. Each write's keep check is answered as the
// controller's, and each answer is kept with whether the new content was on
// disk beside the file at that moment.
class GatedFolder : public MeetingFolder {
public:
    using MeetingFolder::MeetingFolder;

    struct KeepAnswer {
        bool kept = false;
        bool writtenBeside = false;  // a temporary file was in the folder
    };
    std::optional<QString> failure;
    bool holding = false;
    std::vector<KeepAnswer> keepAnswers;

    int waiting() const { return int(waiting_.size()); }
    void release() {
        holding = false;
        for (std::coroutine_handle<> write : std::exchange(waiting_, {})) write.resume();
    }
    // The folder's files, temporary ones included.
    QStringList entries() const {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QCoro::Task<MeetingSave> saveMeeting(MeetingRecord record, QString fileName,
                                         WhenMissing whenMissing, KeepCheck keep) override {
        if (holding) co_await Hold{this};
        if (failure) {
            MeetingSave save;
            save.fileName = fileName.isEmpty() ? meetingFileName(record.date) : fileName;
            save.location = pathOf(save.fileName);
            save.error = failure;
            co_return save;
        }
        KeepCheck answering = [this, keep = std::move(keep)] {
            KeepAnswer answer;
            answer.kept = !keep || keep();
            for (const QString& name : entries())
                answer.writtenBeside = answer.writtenBeside || name.contains(".tmp-");
            keepAnswers.push_back(answer);
            return answer.kept;
        };
        QCoro::Task<MeetingSave> writing = MeetingFolder::saveMeeting(
            std::move(record), std::move(fileName), whenMissing, std::move(answering));
        co_return co_await std::move(writing);
    }

private:
    struct Hold {
        GatedFolder* folder;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> write) { folder->waiting_.push_back(write); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> waiting_;
};

}  // namespace pralo::test

#pragma once

#include <QWidget>

class QStackedLayout;

namespace pralo {

class HistoryListModel;
class HistoryListView;
class HomeToast;
class KeptRecordingsSection;

// The third tab: the dictations that could not be transcribed, if any (a
// deleted one confirmed by a toast), then past dictations, newest first (the
// server's list once a synchronisation has brought one in this run, with the
// whole texts of this computer's dictations; else the local statistics
// file's), or a short note when there are none. The list is read each time the tab comes on screen
// and not again while it stays there.
class HistoryTab : public QWidget {
    Q_OBJECT
public:
    explicit HistoryTab(QWidget* parent = nullptr);

    HistoryListModel* model() const { return model_; }
    HistoryListView* list() const { return list_; }
    QWidget* emptyState() const { return empty_; }
    // The dictations that could not be transcribed, above the list.
    KeptRecordingsSection* keptRecordings() const { return kept_; }
    // Confirms a deletion at the bottom of the tab.
    HomeToast* toastView() const { return toast_; }
    bool showsEmptyState() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();

    HistoryListModel* model_;
    HistoryListView* list_;
    QWidget* empty_;
    KeptRecordingsSection* kept_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    HomeToast* toast_ = nullptr;
};

}  // namespace pralo

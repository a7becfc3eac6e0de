#pragma once

#include "archive/ExportRequest.h"

#include <QDialog>
#include <QVector>

#include <functional>

class ExportJob;
class QLabel;
class QTableWidget;
class QUrl;

// The non-modal queue of export jobs: one row per request, at most two jobs
// running in queue order, progress and outcome per row, cancel, open the file
// or its folder, clear finished rows. A finished file is named, measured and
// opened where it is at that moment, found by its folder's descriptor and
// its inode (FilePlace), which a done row holds until it is cleared or the
// window goes. Hiding it does not stop the jobs; destroying it stops and
// joins the running ones. GUI thread only.
class ExportWindow : public QDialog {
    Q_OBJECT

public:
    // One row: its job (a Qt child of the window) and where it stands.
    struct Item {
        ExportJob *job = nullptr;
        int state = 0; // 0 queued, 1 running, 2 done, 3 failed, 4 cancelled
    };

    explicit ExportWindow(QWidget *parent = nullptr);
    ~ExportWindow() override;

    // Queues the requests, starts what may start, shows and raises the window.
    // A target that is another row's, or already on disk, gets the " (N)" of
    // a free name; each job claims its file at once.
    void add(const QVector<ExportRequest> &requests);
    // Items queued or running.
    int activeCount() const;
    // Every item, in row order (the total the archive page shows).
    int count() const { return items.size(); }

    // Hands a file or folder to the desktop; false when nothing opened it.
    // QDesktopServices::openUrl unless a test puts its own.
    std::function<bool(const QUrl &url)> openUrl;

signals:
    void changed();

private:
    void pump();
    void rowButtons(int row);
    // The name column to its names (within a bound), the last column to the
    // widest row of buttons; the state column stretches over the rest.
    void fitColumns();
    int rowOf(const ExportJob *job) const;
    void onProgress(ExportJob *job, double fraction, const QString &text);
    void onFinished(ExportJob *job, bool ok, const QString &message);
    // The done row's texts told from where its file is now; that path, or
    // empty when the file is found nowhere (the row says so). note: added to
    // the state.
    QString showDone(int row, const QString &note = QString());
    // Opens the done file, or its folder, where it is at the click.
    void openDone(ExportJob *job, bool folder);
    void cancel(ExportJob *job);
    void removeFinished();
    // toolTip empty: the text itself.
    void setStateText(int row, const QString &text, const QColor *colour = nullptr,
                      const QString &toolTip = QString());

    QVector<Item> items;
    QTableWidget *table;
    QLabel *summary;
};

#pragma once

#include "archive/ExportRequest.h"

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QVector>

#include <memory>

class DeviceStore;
class ExportPrompts;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;

// The modal choice of what to export: channels, period, quality, container,
// sound and folder. A channel that cannot be exported (no archive address on
// its device, gone from the registry) stays in the list unticked and cannot
// be ticked, and a line under the list names it with the reason. Refuses an
// impossible choice with a warning and stays open, also when no channel can
// be exported; once accepted, requests() gives one ExportRequest per ticked
// channel. GUI thread only.
class ExportDialog : public QDialog {
    Q_OBJECT

public:
    // prompts: the message box and folder choice; null makes the real ones.
    ExportDialog(DeviceStore *store, const QVector<QString> &offered,
                 const QVector<QString> &ticked, const QDateTime &from, const QDateTime &to,
                 QWidget *parent = nullptr, ExportPrompts *prompts = nullptr);
    ~ExportDialog() override;

    void accept() override;
    // After acceptance: one request per ticked channel, in list order, each
    // with a file name of its own. Acceptance checked that every ticked
    // channel can be exported.
    QVector<ExportRequest> requests() const;

private:
    void updateEstimate();
    void chooseFolder();
    // Fills the request's title and source for the channel over the chosen
    // period; returns why the channel cannot be exported, empty when it can.
    QString fillSource(const QString &id, ExportRequest *request) const;
    // Looks at every listed channel again: one that cannot be exported is
    // unticked and made untickable, and the refused line names it. Returns
    // whether a ticked channel was among them.
    bool checkChannels();
    // "names — reason" per reason, in list order, of the untickable channels.
    QStringList refusedLines() const;
    int tickedCount() const;
    int exportableCount() const;

    DeviceStore *store;
    QVector<QString> ids;
    QListWidget *list;
    QDateTimeEdit *fromEdit;
    QDateTimeEdit *toEdit;
    QComboBox *qualityBox;
    QComboBox *formatBox;
    QCheckBox *audioBox;
    QLineEdit *folderEdit;
    QLabel *estimateLabel;
    QLabel *hintLabel;
    QLabel *refusedLabel; // the channels that cannot be exported; hidden when none
    std::unique_ptr<ExportPrompts> ownPrompts;
    ExportPrompts *prompts;
};

// A file size in decimal units, the one text of every export size: whole
// kilobytes below 1 МБ (a non-empty file at least "1 КБ"), megabytes with
// one decimal below 10 МБ and whole ones up to 1000, then gigabytes with
// one decimal; the decimal comma whatever the locale.
QString sizeText(double bytes);
// Whether the folder can be made and takes a file (see FolderWriteTest);
// *why (when given) says why not.
bool canWriteTo(const QString &folder, QString *why = nullptr);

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
// sound and folder. Refuses an impossible choice with a warning and stays
// open; once accepted, requests() gives one ExportRequest per ticked channel.
// GUI thread only.
class ExportDialog : public QDialog {
    Q_OBJECT

public:
    // prompts: the message box and folder choice; null makes the real ones.
    ExportDialog(DeviceStore *store, const QVector<QString> &offered,
                 const QVector<QString> &ticked, const QDateTime &from, const QDateTime &to,
                 QWidget *parent = nullptr, ExportPrompts *prompts = nullptr);
    ~ExportDialog() override;

    void accept() override;
    // After acceptance: one request per ticked channel that has an archive
    // address, in list order, each with a file name of its own.
    QVector<ExportRequest> requests() const;

private:
    void updateEstimate();
    void chooseFolder();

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
    std::unique_ptr<ExportPrompts> ownPrompts;
    ExportPrompts *prompts;
};

// A file size in decimal units, the one text of every export size: whole
// kilobytes below 1 МБ (a non-empty file at least "1 КБ"), megabytes with
// one decimal below 10 МБ and whole ones up to 1000, then gigabytes with
// one decimal; the decimal comma whatever the locale.
QString sizeText(double bytes);
// Whether the folder can be made and takes a file (see FolderWriteTest).
bool canWriteTo(const QString &folder);

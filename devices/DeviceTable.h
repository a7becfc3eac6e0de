#pragma once

#include "core/DeviceInfo.h"

#include <QHash>
#include <QString>
#include <QTableWidget>
#include <QTimer>
#include <QVector>

class DeviceStore;
class QCheckBox;
class QToolButton;

// The devices page's table: one row per registry device with its name,
// address, type, maker, model, ports, channels, reachability, serial number
// and a cell of row buttons, a check mark per row and a tri-state box over
// the first header section that marks or unmarks the rows shown.
//
// A view only: fill throws every row away and builds the rows again from the
// registry, keeping the marks of rows that stay shown. Row buttons report the
// device id through signals; the page acts on them and looks the id up again,
// so nothing here outlives a refill. GUI thread only; the registry is not
// owned and must outlive the table.
class DeviceTable : public QTableWidget {
    Q_OBJECT

public:
    enum Column {
        NumberColumn = 0,
        NameColumn,
        HostColumn,
        TypeColumn,
        VendorColumn,
        ModelColumn,
        PortColumn,
        ChannelsColumn,
        StatusColumn,
        SerialColumn,
        ButtonsColumn,
        ColumnCount
    };

    // 64-bit sort key of the items of columns 0, 2, 7 and 8.
    static constexpr int kSortRole = Qt::UserRole + 10;
    // Device id, on the item of column 0.
    static constexpr int kIdRole = Qt::UserRole + 11;

    explicit DeviceTable(DeviceStore *store, QWidget *parent = nullptr);
    ~DeviceTable() override;

    // Refills the rows from the registry: devices of groupId and the groups
    // below it (all devices when empty) whose name, host, model or serial
    // contains search (trimmed, ignoring case; blank matches all).
    void fill(const QString &search, const QString &groupId);

    // Refreshes the "Статус" cell of that device's row, when it is shown.
    void updateStatusCell(const QString &deviceId);
    // The last probe of a device failed for this reason (empty: it did not,
    // or succeeded since): its status cell says so, and its tool tip why.
    // Kept across refills while the device is in the registry.
    void setProbeError(const QString &deviceId, const QString &error);
    // What the last check of a device found when it succeeded (its streams
    // measured, "Потоки проверены · транспорт TCP"): the status cell's tool
    // tip tells it. Empty: nothing to tell. Kept as the failures are.
    void setProbeNote(const QString &deviceId, const QString &note);

    // Marks or unmarks every row shown.
    void setAllChecked(bool on);

    // Ids of the marked rows, and of the rows marked or selected; both in
    // the table's current order.
    QVector<QString> markedIds() const;
    QVector<QString> checkedIds() const;

    // The device id of a row, empty when out of range.
    QString idAt(int row) const;

    QCheckBox *headerCheckBox() const { return headerCheck; }

    // A flat tool button with the theme's icon of that name (icon only when
    // text is empty); shared by the page's tool row.
    static QToolButton *toolButton(const QString &iconName, const QString &text, QWidget *parent);

signals:
    // A row's mark changed, or the rows were refilled.
    void marksChanged();

    // Row buttons, with the row's device id; queued, after the click.
    void editRequested(const QString &deviceId);
    void propertiesRequested(const QString &deviceId);
    void webRequested(const QString &deviceId);
    void probeRequested(const QString &deviceId);
    void removeRequested(const QString &deviceId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setUpColumns();
    // Widens the columns whose header text, or the widest status text with
    // its dot, the designed width would cut (fonts and style sheets differ).
    void fitColumns();
    // Gives the stretching name column its longest name (up to a cap) from
    // the columns with room to spare where the table is too narrow for all,
    // as long as the operator has sized no column.
    void balanceColumns();
    int statusWidth() const;
    void addRow(const DeviceInfo &device, int number, bool marked);
    // Gives the rows in view (and the first rows of a fill) their buttons:
    // thousands of rows would otherwise each hold five widgets.
    void placeVisibleButtons();
    QWidget *rowButtons(const QString &deviceId);
    void placeHeaderCheck();
    void updateHeaderCheck();

    DeviceStore *store;
    QCheckBox *headerCheck;
    // Status cells by device id, filled with the rows.
    QHash<QString, QTableWidgetItem *> statusItems;
    // Why the last probe of a device failed, and what a successful one
    // found, by device id.
    QHash<QString, QString> probeErrors;
    QHash<QString, QString> probeNotes;
    QTimer buttonsTimer;
    bool fitted = false; // fitColumns has run, at the first show
    int fittedWidths[ColumnCount] = {};
    bool operatorSized = false; // a column was dragged to a width of its own
    bool settingWidths = false; // the table sets widths itself
};

#pragma once
// Saving one day of the connection log elsewhere: the days on disk newest first, the
// chosen one kept across reloads while it is still there, and "Выгрузить .txt" that asks
// where to save and writes the day's text. A day whose file has gone is reported as an
// error, never saved as an empty file.

#include <QDate>
#include <QWidget>
#include <vector>

#include <qcoro/qcorotask.h>
#include "app/stats/stats_store.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace lumora::ui {

class IconButton;

class StatsExportRow : public QWidget {
    Q_OBJECT
public:
    // store must outlive the row.
    explicit StatsExportRow(const stats::StatsStore& store, QWidget* parent = nullptr);

    // Reads the days again.
    void reload();
    const std::vector<QDate>& days() const { return days_; }
    // Nothing while no day is listed.
    std::optional<QDate> selected() const;
    void select(QDate day);
    QComboBox* dayBox() const;
    QPushButton* exportButton() const { return export_; }
    IconButton* refreshButton() const { return refresh_; }
    QLabel* emptyNote() const { return empty_; }
    bool exporting() const { return exporting_; }

    // Exports the selected day; finishes when the file is written or it failed.
    QCoro::Task<void> exportSelected();

protected:
    void showEvent(QShowEvent* event) override;

private:
    const stats::StatsStore& store_;
    std::vector<QDate> days_;
    bool loaded_ = false;
    bool exporting_ = false;
    QLabel* empty_;
    QComboBox* box_;
    QPushButton* export_;
    IconButton* refresh_;
};

}  // namespace lumora::ui

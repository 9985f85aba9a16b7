#include "app/ui/settings/stats_export_row.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/ui/shell/save_file_dialog.h"
#include "app/ui/shell/toast_host.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/drop_down.h"
#include "app/ui/widgets/icon_button.h"
#include "app/ui/widgets/text_label.h"
#include "core/detached.h"

namespace lumora::ui {
namespace {

// Reads the list again each time it is opened: days come and go while the view is open.
class DayBox : public DropDown {
public:
    explicit DayBox(StatsExportRow* row) : row_(row) {}
    void showPopup() override {
        row_->reload();
        DropDown::showPopup();
    }

private:
    StatsExportRow* row_;
};

}  // namespace

StatsExportRow::StatsExportRow(const stats::StatsStore& store, QWidget* parent)
    : QWidget(parent),
      store_(store),
      empty_(textLabel(QStringLiteral("Записей пока нет"), 13, QFont::Normal, "muted")),
      box_(new DayBox(this)),
      export_(makeButton(QStringLiteral("Выгрузить .txt"), ButtonVariant::outlined)),
      refresh_(new IconButton(Icon::refresh, QStringLiteral("Обновить"))) {
    setObjectName(QStringLiteral("stats-export"));
    box_->setMinimumWidth(150);
    setButtonIcon(export_, Icon::download, &Theme::onSurface);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(empty_);
    row->addWidget(box_);
    row->addWidget(export_);
    row->addWidget(refresh_);
    row->addStretch(1);
    connect(refresh_, &QToolButton::clicked, this, &StatsExportRow::reload);
    connect(export_, &QPushButton::clicked, this,
            [this] { core::startDetached(exportSelected(), "[stats] export"); });
    reload();
    loaded_ = false;  // read again when first shown
}

void StatsExportRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!std::exchange(loaded_, true)) {
        reload();
    }
}

std::optional<QDate> StatsExportRow::selected() const {
    const int i = box_->currentIndex();
    if (i < 0 || i >= static_cast<int>(days_.size())) {
        return std::nullopt;
    }
    return days_[i];
}

void StatsExportRow::select(QDate day) {
    for (std::size_t i = 0; i < days_.size(); ++i) {
        if (days_[i] == day) {
            box_->setCurrentIndex(static_cast<int>(i));
        }
    }
}

QComboBox* StatsExportRow::dayBox() const {
    return box_;
}

void StatsExportRow::reload() {
    const std::optional<QDate> kept = selected();
    days_ = store_.days();
    const QSignalBlocker quiet(box_);
    box_->clear();
    for (const QDate& day : days_) {
        box_->addItem(day.toString(QStringLiteral("dd.MM.yyyy")));
    }
    box_->setCurrentIndex(days_.empty() ? -1 : 0);
    if (kept) {
        select(*kept);
    }
    const bool none = days_.empty();
    empty_->setVisible(none);
    box_->setVisible(!none);
    export_->setVisible(!none);
    export_->setEnabled(!exporting_);
}

QCoro::Task<void> StatsExportRow::exportSelected() {
    const std::optional<QDate> day = selected();
    if (!day || exporting_) {
        co_return;
    }
    const QPointer<StatsExportRow> self(this);
    exporting_ = true;
    export_->setEnabled(false);
    auto finish = [self] {
        if (self) {
            self->exporting_ = false;
            self->export_->setEnabled(true);
        }
    };
    const stats::StatsExport text = store_.exportText(*day);
    if (!text.ok()) {
        // Purged or unreadable: an empty file would pass for the day's records.
        showMessage(this,
                    QStringLiteral("Не удалось выгрузить: ") + QString::fromStdString(text.error));
        finish();
        reload();
        co_return;
    }
    // Named, not braced inside co_await: GCC 12 destroys such temporaries twice.
    const app::SaveFileRequest request{
        .suggestedName = QString::fromStdString(stats::StatsStore::exportFileName(*day)),
        .filterLabel = QStringLiteral("Текст"),
        .extension = QStringLiteral("txt"),
    };
    const std::optional<QString> path = co_await askSaveFile(this, request);
    if (!self) {
        co_return;
    }
    if (path) {
        QFile file(*path);
        const QByteArray bytes = QByteArray::fromStdString(text.text);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            file.write(bytes) == bytes.size() && file.flush()) {
            showMessage(this, QStringLiteral("Файл сохранён: ") + *path);
        } else {
            showMessage(this, QStringLiteral("Не удалось выгрузить: ") + file.errorString());
        }
    }
    finish();
}

}  // namespace lumora::ui

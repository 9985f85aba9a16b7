#pragma once
// The settings in an in-app dialog at most 560 wide: the title row "Настройки" with a
// close button, and the settings view scrolling below it.

#include <QFrame>

#include "app/main/app_services.h"

class QToolButton;

namespace lumora::ui {

class SettingsView;
class UpdateFeed;

class SettingsDialog : public QFrame {
    Q_OBJECT
public:
    SettingsDialog(const app::AppServices& services, UpdateFeed* updates,
                   QWidget* parent = nullptr);

    SettingsView& view() const { return *view_; }
    QToolButton* closeButton() const { return close_; }
    QSize sizeHint() const override;
    // Its height is the content's, not one that wraps to fit a width.
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsView* view_;
    QToolButton* close_;
    QWidget* body_;
};

// Opens the settings over the window that holds context.
void openSettings(const QWidget* context, const app::AppServices& services, UpdateFeed* updates);

}  // namespace lumora::ui

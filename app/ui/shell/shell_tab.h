#pragma once
// One tab of the shell's strip: icon and title, optionally a close button; the selected
// tab is filled with the accent and drawn in the on-accent colour.

#include <QWidget>
#include <functional>

#include "app/ui/widgets/icons.h"

class QToolButton;

namespace lumora::ui {

class ElidedLabel;
class IconView;

class ShellTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxTitleWidth = 180;

    // A tab without onClose has no close button (the home tab).
    ShellTab(Icon icon, const QString& title, std::function<void()> onClose = {},
             QWidget* parent = nullptr);

    void set(Icon icon, const QString& title);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    Icon icon() const;
    QString title() const;
    QToolButton* closeButton() const { return close_; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void _recolour();

    IconView* icon_;
    ElidedLabel* title_;
    QToolButton* close_ = nullptr;
    bool selected_ = false;
};

}  // namespace lumora::ui

#pragma once
// The bar across the top of the shell, 52 high with a line along its bottom: the brand
// title, a horizontally scrolling row of tabs (home first), and the gear button.

#include <QPointer>
#include <QWidget>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace lumora::ui {

class ShellTab;

class TabStrip : public QWidget {
    Q_OBJECT
public:
    explicit TabStrip(QWidget* parent = nullptr);

    ShellTab* homeTab() const { return home_; }
    // The session tabs in this order after the home tab; tabs left out are not deleted.
    void arrange(const std::vector<ShellTab*>& tabs);
    QToolButton* gearButton() const { return gear_; }
    // The row's tabs in order, home first.
    std::vector<ShellTab*> tabs() const;
    // Scrolls the row so that tab is in view, now and once the row is laid out again.
    void reveal(ShellTab* tab);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShellTab* home_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    QScrollArea* scroll_;
    QToolButton* gear_;
    QPointer<ShellTab> revealed_;
};

}  // namespace lumora::ui

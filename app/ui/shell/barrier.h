#pragma once
// A layer over the whole root widget: dims what is beneath (black at 54 %), centres its
// content, and lets no input through. Taps on the dim area do nothing and it cannot be
// dismissed; while it is the topmost barrier up, no key, shortcut or focus reaches any
// widget outside it (else keystrokes typed for a session view would keep reaching the
// remote device). Barriers stack in the order of their z-order among their siblings.

#include <QPointer>
#include <QWidget>

namespace lumora::ui {

class Barrier : public QWidget {
    Q_OBJECT
public:
    explicit Barrier(QWidget* root);
    ~Barrier() override;

    // Shows content centred over the dim area; a previous content is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return content_.data(); }

    // Up: shown and taking the input; down: hidden, focus given back to where it was.
    void raiseUp();
    void putDown();
    bool up() const { return !isHidden(); }

    // The topmost barrier that is up among root's children; null when none is.
    static Barrier* topmost(const QWidget* root);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool _blocks(const QObject* receiver) const;
    void _layoutContent();

    QWidget* root_;
    QPointer<QWidget> content_;
    QPointer<QWidget> focusBefore_;
};

}  // namespace lumora::ui

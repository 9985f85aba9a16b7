#pragma once
// Short messages floating above the bottom of the window: one at a time, each for its
// own time on the injected clock, optionally with one action button.

#include <QWidget>
#include <functional>
#include <optional>

#include "core/clock.h"

class QLabel;
class QPushButton;

namespace lumora::ui {

struct ToastAction {
    QString label;
    std::function<void()> run;
};

class ToastHost : public QWidget {
    Q_OBJECT
public:
    // Floats over parent (the root widget), which it follows in size.
    ToastHost(core::Clock& clock, QWidget* parent);

    // Replaces the message shown now, if any.
    void show(const QString& text, core::Duration duration, std::optional<ToastAction> action);
    void dismiss();
    // The text shown now; empty when none.
    QString text() const;

    static constexpr core::Duration kDefaultDuration{4'000};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _place();

    core::Clock& clock_;
    QLabel* text_;
    QPushButton* action_;
    std::function<void()> run_;
    core::Timer timer_;
};

// Shows text with the window's message host (the nearest one among context and its
// ancestors); does nothing when there is none.
void showMessage(const QWidget* context, const QString& text,
                 core::Duration duration = ToastHost::kDefaultDuration,
                 std::optional<ToastAction> action = std::nullopt);
// Hides the message the window shows now, if any.
void hideMessage(const QWidget* context);

}  // namespace lumora::ui

#pragma once
// A fully rounded chip with an outline border: an optional icon and a short text.

#include <QWidget>
#include <optional>

#include "app/ui/widgets/icons.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

class Chip : public QWidget {
    Q_OBJECT
public:
    explicit Chip(const QString& text, std::optional<Icon> icon = std::nullopt,
                  QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::optional<Icon> icon_;
};

}  // namespace lumora::ui

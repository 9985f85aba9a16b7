#pragma once
// One line of text cut with an ellipsis when space is short (tab titles, the brand name).

#include <QWidget>

#include "app/ui/widgets/theme.h"

namespace lumora::ui {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, Tint colour, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    void setColour(Tint colour);
    // The text as it fits now (with the ellipsis when cut).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Tint colour_;
};

}  // namespace lumora::ui

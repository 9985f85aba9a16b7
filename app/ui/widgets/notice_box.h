#pragma once
// A rounded box tinted with a colour at 12 % opacity: the icon in the full colour, then
// the text at 13.5 px.

#include <QWidget>

#include "app/ui/widgets/icons.h"

class QLabel;

namespace lumora::ui {

class IconView;

class NoticeBox : public QWidget {
    Q_OBJECT
public:
    NoticeBox(const QString& text, const QColor& colour, Icon icon, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QColor colour() const { return colour_; }
    Icon icon() const;
    void setTone(const QColor& colour, Icon icon);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    IconView* icon_;
    QLabel* text_;
};

}  // namespace lumora::ui

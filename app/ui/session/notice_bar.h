#pragma once
// A notice over the session picture, on a bar of the surface colour so that it reads on
// any picture: the last command's result (green with a check when it succeeded, red with
// an error icon otherwise) with a hide button, or the warning that control is off.

#include <QWidget>

#include "app/ui/widgets/icons.h"

class QToolButton;

namespace lumora::ui {

class IconButton;
class NoticeBox;

class NoticeBar : public QWidget {
    Q_OBJECT
public:
    // With hideable, a cross button ("Скрыть") asks for the bar to go.
    explicit NoticeBar(bool hideable, QWidget* parent = nullptr);

    void show(const QString& message, bool ok);
    void show(const QString& message, const QColor& colour, Icon icon);
    NoticeBox& notice() const { return *notice_; }
    QToolButton* hideButton() const;

signals:
    void hideRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NoticeBox* notice_;
    IconButton* hide_;
};

}  // namespace lumora::ui

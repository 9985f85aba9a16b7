#pragma once
// A note over the session video: an accent spinner and, 12 below, the text centred in
// white at 70 %. Lets the pointer through.

#include <QWidget>

class QLabel;

namespace lumora::ui {

class CenterNote : public QWidget {
    Q_OBJECT
public:
    explicit CenterNote(const QString& text, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

private:
    QLabel* text_;
};

}  // namespace lumora::ui

#pragma once
// A 10-pixel circle, green when on and grey when off, followed by a muted 13 px label.

#include <QWidget>

class QLabel;

namespace lumora::ui {

class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);

    bool on() const { return on_; }
    QString label() const;
    void set(bool on, const QString& label);

private:
    class Dot;
    Dot* dot_;
    QLabel* label_;
    bool on_ = false;
};

}  // namespace lumora::ui

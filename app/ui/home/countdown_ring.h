#pragma once
// A 52-pixel ring counting down: the outline-coloured circle, over it an arc from the top
// running clockwise over the fraction left, accent while at least 0.15 is left and orange
// below; the label (the whole seconds left) centred.

#include <QWidget>

namespace lumora::ui {

class CountdownRing : public QWidget {
    Q_OBJECT
public:
    static constexpr double kWarnBelow = 0.15;

    explicit CountdownRing(QWidget* parent = nullptr);

    // fraction is clamped to 0..1.
    void set(double fraction, const QString& label);
    double fraction() const { return fraction_; }
    QString label() const { return label_; }
    QColor arcColour() const;

    QSize sizeHint() const override { return {52, 52}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
    QString label_;
};

}  // namespace lumora::ui

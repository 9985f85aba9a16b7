#pragma once
// A row of mutually exclusive parts across its width; the chosen one is filled.

#include <QWidget>

class QButtonGroup;

namespace lumora::ui {

class SegmentedSelector : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedSelector(const QStringList& labels, QWidget* parent = nullptr);

    int currentIndex() const;
    // Does not emit chosen().
    void setCurrentIndex(int index);

signals:
    // The user picked index.
    void chosen(int index);

private:
    QButtonGroup* group_;
};

}  // namespace lumora::ui

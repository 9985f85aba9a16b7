#pragma once
// A card: a header row (optional icon, bold title filling the row, optional status dot
// at its right end), then the content below.

#include <QFrame>
#include <optional>

#include "app/ui/widgets/icons.h"

class QLabel;
class QVBoxLayout;

namespace lumora::ui {

class StatusDot;

class SectionCard : public QFrame {
    Q_OBJECT
public:
    SectionCard(const QString& title, std::optional<Icon> icon = std::nullopt,
                bool withStatusDot = false, QWidget* parent = nullptr);

    // Where the content goes, below the header.
    QVBoxLayout* content() const { return content_; }
    // Null unless made with withStatusDot.
    StatusDot* statusDot() const { return dot_; }
    QString title() const;

private:
    QLabel* title_;
    QVBoxLayout* content_;
    StatusDot* dot_ = nullptr;
};

}  // namespace lumora::ui

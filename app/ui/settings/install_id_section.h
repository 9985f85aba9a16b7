#pragma once
// The "ID этого компьютера" card: what the id is for, the support role's install id as
// selectable text, and a button that copies it.

#include "app/ui/widgets/section_card.h"

class QLabel;
class QPushButton;

namespace lumora::ui {

class InstallIdSection : public SectionCard {
    Q_OBJECT
public:
    explicit InstallIdSection(const QString& installId, QWidget* parent = nullptr);

    QLabel* idLabel() const { return id_; }
    QPushButton* copyButton() const { return copy_; }

private:
    QLabel* id_;
    QPushButton* copy_;
};

}  // namespace lumora::ui

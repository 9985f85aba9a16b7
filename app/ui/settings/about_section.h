#pragma once
// The "О приложении" card: this program's version, the broker it talks to, the update
// service's status and a button that checks for updates now.

#include <QUrl>

#include "app/ui/widgets/section_card.h"

class QLabel;
class QPushButton;

namespace lumora::ui {

class UpdateFeed;

class AboutSection : public SectionCard {
    Q_OBJECT
public:
    // Without a feed (no update service) the update line and button are left out.
    AboutSection(const QUrl& broker, UpdateFeed* updates, QWidget* parent = nullptr);

    QString text() const;
    // Empty while the update service has nothing to say.
    QString updateLine() const;
    QPushButton* checkButton() const { return check_; }

private:
    void _refresh();

    UpdateFeed* updates_;
    QLabel* text_;
    QLabel* update_;
    QPushButton* check_;
};

}  // namespace lumora::ui

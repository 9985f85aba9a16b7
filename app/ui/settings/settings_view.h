#pragma once
// The settings: six cards in one column, in order: appearance, access to this device,
// the screen codec, connection statistics, this computer's id, and about. Reads and
// changes the app settings and follows them (and the support service) as they change.

#include <QWidget>
#include <vector>

#include "app/main/app_services.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace lumora::ui {

class AboutSection;
class InstallIdSection;
class SectionCard;
class SegmentedSelector;
class StatsExportRow;
class ToggleSwitch;
class UpdateFeed;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    // updates: the update service's feed, or null without one; it must outlive the view.
    SettingsView(const app::AppServices& services, UpdateFeed* updates, QWidget* parent = nullptr);

    std::vector<SectionCard*> sections() const { return sections_; }
    SegmentedSelector* themeSelector() const { return theme_; }
    QPushButton* resetTrustButton() const { return resetTrust_; }
    QComboBox* codecBox() const { return codec_; }
    // Empty while it is not shown.
    QString storedChoiceText() const;
    QString codecNote() const;
    ToggleSwitch* startAtLoginSwitch() const { return startAtLogin_; }
    ToggleSwitch* statsSwitch() const { return stats_; }
    QString statsSubtitle() const;
    // Null without a statistics store.
    StatsExportRow* statsExport() const { return export_; }
    InstallIdSection* installId() const { return installId_; }
    AboutSection* about() const { return about_; }

private:
    void _refresh();
    void _resetTrust();

    const app::AppServices& services_;
    std::vector<SectionCard*> sections_;
    SegmentedSelector* theme_;
    QPushButton* resetTrust_;
    QComboBox* codec_;
    QLabel* storedChoice_;
    QLabel* codecNote_;
    ToggleSwitch* startAtLogin_;
    ToggleSwitch* stats_;
    QLabel* statsSubtitle_;
    StatsExportRow* export_ = nullptr;
    InstallIdSection* installId_;
    AboutSection* about_;
};

}  // namespace lumora::ui
